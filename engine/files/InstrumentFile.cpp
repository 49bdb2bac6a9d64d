/*
 * Reads parts of an instrument file through C streams and resolves its sample paths. readString
 * gathers zero-terminated strings up to a byte limit. readInstrumentHeader checks the magic, skips
 * version and flag, reads name and vendor, then the settings record for its colour.
 * resolveSamplePath works only on strings and joins a relative sample path to the instrument's
 * folder.
 */
#include "files/InstrumentFile.h"

#include "EngineConstants.h"
#include "files/Records.h"
#include "platform/Platform.h"

#include <cstring>

bool readString (std::FILE* stream, int limit, std::string& result)
{
    result.clear();
    if (stream == nullptr || limit <= 0)
        return false;

    // Each pass takes one byte, so at most limit bytes are read; with limit 4, "abc" and its zero
    // return true after four reads.
    for (int count = 0; count < limit; ++count)
    {
        const int c = std::getc (stream);
        if (c == EOF)
            return false;
        if (c == 0)
            return true;
        result.push_back ((char) c);
    }
    return false;   // limit reached without a terminating zero
}

std::string readString (std::FILE* stream, int limit)
{
    std::string result;
    readString (stream, limit, result);
    return result;
}

std::int32_t readInstrumentHeader (const std::string& path, std::string& text, bool wantVendor)
{
    // The handle closes the stream on every return below.
    FileHandle file (plat::openFileUtf8 (path, "rb"));
    if (file == nullptr)
        return 0;

    char magic[4] = {};
    // A short or wrong magic returns before text is touched.
    if (std::fread (magic, 1, 4, file.get()) != 4 || std::memcmp (magic, "KWO ", 4) != 0)
        return 0;

    // Version and embedded flag: not needed for the head.
    std::uint8_t skipped[5];
    const size_t got = std::fread (skipped, 1, sizeof (skipped), file.get());
    (void) got;

    // Both strings are read even when one is wanted, since the vendor lies after the name.
    const std::string name = readString (file.get(), engine::instrumentStringLimit);
    const std::string vendor = readString (file.get(), engine::instrumentStringLimit);
    text = wantVendor ? vendor : name;

    MInstrumentSettings settings;
    std::memset (&settings, 0, sizeof (settings));
    if (std::fread (&settings, 1, sizeof (settings), file.get()) != sizeof (settings))
        return 0;
    // The colour is taken from the record as it lies in memory, with no byte swapping.
    return settings.colour;
}

std::string resolveSamplePath (std::string s, const std::string& f)
{
    if (s.empty() || plat::isDrivePath (s))
        return s;

    // An instrument path starting with '.', or a sample path starting with a separator, gets
    // native separators only and no folder.
    if ((! f.empty() && f[0] == '.') || plat::isPathSeparator (s[0]))
        return plat::toNativePath (std::move (s));

    s = plat::toNativePath (std::move (s));

    // Count the "../" steps left to right without overlap; what follows the
    // last one is the part below the folder reached.
    const std::string up = std::string ("..") + plat::nativeSeparator;
    int steps = 0;
    size_t restStart = 0;
    // The search resumes after each match, so "../../a" counts 2 steps with rest "a", and "x/../a"
    // counts 1 with rest "a", dropping "x/".
    for (size_t pos = s.find (up); pos != std::string::npos; pos = s.find (up, pos + up.size()))
    {
        ++steps;
        restStart = pos + up.size();
    }
    const std::string rest = s.substr (restStart);

    auto lastSeparator = [] (const std::string& text) -> size_t
    {
        for (size_t i = text.size(); i > 0; --i)
            if (plat::isPathSeparator (text[i - 1]))
                return i - 1;
        return std::string::npos;
    };

    // An instrument path without a folder: the sample path is relative to the
    // same place as the instrument path.
    const size_t folderEnd = lastSeparator (f);
    // With no folder in the instrument path the steps are ignored.
    if (folderEnd == std::string::npos)
        return rest;

    std::string folder = f.substr (0, folderEnd);
    // Each step drops the last folder, stopping once no separator is left; "lib/sub/i.kwo" with
    // "../a.wav" gives "lib" then "lib/a.wav".
    for (int i = 0; i < steps; ++i)
    {
        const size_t cut = lastSeparator (folder);
        if (cut == std::string::npos)
            break;
        folder.resize (cut);
    }
    return plat::toNativePath (folder) + plat::nativeSeparator + rest;
}
