/*
 * Builds instrument files in memory for tests, in the order the loader reads them. Out appends
 * each part. buildKwo walks instrument, groups and regions, taking Out's position before each part
 * as its offset in a KwoLayout, and calls writeSound for embedded sample data. writeBytes and
 * writeKwo save the result, and putInt32 and putInt64 overwrite values at offsets taken from that
 * layout.
 */
#include "files/KwoWriter.h"

#include "files/LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace testsupport
{
// Every key and velocity, through the defaults of makeRegionSettings.
KwoRegion::KwoRegion() : settings (makeRegionSettings()) {}

KwoGroup::KwoGroup()
{
    setGroupSettingsDefaults (settings);
}

KwoInstrument::KwoInstrument()
{
    setInstrumentSettingsDefaults (settings);
}

MRegionSettings makeRegionSettings (int keyLow, int keyHigh, int velocityLow, int velocityHigh)
{
    MRegionSettings s;
    std::memset (&s, 0, sizeof (s));
    s.rootKey = 60;
    s.keyLow = keyLow;
    s.keyHigh = keyHigh;
    s.velocityLow = velocityLow;
    s.velocityHigh = velocityHigh;
    s.loopMode = loopOnce;
    s.start = 0;
    // The shift clears the top bit, giving the largest signed 64-bit value.
    s.end = ~std::uint64_t (0) >> 1;
    s.loopStart = 0;
    s.loopEnd = ~std::uint64_t (0) >> 1;
    s.release = 100.0f;
    return s;
}

namespace
{
// pos() is where the next write lands, so reading it first gives that part's offset.
struct Out
{
    std::vector<std::uint8_t> bytes;

    std::int64_t pos() const { return (std::int64_t) bytes.size(); }
    void raw (const void* data, size_t n)
    {
        auto* p = static_cast<const std::uint8_t*> (data);
        bytes.insert (bytes.end(), p, p + n);
    }
    void u8 (std::uint8_t v) { bytes.push_back (v); }
    // Each call makes a temporary writer over bytes that appends four bytes, lowest first.
    void i32 (std::int32_t v) { le::Writer (bytes).i32 (v); }
    void i64 (std::int64_t v) { le::Writer (bytes).i64 (v); }
    void str (const std::string& s)
    {
        raw (s.data(), s.size());
        u8 (0);
    }
    template <typename Record>
    void record (const Record& r) { raw (&r, sizeof (r)); }   // the build host is little-endian
};

void writeSound (Out& out, const KwoSound& sound, bool sixteenBit)
{
    // Type, sample rate, channels, a reserved zero and the frame count, in the order parseHeader
    // reads them.
    out.i32 (sixteenBit ? 2 : 4);
    out.i32 (sound.sampleRate);
    out.i32 (sound.channels);
    out.i32 (0);
    out.i64 (sound.frames());

    // frames() drops a trailing partial frame, so five samples at two channels write four;
    // negative channels count as zero.
    const size_t count = (size_t) (sound.frames() * std::max (sound.channels, 0));
    for (size_t i = 0; i < count; ++i)
    {
        const float x = sound.samples[i];
        if (sixteenBit)
        {
            // Scaled by 32768 and clamped: 1.0 gives 32768, stored as 32767; -1.0 gives -32768;
            // 0.5 gives 16384.
            const long v = std::lround (x * 32768.0);
            const std::int16_t s = (std::int16_t) std::clamp (v, -32768L, 32767L);
            out.raw (&s, 2);
        }
        else
        {
            // The float's host bytes, four per sample.
            out.raw (&x, 4);
        }
    }
}
} // namespace

std::vector<std::uint8_t> buildKwo (const KwoInstrument& in, KwoLayout* layout)
{
    KwoLayout lay;
    Out out;

    // Four raw bytes from the array, with no terminating zero.
    out.raw (in.magic, 4);
    lay.version = out.pos();
    out.i32 (in.version);
    out.u8 (in.embedded ? 1 : 0);
    lay.name = out.pos();
    out.str (in.name);
    out.str (in.vendor);
    lay.settings = out.pos();
    out.record (in.settings);
    out.str (in.extraText);
    lay.skinImageLength = out.pos();
    out.i32 ((std::int32_t) in.skinImage.size());
    out.raw (in.skinImage.data(), in.skinImage.size());
    lay.skinXml = out.pos();
    out.str (in.skinXml);
    lay.stringCount = out.pos();
    out.i32 ((std::int32_t) in.strings.size());
    for (const auto& s : in.strings)
        out.str (s);

    // One width for every sound record of the file.
    const bool sixteenBit = in.settings.storedSample16Bit != 0;
    std::set<std::string> seen;

    lay.groupCount = out.pos();
    out.i32 ((std::int32_t) in.groups.size());
    for (const auto& group : in.groups)
    {
        KwoLayout::Group g;
        g.name = out.pos();
        out.str (group.name);
        g.record = out.pos();
        out.record (group.settings);
        g.regionCount = out.pos();
        out.i32 ((std::int32_t) group.regions.size());

        for (const auto& region : group.regions)
        {
            KwoLayout::Region r;
            r.path = out.pos();
            out.str (region.samplePath);
            // An empty path always carries a record; insert reports true only for a path's first
            // use. Files that are not embedded carry none, and soundRecord stays -1.
            if (in.embedded && (region.samplePath.empty() || seen.insert (region.samplePath).second))
            {
                r.soundRecord = out.pos();
                writeSound (out, region.sound, sixteenBit);
            }
            r.regionRecord = out.pos();
            out.record (region.settings);
            g.regions.push_back (r);
        }
        lay.groups.push_back (std::move (g));
    }

    // The total byte count of the file.
    lay.size = out.pos();
    if (layout != nullptr)
        *layout = std::move (lay);
    return std::move (out.bytes);
}

bool writeBytes (const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The stream is closed even after a short write; either failure gives false.
    return std::fclose (f) == 0 && ok;
}

bool writeKwo (const std::string& path, const KwoInstrument& instrument, KwoLayout* layout)
{
    return writeBytes (path, buildKwo (instrument, layout));
}

void putInt32 (std::vector<std::uint8_t>& bytes, std::int64_t offset, std::int32_t value)
{
    // The caller keeps offset + 4 within bytes.size(); no bounds are checked here.
    le::putI32 (bytes.data() + offset, value);
}

void putInt64 (std::vector<std::uint8_t>& bytes, std::int64_t offset, std::int64_t value)
{
    // The caller keeps offset + 8 within bytes.size().
    le::putI64 (bytes.data() + offset, value);
}
} // namespace testsupport
