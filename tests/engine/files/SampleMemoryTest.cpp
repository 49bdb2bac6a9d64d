// Sample memory of crafted instrument files: shared records, heads no longer
// than their samples, and loads that would need more memory than their files
// justify.
#include "files/KwoWriter.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "MemorySound.h"
#include "files/SampleMemory.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

using namespace testsupport;

namespace
{
// Regions named by one path share the first one's embedded record.
KwoInstrument sharedRecordInstrument (bool streaming, int regions, std::int64_t frames, int channels)
{
    KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedSample16Bit = 1;
    k.settings.storedStreamFrames = 131072;
    // Enough voices for the stacked regions of the notes played below: no steals,
    // whose order the millisecond clock decides.
    k.settings.storedVoiceCount = 32;
    KwoGroup group;
    for (int r = 0; r < regions; ++r)
    {
        KwoRegion region;
        region.samplePath = "shared.wav";
        // Few regions cover every key; many take one key each.
        region.settings = regions < 128 ? makeRegionSettings() : makeRegionSettings (r % 128, r % 128);
        if (r == 0)
        {
            region.sound.channels = channels;
            region.sound.samples.assign ((size_t) (frames * channels), 0.25f);
        }
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    return k;
}

std::vector<MRegion*> allRegions (const MInstrument& in)
{
    std::vector<MRegion*> all;
    for (auto* g : in.groups)
        all.insert (all.end(), g->regions.begin(), g->regions.end());
    return all;
}

const void* memoryOf (const MRegion* r)
{
    return r->memory16Bit ? (const void*) r->int16Memory.get() : (const void*) r->floatMemory.get();
}

// Plays a few notes below the root key (a note far above it plays a one-frame sample
// for a single output sample) for a while and tells whether all output was finite and
// something sounded. Rendered offline: a streaming voice waits for its refills rather
// than playing silence when the streaming thread is late (the blocks come faster than
// a host's would).
bool playsClean (MInstrument& in, bool& sounded)
{
    std::vector<float> l (256), r (256);
    float* channels[2] = { l.data(), r.data() };
    sounded = false;
    in.setRenderingOffline (true);
    for (int b = 0; b < 40; ++b)
    {
        if (b == 0)
            for (int n = 36; n < 50; n += 7)
                in.queueMidiEvent (0x90, 0, (std::uint8_t) n, 100, 0);
        in.renderInstrument (channels, 2, 256);
        for (int i = 0; i < 256; ++i)
        {
            if (! std::isfinite (l[(size_t) i]) || ! std::isfinite (r[(size_t) i]))
                return false;
            sounded = sounded || l[(size_t) i] != 0.0f;
        }
    }
    return true;
}
} // namespace

TEST (SampleMemory, RegionsOfOneRecordShareItsMemory)
{
    // The cases, scaled: streaming regions that reuse a one-frame record
    // took a full head each; memory-mode regions that reuse a long record took a
    // copy each.
    struct Case { bool streaming; int regions; std::int64_t frames; int channels; std::uint64_t frameBytes; };
    const Case cases[] = {
        { true, 1000, 1, 1, 2 },
        { false, 200, 200000, 2, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.streaming ? "streaming" : "memory");
        TempFolder folder;
        const std::string path = folder.file ("shared.kwo");
        ASSERT_TRUE (writeKwo (path, sharedRecordInstrument (c.streaming, c.regions, c.frames, c.channels)));

        MInstrument in;
        const std::uint64_t before = sampleMemoryBytesInUse();
        resetSampleMemoryPeak();
        ASSERT_TRUE (in.loadInstrumentFile (path));

        const auto regions = allRegions (in);
        ASSERT_EQ ((int) regions.size(), c.regions);
        for (auto* r : regions)
        {
            EXPECT_EQ (memoryOf (r), memoryOf (regions[0]));
            EXPECT_LE (r->memoryFrames, (std::uint64_t) c.frames);
        }
        // One copy of the sample, whatever the number of regions.
        EXPECT_LE (sampleMemoryPeakBytes() - before, (std::uint64_t) c.frames * c.frameBytes);

        bool sounded = false;
        EXPECT_TRUE (playsClean (in, sounded));
        EXPECT_TRUE (sounded);
    }
}

TEST (SampleMemory, StreamedHeadSoundsLikeTheBlockReadAndHoldsNoMoreThanTheSample)
{
    // The head as the voices read it (getFrame) against the region's block read
    // of the same frames, which unrolls the loop.
    struct Case { std::uint64_t start; std::int32_t loopMode; std::uint64_t loopStart, loopEnd; };
    const Case cases[] = {
        { 0, 0, 0, 999 },       // plain, sample longer than the head
        { 950, 0, 0, 999 },     // runs past the sample's end: silence behind it
        { 150, 2, 100, 200 },   // loop repeated many times within the head
        { 0, 2, 10, 13 },       // short loop
        { 500, 2, 100, 200 },   // start behind the loop end
        { 20, 2, 10, 900 },     // loop end beyond the head
        { 999, 2, 0, 1 },       // one-frame loop before the start
    };
    const int frames = 1000;
    const int headFrames = 256;
    for (bool sample16 : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << "start " << c.start << " loop " << c.loopStart << ".." << c.loopEnd << " 16 " << sample16);
            MInstrument in;
            in.settings.streaming = 1;
            in.settings.sample16Bit = sample16 ? 1 : 0;
            in.settings.streamFrames = headFrames;
            std::vector<std::int16_t> stereo ((size_t) frames * 2);
            for (int i = 0; i < frames; ++i)
            {
                stereo[(size_t) i * 2] = (std::int16_t) (i + 1);
                stereo[(size_t) i * 2 + 1] = (std::int16_t) -(i + 1);
            }
            MRegion region (&in, std::make_unique<MemorySound> (stereo, 2, 44100));
            ASSERT_TRUE (region.isValid());
            region.settings.start = c.start;
            region.settings.loopMode = c.loopMode;
            region.settings.loopStart = c.loopStart;
            region.settings.loopEnd = c.loopEnd;
            region.preloadHead();
            EXPECT_LE (region.memoryFrames, (std::uint64_t) frames);

            std::vector<float> f32 ((size_t) headFrames * 2, 7.0f);
            std::vector<std::int16_t> i16 ((size_t) headFrames * 2, 7);
            region.readBlock (c.start, sample16 ? (void*) i16.data() : (void*) f32.data());
            for (int i = 0; i < headFrames + 3; ++i)
            {
                const int k = std::min (i, headFrames - 1);
                const float wantL = sample16 ? (float) i16[(size_t) k * 2] / 32768.0f : f32[(size_t) k * 2];
                const float wantR = sample16 ? (float) i16[(size_t) k * 2 + 1] / 32768.0f : f32[(size_t) k * 2 + 1];
                float l = -9.0f, r = -9.0f;
                region.getFrame ((std::uint64_t) i, l, r);
                ASSERT_EQ (l, wantL) << "index " << i;
                ASSERT_EQ (r, wantR) << "index " << i;
            }
        }
}

