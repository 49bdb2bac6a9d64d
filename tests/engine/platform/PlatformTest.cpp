#include "TestSupport.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

using testsupport::TempFolder;

namespace
{
std::filesystem::path fromUtf8 (const std::string& utf8)
{
    return std::filesystem::u8path (utf8);
}

bool writeText (const std::string& utf8Path, const char* text)
{
    std::FILE* f = plat::openFileUtf8 (utf8Path, "wb");
    if (f == nullptr)
        return false;
    const auto length = std::strlen (text);
    const bool ok = std::fwrite (text, 1, length, f) == length;
    return std::fclose (f) == 0 && ok;
}

std::string readText (const std::string& utf8Path)
{
    std::FILE* f = plat::openFileUtf8 (utf8Path, "rb");
    if (f == nullptr)
        return "<not opened>";
    char buffer[64] = {};
    const auto got = std::fread (buffer, 1, sizeof (buffer) - 1, f);
    std::fclose (f);
    return std::string (buffer, got);
}

void probe() {}
} // namespace

TEST (PlatformFiles, Utf8NamesOpenReadAndAreFound)
{
    TempFolder tmp;
    ASSERT_FALSE (tmp.path().empty());

    // Latin, Cyrillic and a character outside the basic plane (two UTF-16 units).
    const std::string folder = tmp.file ("B\xC3\xA4sse \xD0\x9F\xD0\xB8");
    ASSERT_TRUE (std::filesystem::create_directory (fromUtf8 (folder)));
    const std::string file = folder + plat::nativeSeparator + "Cl\xC3\xA9" "f \xF0\x9D\x84\x9E.wav";

    ASSERT_TRUE (writeText (file, "line one\nline two\r\n"));
    // Binary on every system: the line ends come back as written.
    EXPECT_EQ (readText (file), "line one\nline two\r\n");
    EXPECT_TRUE (std::filesystem::exists (fromUtf8 (file)));   // the name reached the file system intact

    EXPECT_TRUE (plat::fileExists (file));
    EXPECT_FALSE (plat::directoryExists (file));
    EXPECT_TRUE (plat::directoryExists (folder));
    EXPECT_TRUE (plat::fileExists (folder));
    EXPECT_FALSE (plat::fileExists (folder + plat::nativeSeparator + "none.wav"));

    // Forward slashes work as separators on every system.
    std::string forward = file;
    for (auto& c : forward)
        if (c == '\\')
            c = '/';
    EXPECT_EQ (readText (forward), "line one\nline two\r\n");

    std::FILE* f = plat::openFileUtf8 (file, "rb");
    ASSERT_NE (f, nullptr);
    EXPECT_EQ (plat::fileSize (f), 19);
    EXPECT_TRUE (plat::fileSeek (f, 5, SEEK_SET));
    EXPECT_EQ (plat::fileTell (f), 5);
    EXPECT_EQ (plat::fileSize (f), 19);
    EXPECT_EQ (plat::fileTell (f), 5);
    std::fclose (f);
}

TEST (PlatformFiles, RefusesWhatIsNoRegularFile)
{
    TempFolder tmp;
    const std::string folder = tmp.file ("folder.wav");
    ASSERT_TRUE (std::filesystem::create_directory (fromUtf8 (folder)));

    EXPECT_EQ (plat::openFileUtf8 (folder, "rb"), nullptr);
    EXPECT_EQ (plat::openFileUtf8 (tmp.file ("missing.wav"), "rb"), nullptr);
    EXPECT_EQ (plat::openFileUtf8 ("", "rb"), nullptr);
    EXPECT_EQ (plat::openFileUtf8 (nullptr, "rb"), nullptr);
    // Not UTF-8: an invalid lead byte and a cut sequence.
    EXPECT_EQ (plat::openFileUtf8 (tmp.file ("bad\xFF.wav"), "rb"), nullptr);
#if defined (_WIN32)
    // Devices are no files, even though the system opens them.
    EXPECT_EQ (plat::openFileUtf8 ("NUL", "rb"), nullptr);
    EXPECT_EQ (plat::openFileUtf8 ("CON", "rb"), nullptr);
#else
    EXPECT_EQ (plat::openFileUtf8 ("/dev/null", "rb"), nullptr);
#endif
}

