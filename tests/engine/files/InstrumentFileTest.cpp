/*
 * Tests the instrument format end to end. A test writer builds files from KwoInstrument
 * descriptions, MInstrument loads them, and each test checks the loaded values, the delegate calls
 * and the response to damaged input. RecordingDelegate records every progress report and locate
 * request and answers from a queue, so a test can cancel at a chosen report or supply replacement
 * paths. Sample path resolution, string reading and the header reader are tested alone first.
 * Whole loads then cover embedded and WAV samples, shared sound records, missing files, range
 * clamping, truncation, impossible counts, skin limits and finite output; a failed load of a file
 * that opens must leave the instrument as isCleared describes.
 */
#include "files/InstrumentFile.h"
#include "files/KwoWriter.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "files/MSoundFile.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#if ! defined (_WIN32)
 #include <sys/stat.h>
 #include <unistd.h>
#endif

using namespace testsupport;

namespace
{
// A delegate that records the loader's progress and locate calls in order for the tests to check.
struct RecordingDelegate : KWODelegate
{
    std::vector<float> progress;
    std::vector<std::string> progressPaths;
    std::vector<std::string> locateRequests;
    std::vector<std::string> answers;     // given in order; empty once used up
    int cancelAtCall = -1;                // 1-based progress call that answers false

    bool reportLoadProgress (float p, const std::string&, const std::string& samplePath) override
    {
        progress.push_back (p);
        progressPaths.push_back (samplePath);
        // With cancelAtCall 2, the first report returns true and the second false, which cancels
        // the load; -1 never cancels.
        return cancelAtCall < 0 || (int) progress.size() < cancelAtCall;
    }
    bool spareQuery() override { return true; }
    void groupsChanged() override {}
    // result is the caller's 512-byte buffer. At most 511 characters are copied, so result[511]
    // keeps whatever the caller put there, and with no answer left result is not touched at all.
    void locateMissingFile (const std::string& path, char result[512]) override
    {
        locateRequests.push_back (path);
        if (! answers.empty())
        {
            std::strncpy (result, answers.front().c_str(), 511);
            answers.erase (answers.begin());
        }
    }
    void parametersChanged() override {}
    void spareNotice() override {}
};

// A small instrument that loads quickly: memory mode, two voices.
KwoInstrument smallInstrument (bool embedded)
{
    KwoInstrument k;
    // embedded decides whether sounds are written into the instrument file or read from WAV files
    // by their paths.
    k.embedded = embedded;
    k.settings.storedStreaming = 0;
    k.settings.storedVoiceCount = 2;
    return k;
}

std::vector<float> ramp (int frames, int channels, float scale)
{
    std::vector<float> v ((size_t) (frames * channels));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = scale * (float) (i + 1) / 32768.0f;
    return v;
}

KwoRegion embeddedRegion (const std::string& path, int frames, float scale, int keyLow = 0, int keyHigh = 127)
{
    KwoRegion r;
    r.samplePath = path;
    r.settings = makeRegionSettings (keyLow, keyHigh);
    r.sound.channels = 1;
    r.sound.samples = ramp (frames, 1, scale);
    return r;
}

WavDescription monoWav (int frames, std::int32_t scale = 1)
{
    WavDescription s;
    s.channels = 1;
    s.bits = 16;
    for (int i = 0; i < frames; ++i)
        s.samples.push_back ((i + 1) * scale);
    return s;
}

bool isCleared (const MInstrument& inst)
{
    // True when groups, active list, current group, open instrument file and skin image are all
    // gone.
    return inst.getNumGroups() == 0 && inst.activeGroups.empty() && inst.getCurrentGroup() == nullptr
        && inst.instrumentFile == nullptr && inst.skinImage == nullptr;
}

float frameValue (const MRegion& region, std::uint64_t index)
{
    float l = 0, r = 0;
    // Only the left value is returned, and every sound in these tests is mono.
    region.getFrame (index, l, r);
    return l;
}
} // namespace

// ---- sample paths ---------------------------------------------------------------------

TEST (ResolveSamplePath, RelativeBackslashAndDrivePaths)
{
    struct Case { const char* sample; const char* instrument; const char* expected; };
    // Backslashes in the sample path count as separators, and a sample drive path such as C:\\...
    // comes back as written. A drive in the instrument path bounds climbing with '..' as the root
    // does.
    const Case cases[] = {
        { "Samples/a.wav", "/Lib/Piano/piano.kwo", "/Lib/Piano/Samples/a.wav" },
        { "Samples\\a.wav", "/Lib/Piano/piano.kwo", "/Lib/Piano/Samples/a.wav" },
        { "../Shared/a.wav", "/Lib/Piano/piano.kwo", "/Lib/Shared/a.wav" },
        { "..\\Shared\\a.wav", "/Lib/Piano/piano.kwo", "/Lib/Shared/a.wav" },
        { "x\\..\\b.wav", "/Lib/Piano/piano.kwo", "/Lib/b.wav" },           // text before the last step is dropped
        { "..\\..\\..\\..\\a.wav", "/Lib/Piano/piano.kwo", "/a.wav" },      // climbing stops at the root
        { "a.wav", "/Lib/Piano/piano.kwo", "/Lib/Piano/a.wav" },
        { "a.wav", "piano.kwo", "a.wav" },                                    // no folder: same place
        { "", "/Lib/Piano/piano.kwo", "" },
        { "/abs/a.wav", "/Lib/Piano/piano.kwo", "/abs/a.wav" },
        { "\\abs\\a.wav", "/Lib/Piano/piano.kwo", "/abs/a.wav" },
        { "C:\\Samples\\kick.wav", "/Lib/Piano/piano.kwo", "C:\\Samples\\kick.wav" },
        { "Samples\\a.wav", "./piano.kwo", "Samples/a.wav" },                // instrument path starting with '.'
        { "Samples\\a.wav", "C:\\Lib\\Piano\\piano.kwo", "C:/Lib/Piano/Samples/a.wav" }, // instrument on a drive
        { "..\\Shared\\a.wav", "D:/Lib/Piano/piano.kwo", "D:/Lib/Shared/a.wav" },
        { "..\\..\\..\\a.wav", "C:\\Lib\\piano.kwo", "C:/a.wav" },          // climbing stops at the drive
    };
    // The expected paths are written with '/'; the engine answers native separators.
    const auto native = [] (std::string path)
    {
        // Only '/' is rewritten, so backslashes inside the expected drive path stay as written.
        for (auto& ch : path)
            if (ch == '/')
                ch = plat::nativeSeparator;
        return path;
    };
    for (const auto& c : cases)
        EXPECT_EQ (resolveSamplePath (c.sample, c.instrument), native (c.expected)) << c.sample << " in " << c.instrument;
}

