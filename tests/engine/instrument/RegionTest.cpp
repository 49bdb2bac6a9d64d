/*
 * Tests how MRegion opens a sound, sets its loop points and envelope coefficients together with
 * its group, reads frames and streamed blocks, keeps its points in range, and stops voices when it
 * is deleted. Each test builds a RegionRig first, so the instrument's streaming, 16-bit memory and
 * head length settings are in place before any region is built from that instrument. Sounds come
 * from WAV files written to a temporary folder, or from an in-memory ramp whose frame values give
 * their own positions, so a read result shows exactly which frame was taken.
 */
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "MemorySound.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using testsupport::MemorySound;

namespace
{
// Mono ramp: frame i holds the value i (mod 32768).
std::unique_ptr<MemorySound> rampSound (int frames, std::int32_t rate = 44100)
{
    // One int16 channel, one value per frame. Frame 150 holds 150, so a wrong read offset shows up
    // at once. Zero frames gives an empty sound, which the opening test expects to be refused.
    std::vector<std::int16_t> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = (std::int16_t) (i % 32768);
    return std::make_unique<MemorySound> (std::move (s), 1, rate);
}

struct RegionRig
{
    // streamFrames is the length of the streamed head. FrameAccess relies on this: with 100
    // frames, an index past the head reads frame 99.
    explicit RegionRig (bool streaming, bool sample16 = true, int streamFrames = 44100)
    {
        instrument.settings.streaming = streaming ? 1 : 0;
        instrument.settings.sample16Bit = sample16 ? 1 : 0;
        instrument.settings.streamFrames = streamFrames;
    }
    MInstrument instrument;
};
} // namespace

// A sampler chunk sets the root key and the loop. Its loop selects loop mode 2, and the test also
// expects a 100 ms release. The end is the last frame: 8000 frames give 7999. Without a chunk the
// loop covers the whole sound and the root key is 0.
TEST (Region, WaveFileDefaultsFollowSamplerChunk)
{
    testsupport::TempFolder folder;
    testsupport::WavDescription looped;
    looped.channels = 1;
    looped.samples.assign (8000, 100);
    looped.writeSampler = true;
    looped.rootKey = 64;
    looped.loops.push_back ({ 1000, 5000 });
    ASSERT_TRUE (testsupport::writeWav (folder.file ("loop.wav"), looped));

    testsupport::WavDescription plain;
    // No channel count is set here, and the region is expected not to be mono, so the description
    // defaults to two channels. 600 values make 300 frames, which gives the loop end of 299.
    plain.samples.assign (2 * 300, -5);
    ASSERT_TRUE (testsupport::writeWav (folder.file ("plain.wav"), plain));

    RegionRig setup (false);
    MRegion a (&setup.instrument, folder.file ("loop.wav"), nullptr, 0);
    ASSERT_TRUE (a.isValid());
    EXPECT_EQ (a.settings.loopMode, 2);
    EXPECT_EQ (a.settings.loopStart, 1000u);
    EXPECT_EQ (a.settings.loopEnd, 5000u);
    EXPECT_EQ (a.settings.end, 7999u);
    EXPECT_EQ (a.settings.rootKey, 64);
    EXPECT_FLOAT_EQ (a.settings.release, 100.0f);
    EXPECT_TRUE (a.mono);
    EXPECT_EQ (a.memoryFrames, 8000u);

    MRegion b (&setup.instrument, folder.file ("plain.wav"), nullptr, 0);
    ASSERT_TRUE (b.isValid());
    EXPECT_EQ (b.settings.loopMode, 0);
    EXPECT_EQ (b.settings.loopStart, 0u);
    EXPECT_EQ (b.settings.loopEnd, 299u);
    EXPECT_EQ (b.settings.rootKey, 0);
    EXPECT_FALSE (b.mono);

    // A missing file leaves the region invalid and holding no memory.
    MRegion missing (&setup.instrument, folder.file ("none.wav"), nullptr, 0);
    EXPECT_FALSE (missing.isValid());
    EXPECT_EQ (missing.memoryFrames, 0u);
}

// A zero, negative or huge rate, or a sound with zero frames, must leave the region invalid, with
// memoryFrames at 0.
TEST (Region, SoundsThatCannotPlayDoNotOpen)
{
    RegionRig setup (false);
    struct Case { std::int32_t rate; int frames; bool opens; };
    for (const Case c : { Case { 0, 10, false }, Case { -44100, 10, false }, Case { 2000000000, 10, false },
                          Case { 44100, 0, false }, Case { 44100, 10, true } })
    {
        MRegion region (&setup.instrument, rampSound (c.frames, c.rate));
        EXPECT_EQ (region.isValid(), c.opens) << c.rate << " Hz, " << c.frames << " frames";
        if (! c.opens)
            EXPECT_EQ (region.memoryFrames, 0u);
    }
}