#if defined (_WIN32)
// Paths go through a buffer of 256 UTF-16 code units: 255 units open, 256 do not,
// counted in UTF-16 units rather than in bytes of UTF-8.
TEST (PlatformFiles, PathsLongerThan255CodeUnitsFailToOpen)
{
    TempFolder tmp;
    // A long folder keeps every name within what the disk below allows.
    const std::string base = tmp.file (std::string (100, 'b')) + plat::nativeSeparator;
    ASSERT_TRUE (std::filesystem::create_directory (fromUtf8 (base)));
    const std::wstring wideBase = fromUtf8 (base).wstring();
    ASSERT_LT (wideBase.size(), 200u);

    // A G clef (2 units, 4 bytes), 20 e-acute (1 unit, 2 bytes each), then ASCII.
    const auto nameOfUnits = [] (size_t units)
    {
        std::string name = "\xF0\x9D\x84\x9E";
        for (int i = 0; i < 20; ++i)
            name += "\xC3\xA9";
        return name + std::string (units - 22 - 4, 'a') + ".wav";
    };
    const std::string fits = base + nameOfUnits (255 - wideBase.size());
    const std::string tooLong = base + nameOfUnits (256 - wideBase.size());
    ASSERT_EQ (fromUtf8 (fits).wstring().size(), 255u);
    ASSERT_EQ (fromUtf8 (tooLong).wstring().size(), 256u);
    ASSERT_GT (fits.size(), 255u);   // longer than 255 in bytes, still fits

    ASSERT_TRUE (writeText (fits, "x"));
    EXPECT_EQ (readText (fits), "x");

    // The longer name exists, yet does not open, for reading or writing.
    std::filesystem::copy_file (fromUtf8 (fits), fromUtf8 (tooLong));
    ASSERT_TRUE (std::filesystem::exists (fromUtf8 (tooLong)));
    EXPECT_EQ (plat::openFileUtf8 (tooLong, "rb"), nullptr);
    EXPECT_EQ (plat::openFileUtf8 (tooLong, "wb"), nullptr);
    EXPECT_EQ (std::filesystem::file_size (fromUtf8 (tooLong)), 1u);
}
#endif

TEST (PlatformPaths, SeparatorsAndDrivePaths)
{
    EXPECT_EQ (plat::toNativePath ("a/b\\c"),
               std::string ("a") + plat::nativeSeparator + "b" + plat::nativeSeparator + "c");
    EXPECT_TRUE (plat::isDrivePath ("C:\\Samples\\kick.wav"));
    EXPECT_TRUE (plat::isDrivePath ("d:/x"));
    EXPECT_FALSE (plat::isDrivePath ("1:\\x"));
    EXPECT_FALSE (plat::isDrivePath ("\\\\server\\share"));
    // Drive paths name files only on Windows.
    EXPECT_EQ (plat::isForeignDrivePath ("C:\\Samples\\kick.wav"), ! plat::drivePathsAreNative);
    EXPECT_FALSE (plat::isForeignDrivePath ("/Samples/kick.wav"));
}

TEST (PlatformModule, PathOfTheRunningProgram)
{
    const std::string path = plat::modulePathOf (reinterpret_cast<const void*> (&probe));
    ASSERT_FALSE (path.empty());
    EXPECT_TRUE (plat::fileExists (path));
    EXPECT_FALSE (plat::directoryExists (path));
    const auto name = fromUtf8 (path).filename().u8string();
    EXPECT_EQ (name.rfind ("engine_tests", 0), 0u) << path;
#if defined (_WIN32)
    EXPECT_TRUE (plat::isDrivePath (path)) << path;
#else
    EXPECT_EQ (path[0], '/');
#endif
    EXPECT_TRUE (plat::modulePathOf (nullptr).empty());
}

TEST (PlatformLimits, OpenFileLimitReaches2048)
{
    EXPECT_GE (plat::raiseOpenFileLimit (2048), 2048);
    EXPECT_GE (plat::raiseOpenFileLimit (16), 2048);   // never lowered
}

TEST (PlatformThreads, ThreadRunsAndJoinsMutexExcludes)
{
    plat::Mutex mutex;
    std::atomic<int> stage { 0 };
    struct Shared { plat::Mutex* mutex; std::atomic<int>* stage; bool otherCouldLock = true; } shared { &mutex, &stage };

    mutex.lock();
    plat::Thread thread;
    EXPECT_FALSE (thread.start (nullptr, nullptr));
    ASSERT_TRUE (thread.start ([] (void* arg)
    {
        auto& s = *static_cast<Shared*> (arg);
        s.otherCouldLock = s.mutex->tryLock();   // held by the starting thread
        if (s.otherCouldLock)
            s.mutex->unlock();
        s.stage->store (1);
    }, &shared));
    EXPECT_FALSE (thread.start ([] (void*) {}, nullptr));   // already started
    thread.join();
    EXPECT_EQ (stage.load(), 1);
    EXPECT_FALSE (shared.otherCouldLock);
    EXPECT_FALSE (thread.isStarted());
    mutex.unlock();
    EXPECT_TRUE (mutex.tryLock());
    mutex.unlock();

    const auto before = plat::nowMilliseconds();
    plat::sleepMilliseconds (20);
    const auto after = plat::nowMilliseconds();
    EXPECT_GE (after - before, 15u);
    EXPECT_LT (after - before, 5000u);
}