// ---- strings and the header -------------------------------------------------------------

TEST (ReadString, StopsAtZeroLimitAndFileEnd)
{
    TempFolder tmp;
    const std::string path = tmp.file ("s.bin");
    // Bytes a b c 0 d e f g 0 x y z, twelve in all, with no zero at the end.
    const std::string content = std::string ("abc\0", 4) + "defg" + std::string ("\0", 1) + "xyz";
    ASSERT_TRUE (writeBytes (path, std::vector<std::uint8_t> (content.begin(), content.end())));

    FileHandle f (std::fopen (path.c_str(), "rb"));
    std::string s;
    // Reading takes the zero after abc as well and leaves the file at offset 4, where the next
    // string starts.
    EXPECT_TRUE (readString (f.get(), 8, s));
    EXPECT_EQ (s, "abc");
    // "defg" + zero needs 5 bytes: a limit of 4 stops without the zero, having read 4.
    EXPECT_FALSE (readString (f.get(), 4, s));
    EXPECT_EQ (s, "defg");
    EXPECT_EQ (std::ftell (f.get()), 8);
    EXPECT_TRUE (readString (f.get(), 4, s));    // the zero alone
    EXPECT_EQ (s, "");
    EXPECT_FALSE (readString (f.get(), 100, s)); // file ends inside the string
    EXPECT_EQ (s, "xyz");
}

TEST (ReadInstrumentHeader, NameVendorColourAndRejections)
{
    TempFolder tmp;
    KwoInstrument k;
    k.name = "Grand";
    k.vendor = "Maker";
    // The cast gives the int32 with bits 0xFF112233, a negative value.
    k.settings.colour = (std::int32_t) 0xFF112233;
    k.version = 199;   // not checked by the header reader
    KwoLayout layout;
    auto bytes = buildKwo (k, &layout);
    ASSERT_TRUE (writeBytes (tmp.file ("a.kwo"), bytes));

    std::string text = "unchanged";
    // The third argument picks the text: true returns the vendor and false the name; the colour is
    // the return value either way.
    EXPECT_EQ (readInstrumentHeader (tmp.file ("a.kwo"), text, true), (std::int32_t) 0xFF112233);
    EXPECT_EQ (text, "Maker");
    EXPECT_EQ (readInstrumentHeader (tmp.file ("a.kwo"), text, false), (std::int32_t) 0xFF112233);
    EXPECT_EQ (text, "Grand");

    // Magic right in three places only.
    for (int i = 0; i < 4; ++i)
    {
        auto bad = bytes;
        // XOR with 0x20 changes one of the first four bytes, and each such change must make the
        // reader return 0 and leave text as it was.
        bad[(size_t) i] ^= 0x20;
        ASSERT_TRUE (writeBytes (tmp.file ("bad.kwo"), bad));
        text = "unchanged";
        EXPECT_EQ (readInstrumentHeader (tmp.file ("bad.kwo"), text, true), 0);
        EXPECT_EQ (text, "unchanged");
    }

    // The file ends inside the settings: no colour, the text is still read.
    bytes.resize ((size_t) layout.settings + 100);
    ASSERT_TRUE (writeBytes (tmp.file ("short.kwo"), bytes));
    EXPECT_EQ (readInstrumentHeader (tmp.file ("short.kwo"), text, true), 0);
    EXPECT_EQ (text, "Maker");

    text = "unchanged";
    // A file that does not exist also gives 0 and leaves text unchanged.
    EXPECT_EQ (readInstrumentHeader (tmp.file ("missing.kwo"), text, true), 0);
    EXPECT_EQ (text, "unchanged");
}

// ---- whole loads ----------------------------------------------------------------------------