TEST (Region, Coefficients)
{
    RegionRig setup (false);
    MGroup* group = setup.instrument.getGroup (0);
    // The region is added to a group because its coefficients also read group settings:
    // sustainScale, pan and volume.
    auto* region = new MRegion (&setup.instrument, rampSound (100));
    ASSERT_TRUE (group->addRegion (region));
    auto& r = region->settings;

    r.attack = 0.0f;
    r.sustain = -6.0f;
    r.decay = 0.0f;
    r.release = 0.0f;
    region->updateCoefficients();
    EXPECT_EQ (region->attackCoefficient, 1.0f);
    // This is a one-pole coefficient with a time constant of 44.1 samples, which is 1 ms at 44100
    // Hz. A 10 ms attack uses 441 samples in the same formula, and an attack of 0 gives a
    // coefficient of 1, an instant rise.
    const float oneMs = 1.0f - std::exp (-1.0f / 44.1f);
    EXPECT_FLOAT_EQ (region->decayCoefficient, oneMs);     // decay 0 with sustain below 0 dB: 1 ms
    EXPECT_FLOAT_EQ (region->releaseCoefficient, oneMs);   // release 0: 1 ms

    r.loopMode = 1;
    region->updateCoefficients();
    EXPECT_EQ (region->releaseCoefficient, 0.0f);          // one-shot keeps a release of 0

    r.attack = 10.0f;
    region->updateCoefficients();
    EXPECT_FLOAT_EQ (region->attackCoefficient, 1.0f - std::exp (-1.0f / 441.0f));

    r.sustain = -10.0f;
    group->settings.sustainScale = 2.0f;
    region->updateCoefficients();
    EXPECT_FLOAT_EQ (region->sustainGain, 1.0f);           // -10 + 30 is limited to 0 dB

    // The region and group pans act together. 0.7 with 0.5 must give a hard right, left 0 and
    // right 1. Then -0.5 with -1 must give a hard left.
    r.pan = 0.7f;
    group->settings.pan = 0.5f;
    region->updateCoefficients();
    EXPECT_EQ (region->panLeft, 0.0f);
    EXPECT_EQ (region->panRight, 1.0f);
    group->settings.pan = -1.0f;
    r.pan = -0.5f;
    region->updateCoefficients();
    EXPECT_EQ (region->panLeft, 1.0f);
    EXPECT_EQ (region->panRight, 0.0f);

    // -6 dB is 10^(-6/20), about 0.501187. With the group at -30 dB on top, the test expects a
    // gain of exactly 0.
    r.volume = -6.0f;
    group->settings.volume = 0.0f;
    region->updateCoefficients();
    EXPECT_NEAR (region->volumeGain, 0.501187f, 1e-5f);
    group->settings.volume = -30.0f;
    region->updateCoefficients();
    EXPECT_EQ (region->volumeGain, 0.0f);
}

// The streamed head is 44100 frames long. Reading from 150 gives frames 150..199, then 440 passes
// of the loop 100..199, then 100..149: 50 + 44000 + 50 = 44100 frames. The returned 150 is the
// sound position that follows the last frame written.
TEST (Region, BlockReadUnrollsTheLoop)
{
    RegionRig setup (true, true, 44100);
    MRegion region (&setup.instrument, rampSound (1000));
    ASSERT_TRUE (region.isValid());
    auto& r = region.settings;
    r.loopMode = 2;
    r.loopStart = 100;
    r.loopEnd = 200;

    const int n = 44100;
    std::vector<std::int16_t> buffer ((size_t) n + 16, -1);
    EXPECT_EQ (region.readBlock (150, buffer.data()), 150u);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (buffer[(size_t) i], 150 + i);
    for (int p = 0; p < 440; ++p)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (buffer[(size_t) (50 + p * 100 + i)], 100 + i) << p;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (buffer[(size_t) (44050 + i)], 100 + i);
    for (int i = n; i < n + 16; ++i)
        ASSERT_EQ (buffer[(size_t) i], -1);   // nothing beyond the block

    // A block that ends before the loop end reads straight on.
    RegionRig small (true, false, 50);
    MRegion straight (&small.instrument, rampSound (1000));
    straight.settings.loopMode = 2;
    straight.settings.loopStart = 100;
    straight.settings.loopEnd = 200;
    std::vector<float> floats (50 + 4, -1.0f);
    EXPECT_EQ (straight.readBlock (20, floats.data()), 70u);
    EXPECT_EQ (floats[0], 20.0f / 32768.0f);
    EXPECT_EQ (floats[49], 69.0f / 32768.0f);
    EXPECT_EQ (floats[50], -1.0f);
}