TEST (SampleMemory, LoadBeyondWhatItsFilesJustifyFailsCleanly)
{
    // Streaming regions that share one long record but start at different
    // points each need a head of their own: 2,000 heads of 131,072 stereo float
    // frames would take 2 GiB from a file of a few megabytes.
    TempFolder folder;
    KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 1;
    k.settings.storedSample16Bit = 0;
    k.settings.storedStreamFrames = 131072;
    KwoGroup group;
    const std::int64_t frames = 400000;
    for (int r = 0; r < 2000; ++r)
    {
        KwoRegion region;
        region.samplePath = "long.wav";
        region.settings = makeRegionSettings (r % 128, r % 128);
        region.settings.start = (std::uint64_t) r * 100;
        if (r == 0)
        {
            region.sound.channels = 2;
            region.sound.samples.assign ((size_t) frames * 2, 0.1f);
        }
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    const std::string hostile = folder.file ("hostile.kwo");
    ASSERT_TRUE (writeKwo (hostile, k));

    MInstrument in;
    const std::uint64_t before = sampleMemoryBytesInUse();
    resetSampleMemoryPeak();
    EXPECT_FALSE (in.loadInstrumentFile (hostile));
    // The message names the limit the file passed.
    EXPECT_STREQ (in.getLoadError(), "The instrument needs more sample memory than the player allows: 64 MiB plus eight "
                                     "times the sample data that its files hold.");
    // Never beyond the budget: the allowance plus a multiple of the 3.2 MB record.
    const std::uint64_t recordBytes = (std::uint64_t) frames * 2 * 4;
    EXPECT_LE (sampleMemoryPeakBytes() - before,
               engine::sampleMemoryAllowanceBytes + engine::sampleMemoryBytesFactor * recordBytes);
    EXPECT_EQ (sampleMemoryBytesInUse(), before);   // everything it took is freed
    EXPECT_EQ (in.getNumGroups(), 0);
    EXPECT_EQ (in.instrumentFile, nullptr);

    // The same instance loads and plays a sound instrument afterwards.
    const std::string good = folder.file ("good.kwo");
    ASSERT_TRUE (writeKwo (good, sharedRecordInstrument (true, 3, 5000, 1)));
    ASSERT_TRUE (in.loadInstrumentFile (good));
    EXPECT_STREQ (in.getLoadError(), "");
    bool sounded = false;
    EXPECT_TRUE (playsClean (in, sounded));
    EXPECT_TRUE (sounded);
}

TEST (SampleMemory, WaveFilesJustifyTheirOwnData)
{
    // Memory-mode regions over separate 8-bit WAVE files: four times their data
    // as floats, within budget; regions naming the same file share its memory.
    TempFolder folder;
    WavDescription wav;
    wav.bits = 8;
    wav.channels = 1;
    wav.samples.assign (300000, 40);
    ASSERT_TRUE (writeWav (folder.file ("a.wav"), wav));

    KwoInstrument k;
    k.embedded = false;
    k.settings.storedStreaming = 0;
    k.settings.storedSample16Bit = 0;
    KwoGroup group;
    for (int r = 0; r < 50; ++r)
    {
        KwoRegion region;
        region.samplePath = "a.wav";
        region.settings = makeRegionSettings (r, r);
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    ASSERT_TRUE (writeKwo (folder.file ("wav.kwo"), k));

    MInstrument in;
    const std::uint64_t before = sampleMemoryBytesInUse();
    resetSampleMemoryPeak();
    ASSERT_TRUE (in.loadInstrumentFile (folder.file ("wav.kwo")));
    const auto regions = allRegions (in);
    ASSERT_EQ (regions.size(), 50u);
    for (auto* r : regions)
        EXPECT_EQ (memoryOf (r), memoryOf (regions[0]));
    EXPECT_LE (sampleMemoryPeakBytes() - before, 300000u * sizeof (float));
}

namespace
{
// A folder with one WAVE file, big.wav, and as many ways of naming it from an
// instrument in the same folder as `count`: the plain name, runs of "./" and
// ".//", the way out of the folder and back in, the absolute path with one and with two
// leading separators, and, where the file system makes them, a symbolic link
// and a hard link beside it.
struct OneFileManyNames
{
    TempFolder folder;
    std::vector<std::string> names;

    OneFileManyNames (const WavDescription& wav, int count)
    {
        namespace fs = std::filesystem;
        const std::string big = folder.file ("big.wav");
        if (! writeWav (big, wav))
            return;
        std::error_code error;
        fs::create_symlink ("big.wav", fs::path (folder.file ("link.wav")), error);
        if (! error)
            names.push_back ("link.wav");
        error.clear();
        fs::create_hard_link (fs::path (big), fs::path (folder.file ("hard.wav")), error);
        if (! error)
            names.push_back ("hard.wav");
        names.push_back ("../" + fs::path (folder.path()).filename().string() + "/big.wav");
        names.push_back (big);
        if (big[0] == '/')
            names.push_back ("/" + big);
        // Then "./" and ".//" in every order, shortest first: short enough for
        // any system's path limit.
        names.push_back ("big.wav");
        for (int steps = 1; (int) names.size() < count; ++steps)
            for (int pattern = 0; pattern < (1 << steps) && (int) names.size() < count; ++pattern)
            {
                std::string name;
                for (int i = 0; i < steps; ++i)
                    name += (pattern >> i) & 1 ? ".//" : "./";
                names.push_back (name + "big.wav");
            }
    }
};

KwoInstrument manyNamesInstrument (const std::vector<std::string>& names, bool streaming)
{
    KwoInstrument k;
    k.embedded = false;
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedSample16Bit = 1;
    k.settings.storedStreamFrames = 131072;
    KwoGroup group;
    for (size_t r = 0; r < names.size(); ++r)
    {
        KwoRegion region;
        region.samplePath = names[r];
        region.settings = makeRegionSettings ((int) r % 128, (int) r % 128);
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    return k;
}
} // namespace

TEST (SampleMemory, OneWaveFileUnderManyNamesIsHeldOnce)
{
    // Every spelling of the path and every link leads to the same file, so every
    // region shares one copy of it, in memory mode and as a streamed head.
    const int frames = 50000;
    WavDescription wav;
    wav.channels = 2;
    wav.samples.assign ((size_t) frames * 2, 1000);
    OneFileManyNames files (wav, 300);
    ASSERT_EQ (files.names.size(), 300u);

    for (const bool streaming : { false, true })
    {
        SCOPED_TRACE (streaming ? "streaming" : "memory");
        const std::string path = files.folder.file (streaming ? "stream.kwo" : "memory.kwo");
        ASSERT_TRUE (writeKwo (path, manyNamesInstrument (files.names, streaming)));

        MInstrument in;
        const std::uint64_t before = sampleMemoryBytesInUse();
        resetSampleMemoryPeak();
        ASSERT_TRUE (in.loadInstrumentFile (path)) << in.getLoadError();
        const auto regions = allRegions (in);
        ASSERT_EQ (regions.size(), files.names.size());
        for (size_t r = 0; r < regions.size(); ++r)
            EXPECT_EQ (memoryOf (regions[r]), memoryOf (regions[0])) << files.names[r];
        // One copy: the whole sample, which is shorter than a head.
        EXPECT_LE (sampleMemoryPeakBytes() - before, (std::uint64_t) frames * 2 * sizeof (std::int16_t));

        bool sounded = false;
        EXPECT_TRUE (playsClean (in, sounded));
        EXPECT_TRUE (sounded);
    }
}

TEST (SampleMemory, ManyNamesOfOneWaveFileJustifyItsDataOnce)
{
    // Streamed regions of one WAVE file that start at different points need a
    // head each. Named one way, 200 such heads are more than the file justifies
    // and the load fails; naming the file 200 ways must not buy 200 times the
    // budget.
    const int starts = 200;
    const int frames = 131072 + starts * 100;
    WavDescription wav;
    wav.channels = 2;
    wav.samples.assign ((size_t) frames * 2, 1000);
    OneFileManyNames files (wav, starts);
    ASSERT_EQ (files.names.size(), (size_t) starts);
    const std::uint64_t fileData = (std::uint64_t) frames * 2 * sizeof (std::int16_t);

    const std::vector<std::string> oneName ((size_t) starts, "big.wav");
    const std::vector<std::string>* namings[] = { &oneName, &files.names };
    for (const auto* names : namings)
    {
        SCOPED_TRACE (names == &oneName ? "one name" : "many names");
        KwoInstrument k = manyNamesInstrument (*names, true);
        for (int r = 0; r < starts; ++r)
            k.groups[0].regions[(size_t) r].settings.start = (std::uint64_t) r * 100;
        const std::string path = files.folder.file ("heads.kwo");
        ASSERT_TRUE (writeKwo (path, k));

        MInstrument in;
        const std::uint64_t before = sampleMemoryBytesInUse();
        resetSampleMemoryPeak();
        EXPECT_FALSE (in.loadInstrumentFile (path));
        EXPECT_STRNE (in.getLoadError(), "");
        EXPECT_LE (sampleMemoryPeakBytes() - before, engine::sampleMemoryAllowanceBytes + engine::sampleMemoryBytesFactor * fileData);
        EXPECT_EQ (sampleMemoryBytesInUse(), before);
    }
}

namespace
{
// A sound that delivers only its first `delivered` frames and leaves junk in
// the rest of the caller's buffer (a reader that stops early).
class ShortReadSound : public MemorySound
{
public:
    ShortReadSound (std::vector<std::int16_t> s, int channels, std::uint64_t deliveredFrames)
        : MemorySound (std::move (s), channels, 44100), delivered (deliveredFrames) {}

    std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t count) override
    {
        return shortRead (out, count, (std::int16_t) 0x5555, [this] (std::uint64_t count2, std::int16_t* o) { return MemorySound::readFramesInt16 (o, count2); });
    }
    std::uint64_t readFramesFloat (float* out, std::uint64_t count) override
    {
        return shortRead (out, count, 7.0f, [this] (std::uint64_t count2, float* o) { return MemorySound::readFramesFloat (o, count2); });
    }

private:
    template <typename T, typename Read>
    std::uint64_t shortRead (T* out, std::uint64_t count, T junk, Read read)
    {
        const std::uint64_t n = std::min (count, delivered);
        const std::uint64_t got = read (n, out);
        for (std::uint64_t i = got * (std::uint64_t) getNumChannels(); i < count * (std::uint64_t) getNumChannels(); ++i)
            out[i] = junk;
        return got;
    }

    std::uint64_t delivered;
};
} // namespace

// Fresh sample memory is not cleared before its read: frames the read does
// not deliver must still be silence, for whole samples and streamed heads, in
// both memory kinds.
TEST (SampleMemory, FramesAShortReadDidNotDeliverAreSilence)
{
    for (const bool streaming : { false, true })
        for (const bool sample16 : { true, false })
        {
            SCOPED_TRACE (std::string (streaming ? "head" : "whole") + (sample16 ? " int16" : " float"));
            MInstrument instrument;
            instrument.settings.streaming = streaming ? 1 : 0;
            instrument.settings.sample16Bit = sample16 ? 1 : 0;
            instrument.settings.streamFrames = 1000;
            std::vector<std::int16_t> samples (2 * 1500, 1000);
            MRegion region (&instrument, std::make_unique<ShortReadSound> (samples, 2, 600));
            ASSERT_TRUE (region.isValid());
            ASSERT_EQ (region.memoryFrames, streaming ? 1000u : 1500u);

            float l = 0.0f, r = 0.0f;
            region.getFrame (599, l, r);
            EXPECT_EQ (l, 1000.0f / 32768.0f);
            for (const std::uint64_t frame : { 600u, 601u, 999u })
            {
                region.getFrame (frame, l, r);
                EXPECT_EQ (l, 0.0f) << frame;
                EXPECT_EQ (r, 0.0f) << frame;
            }
        }
}