TEST (LoadInstrumentFile, EmbeddedRoundTrip)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (true);
    k.name = "Keys";
    k.vendor = "Someone";
    k.extraText = "notes";
    // The image bytes are arbitrary; the loader must hand them back unchanged.
    k.skinImage = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
    k.skinXml = "<skin width=\"10\"/>";
    k.strings = { "one", "two" };
    // The values in use are replaced by the stored choices.
    k.settings.streaming = 1;
    k.settings.storedStreaming = 0;
    k.settings.voiceCount = 7;
    k.settings.storedVoiceCount = 3;
    k.settings.volume = -6.0f;
    k.settings.colour = 0x7F00FF00;
    // A value in the reserved block must survive the round trip too.
    k.settings.reserved192[10] = 42;

    KwoGroup g1;
    g1.name = "Soft";
    g1.settings.volume = -3.0f;
    g1.regions.push_back (embeddedRegion ("soft\\c4.wav", 1000, 1.0f, 0, 63));
    g1.regions.back().settings.start = 5000;   // clamped into a sample of 1000 frames
    g1.regions.back().settings.end = 2000;
    KwoGroup g2;
    g2.name = "Hard";
    g2.settings.active = 1;
    g2.regions.push_back (embeddedRegion ("hard\\c4.wav", 500, 2.0f, 64, 127));
    g2.regions.back().settings.start = 5000;
    g2.regions.back().settings.end = 0;
    k.groups = { g1, g2 };
    ASSERT_TRUE (writeKwo (tmp.file ("keys.kwo"), k));

    MInstrument inst;
    RecordingDelegate delegate;
    inst.setDelegate (&delegate);
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("keys.kwo")));

    EXPECT_EQ (inst.name, "Keys");
    EXPECT_EQ (inst.vendor, "Someone");
    EXPECT_EQ (inst.extraText, "notes");
    EXPECT_EQ (inst.skinXml, "<skin width=\"10\"/>");
    ASSERT_NE (inst.skinImage, nullptr);
    EXPECT_EQ (*inst.skinImage, k.skinImage);
    EXPECT_EQ (inst.settings.streaming, 0);
    EXPECT_EQ (inst.settings.voiceCount, 3);
    EXPECT_EQ (inst.getNumVoices(), 3);
    EXPECT_EQ (inst.settings.volume, -6.0f);
    EXPECT_EQ (inst.settings.colour, 0x7F00FF00);
    EXPECT_EQ (inst.settings.reserved192[10], 42);
    EXPECT_NE (inst.instrumentFile, nullptr);

    ASSERT_EQ (inst.getNumGroups(), 2);
    MGroup* soft = inst.getGroup (0);
    MGroup* hard = inst.getGroup (1);
    EXPECT_EQ (soft->name, "Soft");
    EXPECT_EQ (soft->settings.volume, -3.0f);
    EXPECT_EQ (hard->name, "Hard");
    // The first group becomes the current group even though only the second is active.
    EXPECT_EQ (inst.getCurrentGroup(), soft);
    ASSERT_EQ (inst.activeGroups.size(), 1u);   // only the stored active group
    EXPECT_EQ (inst.activeGroups[0], hard);
    EXPECT_EQ (soft->settings.active, 0);
    EXPECT_EQ (hard->settings.active, 1);

    ASSERT_EQ (soft->regions.size(), 1u);
    ASSERT_EQ (hard->regions.size(), 1u);
    const MRegion& a = *soft->regions[0];
    const MRegion& b = *hard->regions[0];
    EXPECT_EQ (a.settings.keyHigh, 63);
    EXPECT_EQ (b.settings.keyLow, 64);
    // Soft has 1000 frames, so end 2000 becomes the last frame 999 and start 5000 becomes 998.
    // Hard has 500 frames, so end 0 becomes 1 and start 5000 becomes 0. In both, start ends one
    // frame below end.
    EXPECT_EQ (a.settings.end, 999u);
    EXPECT_EQ (a.settings.start, 998u);
    EXPECT_EQ (b.settings.end, 1u);
    EXPECT_EQ (b.settings.start, 0u);
    // getCell (key, velocity): key 60 lies in soft's 0..63 and outside hard's 64..127.
    EXPECT_EQ (soft->getCell (60, 100).size(), 1u);
    EXPECT_TRUE (hard->getCell (60, 100).empty());
    // Frame 0 of soft is 1/32768 and frame 999 is 1000/32768; frame 499 of hard with scale 2 is 2
    // * 500 / 32768.
    EXPECT_FLOAT_EQ (frameValue (a, 0), 1.0f / 32768.0f);
    EXPECT_FLOAT_EQ (frameValue (a, 999), 1000.0f / 32768.0f);
    EXPECT_FLOAT_EQ (frameValue (b, 499), 2.0f * 500.0f / 32768.0f);

    // One progress report per region: (r / regions) / groups + g / groups.
    ASSERT_EQ (delegate.progress.size(), 2u);
    // Each region's report uses its 0-based region index r and group index g: (0 / 1) / 2 + 0 / 2
    // = 0 for soft, then (0 / 1) / 2 + 1 / 2 = 0.5 for hard.
    EXPECT_FLOAT_EQ (delegate.progress[0], 0.0f);
    EXPECT_FLOAT_EQ (delegate.progress[1], 0.5f);
    // The reported path is the stored text, backslash included, not the resolved path.
    EXPECT_EQ (delegate.progressPaths[1], "hard\\c4.wav");
    EXPECT_TRUE (delegate.locateRequests.empty());
}

TEST (LoadInstrumentFile, FloatStreamingEmbeddedSamples)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (true);
    // storedSample16Bit 0 keeps the samples as floats, and streaming is stored as on with a stream
    // length of 4096 frames.
    k.settings.storedSample16Bit = 0;
    k.settings.storedStreaming = 1;
    k.settings.storedStreamFrames = 4096;
    KwoGroup g;
    g.regions.push_back (embeddedRegion ("x.wav", 300, 0.5f));
    g.regions.push_back (embeddedRegion ("y.wav", 200, 0.25f));
    k.groups = { g };
    ASSERT_TRUE (writeKwo (tmp.file ("f.kwo"), k));

    MInstrument inst;
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("f.kwo")));
    EXPECT_EQ (inst.settings.sample16Bit, 0);
    EXPECT_EQ (inst.settings.streaming, 1);
    ASSERT_EQ (inst.getGroup (0)->regions.size(), 2u);
    const MRegion& y = *inst.getGroup (0)->regions[1];
    // Read back with streaming on, frame i of the second region is still 0.25 * (i + 1) / 32768.
    EXPECT_FLOAT_EQ (frameValue (y, 0), 0.25f / 32768.0f);
    EXPECT_FLOAT_EQ (frameValue (y, 199), 0.25f * 200.0f / 32768.0f);
    // No group is stored active: the first one is.
    ASSERT_EQ (inst.activeGroups.size(), 1u);
    EXPECT_EQ (inst.activeGroups[0], inst.getGroup (0));
}