// Start 500 lies past the loop 99..100. Every frame read is 99, and the next position returned is
// 99. Raising loopStart to 100 leaves no loop, so the read runs straight from 90 to 153 and
// returns 154.
TEST (Region, BlockReadStaysInItsBufferForAnyPoints)
{
    // Start behind the loop end (a record the clamp lets through) and an
    // empty loop: the block holds exactly headFrames frames.
    RegionRig setup (true, true, 64);
    MRegion region (&setup.instrument, rampSound (1000));
    auto& r = region.settings;
    r.loopMode = 2;
    r.loopStart = 99;
    r.loopEnd = 100;
    r.start = 500;
    std::vector<std::int16_t> buffer (64 + 8, -1);
    const std::uint64_t next = region.readBlock (500, buffer.data());
    EXPECT_EQ (next, 99u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (buffer[(size_t) i], 99);
    for (int i = 64; i < 72; ++i)
        EXPECT_EQ (buffer[(size_t) i], -1);

    r.loopStart = 100;   // empty loop: no loop
    std::fill (buffer.begin(), buffer.end(), -1);
    EXPECT_EQ (region.readBlock (90, buffer.data()), 154u);
    EXPECT_EQ (buffer[63], 153);
    EXPECT_EQ (buffer[64], -1);
}

// With 1000 frames the table shows the clamp rules. The end runs from 1 to 999. The start is at
// most end - 1. The loop end runs from 1 to end. The loop start is first raised to the start, then
// held at most at loop end - 1. For example, in {10, 5, 0, 3}: start 10 becomes 4, and loop start
// 0 is raised to 4 and then capped at 2.
TEST (Region, ClampPoints)
{
    struct Case
    {
        std::uint64_t start, end, loopStart, loopEnd;
        std::uint64_t wantStart, wantEnd, wantLoopStart, wantLoopEnd;
    };
    const Case cases[] = {
        { 0, 0, 0, 0, 0, 1, 0, 1 },                   // end 0 becomes 1
        { 0, 50, 10, 80, 0, 50, 10, 50 },              // loop end beyond end
        { 5000, 9000, 0, 0, 998, 999, 0, 1 },          // points past the sound; the loop stays before start
        { 10, 5, 0, 3, 4, 5, 2, 3 },                   // start after end; loop end below start
        { 20, 60, 5, 40, 20, 60, 20, 40 },             // loop start before start
    };
    RegionRig setup (false);
    for (const auto& c : cases)
    {
        MRegion region (&setup.instrument, rampSound (1000));
        auto& r = region.settings;
        r.start = c.start;
        r.end = c.end;
        r.loopStart = c.loopStart;
        r.loopEnd = c.loopEnd;
        region.clampPoints();
        EXPECT_EQ (r.start, c.wantStart);
        EXPECT_EQ (r.end, c.wantEnd);
        EXPECT_EQ (r.loopStart, c.wantLoopStart);
        EXPECT_EQ (r.loopEnd, c.wantLoopEnd);
    }
}

// In streaming mode, clampPoints reloads the head from the new start. Frame 0 of the head then
// holds sample 300.
TEST (Region, ClampReloadsTheStreamedHead)
{
    RegionRig setup (true, true, 32);
    MRegion region (&setup.instrument, rampSound (1000));
    float l, r;
    region.getFrame (0, l, r);
    EXPECT_EQ (l, 0.0f);
    region.settings.start = 300;
    region.clampPoints();
    region.getFrame (0, l, r);
    EXPECT_EQ (l, 300.0f / 32768.0f);
}

// A mono region returns the same value on both sides. For whole-sample memory, an index far past
// the end reads the last frame.
TEST (Region, FrameAccess)
{
    // Streamed: indexes past the head read its last frame.
    RegionRig streamed (true, true, 100);
    MRegion head (&streamed.instrument, rampSound (1000));
    float l = -1, r = -1;
    head.getFrame (110, l, r);
    EXPECT_EQ (l, 99.0f / 32768.0f);
    EXPECT_EQ (r, l);

    // Whole sample, stereo, float memory.
    RegionRig whole (false, false);
    MRegion stereo (&whole.instrument, std::make_unique<MemorySound> (std::vector<std::int16_t> { 1, -1, 2, -2, 3, -3 }, 2, 44100));
    ASSERT_FALSE (stereo.mono);
    stereo.getFrame (1, l, r);
    EXPECT_EQ (l, 2.0f / 32768.0f);
    EXPECT_EQ (r, -2.0f / 32768.0f);
    stereo.getFrame (1ull << 40, l, r);
    EXPECT_EQ (l, 3.0f / 32768.0f);
    EXPECT_EQ (r, -3.0f / 32768.0f);
}

// Voices come from createVoices. Voice b is stolen, so its start on `first` returns false and is
// held back. Deleting `first` must stop a, which plays it, and also drop b's held start.
TEST (Region, DestructionSilencesEveryVoice)
{
    RegionRig setup (false);
    setup.instrument.createVoices();
    auto* first = new MRegion (&setup.instrument, rampSound (1000));
    auto* second = new MRegion (&setup.instrument, rampSound (1000));
    MVoice& a = *setup.instrument.getVoice (0);
    MVoice& b = *setup.instrument.getVoice (1);

    ASSERT_TRUE (a.start (first, 60, 100, 0));
    ASSERT_TRUE (b.start (second, 60, 100, 0));
    b.steal();
    EXPECT_FALSE (b.start (first, 62, 100, 0));   // b waits to start `first`

    delete first;
    EXPECT_FALSE (a.isPlaying());
    EXPECT_FALSE (b.isPlaying());   // its waiting note on the deleted region did not start

    ASSERT_TRUE (a.start (second, 60, 100, 0));
    delete second;
    EXPECT_FALSE (a.isPlaying());
}