TEST (LoadInstrumentFile, RepeatedPathsShareOneRecordEmptyPathsDoNot)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (true);
    KwoGroup g;
    g.regions.push_back (embeddedRegion ("same.wav", 100, 1.0f, 0, 10));
    g.regions.push_back (embeddedRegion ("same.wav", 999, 9.0f, 11, 20));   // its sound is not written
    g.regions.push_back (embeddedRegion ("", 50, 3.0f, 21, 30));
    g.regions.push_back (embeddedRegion ("", 70, 4.0f, 31, 40));
    k.groups = { g };
    KwoLayout layout;
    ASSERT_TRUE (writeKwo (tmp.file ("s.kwo"), k, &layout));
    const auto& rl = layout.groups[0].regions;
    EXPECT_GE (rl[0].soundRecord, 0);
    // -1 in the layout marks a region that wrote no sound record of its own, because an earlier
    // region has the same path.
    EXPECT_EQ (rl[1].soundRecord, -1);
    // Empty paths never share: each writes its own record.
    EXPECT_GE (rl[2].soundRecord, 0);
    EXPECT_GE (rl[3].soundRecord, 0);

    MInstrument inst;
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("s.kwo")));
    const auto& regions = inst.getGroup (0)->regions;
    ASSERT_EQ (regions.size(), 4u);
    EXPECT_EQ (regions[1]->settings.keyLow, 11);
    // The second region takes the first one's 100 frames, not its own 999, while keeping its own
    // key range.
    EXPECT_EQ (regions[1]->getNumFrames(), 100);
    EXPECT_FLOAT_EQ (frameValue (*regions[1], 99), frameValue (*regions[0], 99));
    EXPECT_EQ (regions[2]->getNumFrames(), 50);
    EXPECT_EQ (regions[3]->getNumFrames(), 70);
    EXPECT_FLOAT_EQ (frameValue (*regions[3], 0), 4.0f / 32768.0f);
    EXPECT_EQ (regions[3]->settings.keyLow, 31);
}

TEST (LoadInstrumentFile, WavSamplesByRelativeAndBackslashPaths)
{
    TempFolder tmp;
    namespace fs = std::filesystem;
    // Samples\\a.wav resolves beside the instrument, and ..\\Shared/b.wav one folder above it.
    fs::create_directories (tmp.file ("Lib/Piano/Samples"));
    fs::create_directories (tmp.file ("Lib/Shared"));
    ASSERT_TRUE (writeWav (tmp.file ("Lib/Piano/Samples/a.wav"), monoWav (400, 3)));
    ASSERT_TRUE (writeWav (tmp.file ("Lib/Shared/b.wav"), monoWav (250, 5)));
    fs::create_directories (tmp.file ("Abs"));
    ASSERT_TRUE (writeWav (tmp.file ("Abs/c.wav"), monoWav (120, 7)));

    KwoInstrument k = smallInstrument (false);
    KwoGroup g;
    KwoRegion r1;
    r1.samplePath = "Samples\\a.wav";
    KwoRegion r2;
    // One path mixes a backslash and a slash.
    r2.samplePath = "..\\Shared/b.wav";
    // An absolute path, on Windows one with a drive letter ("C:\...").
    KwoRegion r3;
    r3.samplePath = plat::toNativePath (tmp.file ("Abs/c.wav"));
    // The stored path must be a drive path exactly where plat::drivePathsAreNative is true.
    EXPECT_EQ (plat::isDrivePath (r3.samplePath), plat::drivePathsAreNative) << r3.samplePath;
    g.regions = { r1, r2, r3 };
    k.groups = { g };
    ASSERT_TRUE (writeKwo (tmp.file ("Lib/Piano/piano.kwo"), k));

    MInstrument inst;
    RecordingDelegate delegate;
    inst.setDelegate (&delegate);
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("Lib/Piano/piano.kwo")));
    EXPECT_EQ (inst.instrumentFile, nullptr);   // WAV instruments keep no file open
    const auto& regions = inst.getGroup (0)->regions;
    ASSERT_EQ (regions.size(), 3u);
    EXPECT_EQ (regions[0]->getNumFrames(), 400);
    EXPECT_EQ (regions[0]->settings.end, 399u);
    // monoWav (400, 3) stores (i + 1) * 3, so frame 1 is 6 and reads as 6 / 32768.
    EXPECT_FLOAT_EQ (frameValue (*regions[0], 1), 6.0f / 32768.0f);
    EXPECT_EQ (regions[1]->getNumFrames(), 250);
    EXPECT_FLOAT_EQ (frameValue (*regions[1], 0), 5.0f / 32768.0f);
    EXPECT_EQ (regions[2]->getNumFrames(), 120);
    EXPECT_FLOAT_EQ (frameValue (*regions[2], 0), 7.0f / 32768.0f);
    EXPECT_TRUE (delegate.locateRequests.empty());
}

TEST (LoadInstrumentFile, MissingSamplesAskTheDelegateAtMostThreeFailedTimes)
{
    TempFolder tmp;
    std::filesystem::create_directories (tmp.file ("elsewhere"));
    ASSERT_TRUE (writeWav (tmp.file ("elsewhere/found.wav"), monoWav (300)));
#if defined (_WIN32)
    // No FIFOs here: a folder under a sample's name is no sample either.
    ASSERT_TRUE (std::filesystem::create_directory (tmp.file ("fifo.wav")));
#else
    // A FIFO stands under the sample's name, yet it must count as missing, so the delegate is
    // asked to locate it.
    ASSERT_EQ (mkfifo (tmp.file ("fifo.wav").c_str(), 0600), 0);
#endif

    KwoInstrument k = smallInstrument (false);
    KwoGroup g;
    // All six paths are missing; the drive path is asked about by its stored text, not resolved
    // against the instrument folder.
    const char* paths[] = { "gone1.wav", "C:\\Samples\\kick.wav", "fifo.wav", "gone3.wav", "gone4.wav", "gone5.wav" };
    for (const char* p : paths)
    {
        KwoRegion r;
        r.samplePath = p;
        r.settings.end = 100000;   // beyond the supplied file: clamped to its last frame
        g.regions.push_back (r);
    }
    k.groups = { g };
    ASSERT_TRUE (writeKwo (tmp.file ("m.kwo"), k));

    MInstrument inst;
    RecordingDelegate delegate;
    // First answer a file that exists; then a file that does not; then nothing.
    delegate.answers = { tmp.file ("elsewhere/found.wav"), tmp.file ("elsewhere/nope.wav"), "", "" };
    inst.setDelegate (&delegate);
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("m.kwo")));

    // gone1 found; the drive path, the FIFO and gone3 fail (3 failures); gone4 and gone5 are not asked about.
    ASSERT_EQ (delegate.locateRequests.size(), 4u);
    EXPECT_EQ (delegate.locateRequests[0], tmp.file ("gone1.wav"));
    EXPECT_EQ (delegate.locateRequests[1], "C:\\Samples\\kick.wav");
    EXPECT_EQ (delegate.locateRequests[2], tmp.file ("fifo.wav"));
    EXPECT_EQ (delegate.locateRequests[3], tmp.file ("gone3.wav"));
    // Progress is still reported for all six regions, whether asked about or not.
    EXPECT_EQ (delegate.progress.size(), 6u);

    ASSERT_EQ (inst.getNumGroups(), 1);
    const auto& regions = inst.getGroup (0)->regions;
    // Only gone1, replaced by found.wav, survives; its 300 frames clamp the stored end of 100000
    // to 299.
    ASSERT_EQ (regions.size(), 1u);
    EXPECT_EQ (regions[0]->getNumFrames(), 300);
    EXPECT_EQ (regions[0]->settings.end, 299u);
}

TEST (LoadInstrumentFile, WithoutDelegateMissingRegionsAreDropped)
{
    TempFolder tmp;
    ASSERT_TRUE (writeWav (tmp.file ("here.wav"), monoWav (10)));
    KwoInstrument k = smallInstrument (false);
    KwoGroup g;
    for (const char* p : { "gone.wav", "here.wav", "gone2.wav" })
    {
        KwoRegion r;
        r.samplePath = p;
        g.regions.push_back (r);
    }
    k.groups = { g, KwoGroup() };
    ASSERT_TRUE (writeKwo (tmp.file ("m.kwo"), k));

    MInstrument inst;
    // With no delegate nothing can be located, so both missing regions are left out; the empty
    // second group still loads as a group.
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("m.kwo")));
    ASSERT_EQ (inst.getNumGroups(), 2);
    EXPECT_EQ (inst.getGroup (0)->regions.size(), 1u);
    EXPECT_TRUE (inst.getGroup (1)->regions.empty());
}

TEST (LoadInstrumentFile, CancelKeepsEmbeddedRegionsReadable)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (true);
    KwoGroup g;
    g.regions.push_back (embeddedRegion ("a.wav", 100, 1.0f));
    g.regions.push_back (embeddedRegion ("b.wav", 100, 2.0f));
    k.groups = { g };
    ASSERT_TRUE (writeKwo (tmp.file ("c.kwo"), k));

    MInstrument inst;
    RecordingDelegate delegate;
    // The second report cancels: region a has loaded, b is dropped, and the load returns false but
    // keeps what it has, including the open instrument file.
    delegate.cancelAtCall = 2;
    inst.setDelegate (&delegate);
    EXPECT_FALSE (inst.loadInstrumentFile (tmp.file ("c.kwo")));
    ASSERT_EQ (inst.getNumGroups(), 1);
    ASSERT_EQ (inst.getGroup (0)->regions.size(), 1u);
    ASSERT_NE (inst.instrumentFile, nullptr);

    // The kept region can still read its sound from the instrument file.
    MRegion& region = *inst.getGroup (0)->regions[0];
    // After reopening, frame 10 of the scale-1 ramp, stored as 11 / 32768, reads as the int16
    // value 11.
    ASSERT_TRUE (region.getSound()->reopen());
    region.getSound()->seekFrame (10);
    std::int16_t frame = 0;
    EXPECT_EQ (region.getSound()->readFramesInt16 (&frame, 1), 1u);
    EXPECT_EQ (frame, 11);
}

TEST (LoadInstrumentFile, ZeroGroupsEmptySkinAndOldVersions)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (false);
    ASSERT_TRUE (writeKwo (tmp.file ("empty.kwo"), k));
    MInstrument inst;
    // A file without groups loads and leaves no current group, no active group and no skin.
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("empty.kwo")));
    EXPECT_EQ (inst.getNumGroups(), 0);
    EXPECT_TRUE (inst.activeGroups.empty());
    EXPECT_EQ (inst.getCurrentGroup(), nullptr);
    EXPECT_EQ (inst.skinImage, nullptr);

    // Version 199 is refused and leaves the instrument cleared; the header reader accepts it.
    k.version = 199;
    k.groups = { KwoGroup() };
    ASSERT_TRUE (writeKwo (tmp.file ("old.kwo"), k));
    MInstrument other;
    EXPECT_FALSE (other.loadInstrumentFile (tmp.file ("old.kwo")));
    EXPECT_TRUE (isCleared (other));
    std::string text;
    // The header reader takes the refused version and still reads the name.
    EXPECT_EQ (readInstrumentHeader (tmp.file ("old.kwo"), text, false), 0);
    EXPECT_EQ (text, "Test Instrument");

    // A file that cannot be opened leaves the instrument as it was.
    MInstrument untouched;
    EXPECT_FALSE (untouched.loadInstrumentFile (tmp.file ("nothing.kwo")));
    // A fresh MInstrument has one group and the name Untitled; a file that cannot be opened leaves
    // both.
    EXPECT_EQ (untouched.getNumGroups(), 1);
    EXPECT_EQ (untouched.name, "Untitled");
}

TEST (LoadInstrumentFile, RecordValuesAreBroughtIntoRange)
{
    TempFolder tmp;
    ASSERT_TRUE (writeWav (tmp.file ("a.wav"), monoWav (10)));
    KwoInstrument k = smallInstrument (false);
    // Every value here is out of range or not finite, and each must be clamped or replaced on
    // loading.
    k.settings.storedVoiceCount = 100000;
    k.settings.storedStreamFrames = 1;
    k.settings.interpolation = 7;
    k.settings.filterType = -3;
    k.settings.volume = std::numeric_limits<float>::quiet_NaN();
    k.settings.lfoRate = std::numeric_limits<float>::infinity();
    KwoGroup g;
    g.settings.controller = 500;
    g.settings.outputPair = 99;
    g.settings.keyLow = -5;
    g.settings.velocityHigh = 1000;
    g.settings.active = 5;              // not 1: not activated
    g.settings.pan = -std::numeric_limits<float>::infinity();
    KwoRegion r;
    r.samplePath = "a.wav";
    r.settings.keyHigh = 300;
    r.settings.velocityLow = -1;
    r.settings.release = std::numeric_limits<float>::quiet_NaN();
    g.regions = { r };
    KwoGroup second;
    second.name = "second";
    k.groups = { g, second };
    ASSERT_TRUE (writeKwo (tmp.file ("r.kwo"), k));

    MInstrument inst;
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("r.kwo")));
    // 100000 voices become 128, and a stream length of 1 frame becomes 4096.
    EXPECT_EQ (inst.settings.voiceCount, 128);
    EXPECT_EQ (inst.getNumVoices(), 128);
    EXPECT_EQ (inst.settings.streamFrames, 4096);
    EXPECT_EQ (inst.settings.interpolation, 7);     // a mode without a kernel: silent, nothing to index
    EXPECT_EQ (inst.settings.filterType, 0);
    // NaN volume and infinite LFO rate are replaced by 0 and 3.
    EXPECT_EQ (inst.settings.volume, 0.0f);
    EXPECT_EQ (inst.settings.lfoRate, 3.0f);

    const MGroup& group = *inst.getGroup (0);
    // Controller 500 is held at 127 and output pair 99 at 15; pan of minus infinity becomes 0.
    EXPECT_EQ (group.settings.controller, 127);
    EXPECT_EQ (group.settings.outputPair, 15);
    // Key and velocity limits are only compared with notes: they keep their values.
    EXPECT_EQ (group.settings.keyLow, -5);
    EXPECT_EQ (group.settings.velocityHigh, 1000);
    EXPECT_EQ (group.settings.pan, 0.0f);
    // Stored "active" 5 is not 1: the group stays inactive, its flag says so,
    // and the first group is activated because no group was.
    ASSERT_EQ (inst.activeGroups.size(), 1u);
    EXPECT_EQ (inst.activeGroups[0], &group);

    ASSERT_EQ (group.regions.size(), 1u);
    // The region's limits stay as stored; the map lists it in every cell from
    // note 0 to 127 and velocity 0 to 127 that they cover.
    EXPECT_EQ (group.regions[0]->settings.keyHigh, 300);
    EXPECT_EQ (group.regions[0]->settings.velocityLow, -1);
    // keyHigh 300 reaches note 127 and velocityLow -1 reaches velocity 0, so both corner cells
    // hold the region.
    EXPECT_EQ (group.getCell (127, 0).size(), 1u);
    EXPECT_EQ (group.getCell (0, 127).size(), 1u);
    // NaN release becomes 100.
    EXPECT_EQ (group.regions[0]->settings.release, 100.0f);
    // The second group, not stored as active, keeps active 0 even though no group was activated
    // from the file.
    EXPECT_EQ (inst.getGroup (1)->settings.active, 0);
}

// ---- damaged files ------------------------------------------------------------------------------

namespace
{
// The file every damage test starts from: two groups, one shared sound record, an empty-path
// sound, a skin image and a string. layout receives the byte offsets of the fields the tests
// overwrite.
KwoInstrument damageBase (KwoLayout* layout, std::vector<std::uint8_t>& bytes)
{
    KwoInstrument k = smallInstrument (true);
    k.settings.storedVoiceCount = 1;
    k.skinImage = { 1, 2, 3, 4 };
    k.strings = { "s" };
    KwoGroup g;
    g.name = "G";
    // Single-key regions keep the region map, and so each of the many loads, cheap.
    g.regions.push_back (embeddedRegion ("a.wav", 8, 1.0f, 60, 60));
    g.regions.push_back (embeddedRegion ("a.wav", 8, 1.0f, 61, 61));
    g.regions.push_back (embeddedRegion ("", 4, 1.0f, 62, 62));
    KwoGroup h;
    h.name = "H";
    h.regions.push_back (embeddedRegion ("b.wav", 6, 1.0f, 60, 60));
    k.groups = { g, h };
    bytes = buildKwo (k, layout);
    return k;
}
} // namespace

TEST (LoadInstrumentFile, EveryTruncationFailsCleanly)
{
    TempFolder tmp;
    KwoLayout layout;
    std::vector<std::uint8_t> bytes;
    damageBase (&layout, bytes);
    const std::string path = tmp.file ("t.kwo");

    MInstrument inst;
    ASSERT_TRUE (writeBytes (path, bytes));
    ASSERT_TRUE (inst.loadInstrumentFile (path));
    ASSERT_EQ (inst.getNumGroups(), 2);

    // Shrinking the file in place from the end down keeps the loop fast.
    for (size_t size = bytes.size(); size-- > 0;)
    {
        std::error_code ec;
        std::filesystem::resize_file (path, (std::uintmax_t) size, ec);
        ASSERT_FALSE (ec);
        // Every size from one byte short down to 0 is loaded into the same instrument, which must
        // fail and be cleared each time.
        EXPECT_FALSE (inst.loadInstrumentFile (path)) << "truncated to " << size;
        EXPECT_TRUE (isCleared (inst)) << "truncated to " << size;
    }

    // The instrument loads again afterwards.
    ASSERT_TRUE (writeBytes (path, bytes));
    // After all those failures the same instrument loads the whole file again.
    EXPECT_TRUE (inst.loadInstrumentFile (path));
    EXPECT_EQ (inst.getNumGroups(), 2);
}

TEST (LoadInstrumentFile, ImpossibleCountsAndSizesFailCleanly)
{
    TempFolder tmp;
    KwoLayout layout;
    std::vector<std::uint8_t> base;
    damageBase (&layout, base);
    const auto& firstGroup = layout.groups[0];
    // Offset of the first region's sound record: the cases below write its channel count at +8 and
    // its frame count at +16.
    const std::int64_t firstSound = firstGroup.regions[0].soundRecord;

    struct Case
    {
        const char* what;
        std::function<void (std::vector<std::uint8_t>&)> damage;
    };
    // The largest int32, as a count or length that the file cannot hold.
    const std::int32_t huge = 0x7FFFFFFF;
    // Each case damages one field of a copy of the base file. The fields are the magic, the
    // version, the skin and string lengths, the group and region counts, and one record's frame
    // count and channels; two more cases give a name with no end and a skin text that runs to the
    // end. groupCount 3 claims one group more than the two written.
    const std::vector<Case> cases = {
        { "bad magic", [] (auto& b) { b[3] = '!'; } },
        { "version 199", [&] (auto& b) { putInt32 (b, layout.version, 199); } },
        { "negative version", [&] (auto& b) { putInt32 (b, layout.version, -1); } },
        { "huge skin image", [&] (auto& b) { putInt32 (b, layout.skinImageLength, huge); } },
        { "negative skin image", [&] (auto& b) { putInt32 (b, layout.skinImageLength, -4); } },
        { "huge string count", [&] (auto& b) { putInt32 (b, layout.stringCount, huge); } },
        { "huge group count", [&] (auto& b) { putInt32 (b, layout.groupCount, huge); } },
        { "one group too many", [&] (auto& b) { putInt32 (b, layout.groupCount, 3); } },
        { "huge region count", [&] (auto& b) { putInt32 (b, firstGroup.regionCount, huge); } },
        { "huge frame count", [&] (auto& b) { putInt64 (b, firstSound + 16, (std::int64_t) 1 << 40); } },
        { "largest frame count", [&] (auto& b) { putInt64 (b, firstSound + 16, std::numeric_limits<std::int64_t>::max()); } },
        { "negative frame count", [&] (auto& b) { putInt64 (b, firstSound + 16, -1); } },
        { "negative channels", [&] (auto& b) { putInt32 (b, firstSound + 8, -2); } },
        { "huge channels", [&] (auto& b) { putInt32 (b, firstSound + 8, huge); } },
        { "name without end", [&] (auto& b) {
              // A name of 1024 bytes without its zero, then the rest of the file.
              b.insert (b.begin() + layout.name, 1024, (std::uint8_t) 'n'); } },
        { "skin layout runs to the end", [&] (auto& b) {
              // The file is cut where the skin text starts, and 5000 bytes of 'x' follow with no
              // end for the text.
              b.resize ((size_t) layout.skinXml);
              b.insert (b.end(), 5000, (std::uint8_t) 'x'); } },
    };

    const std::string path = tmp.file ("d.kwo");
    // One instrument loads every case in turn, and each load must leave it cleared.
    MInstrument inst;
    for (const auto& c : cases)
    {
        auto bytes = base;
        c.damage (bytes);
        ASSERT_TRUE (writeBytes (path, bytes));
        EXPECT_FALSE (inst.loadInstrumentFile (path)) << c.what;
        EXPECT_TRUE (isCleared (inst)) << c.what;
    }
}

// The skin's image and text load up to their reading limits; one byte more and the file
// fails to load, cleared, with a reason.
TEST (LoadInstrumentFile, SkinImageAndTextPastTheirLimitsFailWithAReason)
{
    TempFolder tmp;
    // The image may reach skinImageLimit bytes, while the text must stay below skinXmlLimit: text
    // at the limit already fails.
    const auto limit = (std::size_t) engine::skinImageLimit;
    const auto textLimit = (std::size_t) engine::skinXmlLimit;
    struct Case
    {
        const char* what;
        std::size_t imageBytes, textChars;
        bool loads;
        const char* says;   // the limit passed
    };
    const Case cases[] = {
        { "image at its limit", limit, 10, true, "" },
        { "image one byte past", limit + 1, 10, false,
          "The instrument's skin image is larger than the player accepts: at most 64 MiB." },
        { "text one below its limit", 0, textLimit - 1, true, "" },
        { "text at its limit", 0, textLimit, false,
          "The instrument's skin text is larger than the player accepts: less than 50 MiB." },
    };
    const std::string path = tmp.file ("skin.kwo");
    for (const auto& c : cases)
    {
        KwoInstrument k = smallInstrument (false);
        k.skinImage.assign (c.imageBytes, (std::uint8_t) 0x5a);
        k.skinXml.assign (c.textChars, 'x');
        ASSERT_TRUE (writeKwo (path, k)) << c.what;
        // The large buffers are released before loading.
        k = {};

        MInstrument inst;
        EXPECT_EQ (inst.loadInstrumentFile (path), c.loads) << c.what;
        if (c.loads)
        {
            EXPECT_STREQ (inst.getLoadError(), "") << c.what;
            // With no image, skinImage may be null, and null counts as size 0.
            EXPECT_EQ (inst.skinImage != nullptr ? inst.skinImage->size() : 0u, c.imageBytes) << c.what;
            EXPECT_EQ (inst.skinXml.size(), c.textChars) << c.what;
        }
        else
        {
            EXPECT_TRUE (isCleared (inst)) << c.what;
            // The error text names the limit that was passed.
            EXPECT_STREQ (inst.getLoadError(), c.says) << c.what;
        }
    }
}

TEST (LoadInstrumentFile, EmbeddedRecordsThatDoNotOpenAreMissingSamples)
{
    TempFolder tmp;
    KwoInstrument k = smallInstrument (true);
    KwoGroup g;
    g.regions.push_back (embeddedRegion ("a.wav", 8, 1.0f));
    g.regions.push_back (embeddedRegion ("a.wav", 8, 1.0f));   // shares the record of type 3
    g.regions.push_back (embeddedRegion ("", 0, 1.0f));        // a sound of 0 frames
    KwoGroup h;
    h.regions.push_back (embeddedRegion ("b.wav", 6, 1.0f));
    k.groups = { g, h };
    KwoLayout layout;
    auto bytes = buildKwo (k, &layout);
    // Writes 3 at the first record's start, the field the record's type is read from. The second
    // region shares that record, and the 0-frame sound also fails to open; these are three locate
    // requests, none answered, so group 0 ends up empty.
    putInt32 (bytes, layout.groups[0].regions[0].soundRecord, 3);
    ASSERT_TRUE (writeBytes (tmp.file ("e.kwo"), bytes));

    MInstrument inst;
    RecordingDelegate delegate;
    inst.setDelegate (&delegate);
    ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("e.kwo")));
    EXPECT_EQ (delegate.locateRequests.size(), 3u);
    EXPECT_TRUE (inst.getGroup (0)->regions.empty());
    // Group 1's own record is untouched and loads.
    EXPECT_EQ (inst.getGroup (1)->regions.size(), 1u);
}

TEST (LoadInstrumentFile, GainFieldsNeverMakeTheOutputNonFinite)
{
    // A note of an instrument whose velocity terms or region volume come from a
    // damaged file sounds finite (or not at all); it never hands infinities or
    // not-a-number values to the host and the effect tails.
    struct Case { std::int32_t floor, offset; float regionVolume; };
    // Velocity floors and offsets up to the int32 limits, and region volumes of 1000 and near the
    // float maximum.
    const Case cases[] = {
        { 1000, 0, 0.0f },
        { -48, 2000000000, 0.0f },
        { 2147483647, 2147483647, 0.0f },
        { -2147483647 - 1, -2147483647 - 1, 0.0f },
        { -48, 0, 1000.0f },
        { -48, 0, 3.0e38f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.floor << " " << c.offset << " " << c.regionVolume);
        TempFolder tmp;
        KwoInstrument k = smallInstrument (true);
        k.settings.velocityFloor = c.floor;
        k.settings.velocityOffset = c.offset;
        k.settings.velocityCurve = 2;
        // Reverb is switched on so its tail is part of the checked output.
        k.settings.reverbOn = 1;
        KwoGroup g;
        g.name = "G";
        KwoRegion r = embeddedRegion ("", 400, 1.0f);
        r.sound.samples[0] = 0.0f;
        r.settings.volume = c.regionVolume;
        g.regions = { r };
        k.groups = { g };
        ASSERT_TRUE (writeKwo (tmp.file ("g.kwo"), k));

        MInstrument inst;
        ASSERT_TRUE (inst.loadInstrumentFile (tmp.file ("g.kwo")));
        // A note-on (0x90) on channel 0 for key 60 at velocity 100, queued with a final argument
        // of 0.
        inst.queueMidiEvent (0x90, 0, 60, 100, 0);

        std::vector<float> left (256), right (256);
        float* channels[2] = { left.data(), right.data() };
        bool finite = true;
        // Four blocks of 256 frames; any non-finite sample on either channel fails the case.
        for (int block = 0; block < 4; ++block)
        {
            inst.renderInstrument (channels, 2, 256);
            for (int i = 0; i < 256; ++i)
                finite = finite && std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i]);
        }
        EXPECT_TRUE (finite);
    }
}
