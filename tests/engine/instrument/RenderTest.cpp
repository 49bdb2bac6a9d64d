/*
 * Checks MInstrument's block render against renderBySample, a plain loop that does each per-sample
 * step in order. Those steps are: event dispatch, parameter publishing, bend and gain slew, LFO,
 * the mix of each voice into its output pair, filter and effects on pair 0, and hard clip on every
 * pair. Two instruments or harnesses are set up the same way and fed the same seeded event script.
 * Each block is rendered both ways and the channels are compared bit for bit with memcmp, together
 * with the bend and gain state carried into the next block. Further tests fix routing, suspension,
 * clipping, slew steps, the pan law, cutoff mapping and filter stability. The last one checks that
 * skipping silent work leaves every output bit unchanged.
 */
#include "MidiHarness.h"
#include "MemorySound.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace midiharness;

namespace
{
// The render as a straight sample-by-sample loop: the reference for the block render.
void renderBySample (MInstrument& in, float* const* channels, int numChannels, int numSamples)
{
    // Voices are added into the channels, and host buffers can hold anything, so every channel is
    // zeroed first.
    for (int c = 0; c < numChannels; ++c)
        std::memset (channels[c], 0, sizeof (float) * (size_t) numSamples);
    // Returning here leaves every piece of state alone, the LFO phase included, as
    // SilentWhileSuspended expects.
    if (in.isSuspended() || numSamples < 1)
        return;
    const int pairs = numChannels / 2;

    for (int i = 0; i < numSamples; ++i)
    {
        // The second argument is true only on the block's last sample. queueScript makes offsets
        // from -5 to samples + 14, so both renders must handle events outside the block the same
        // way.
        in.dispatchMidiEvents (i, i == numSamples - 1);
        in.applyPublishedParameters();

        // The bend moves by a fixed 0.01 per sample and snaps to the goal once it is within 0.01.
        // From 1.0 to 1.122462, twelve steps reach 1.12 and the 13th sample snaps. bendMoving
        // turns false only on the next sample, when the ratio already equals the goal.
        const float bendGoal = in.bendTarget.load();
        in.bendMoving = true;
        if (in.bendRatio == bendGoal)
            in.bendMoving = false;
        else if (std::fabs (in.bendRatio - bendGoal) < 0.01f)
            in.bendRatio = bendGoal;
        else
            in.bendRatio = in.bendRatio < bendGoal ? in.bendRatio + 0.01f : in.bendRatio - 0.01f;

        // The master gain slews the same way, but it has no moving flag.
        const float gainGoal = in.masterGainTarget.load();
        if (std::fabs (in.masterGain - gainGoal) < 0.01f)
            in.masterGain = gainGoal;
        else
            in.masterGain = in.masterGain < gainGoal ? in.masterGain + 0.01f : in.masterGain - 0.01f;

        // The LFO advances on every sample. Destination 2 replaces the slewed gain: with depth 0
        // it is |0 + 0.5| = 0.5, whatever the volume. Destination 3 writes the pan into the
        // settings, where it stays after the destination changes.
        in.lfo.value = in.lfo.nextValue();
        if (in.settings.lfoDestination == 2)
            in.masterGain = std::fabs (in.lfo.value * in.settings.lfoDepth * 0.5f + 0.5f);
        else if (in.settings.lfoDestination == 3)
        {
            in.settings.pan = in.lfo.value * in.settings.lfoDepth;
            MInstrument::panGains (in.settings.pan, in.panLeft, in.panRight);
        }

        for (MVoice* voice : in.voiceArray)
        {
            float left = 0.0f, right = 0.0f;
            // Each voice renders even when there are fewer than two channels, so it keeps running.
            // Only the mix is skipped, and a voice that returns false adds nothing.
            if (! voice->render (left, right) || pairs < 1)
                continue;
            int p = voice->getRegion()->group->settings.outputPair;
            // A pair that is negative, or whose right channel lies past numChannels, falls back to
            // pair 0. With 8 channels, pair 3 writes 6 and 7, but pair 4 would need channel 9, so
            // it goes to 0 and 1.
            const int c = (p >= 0 && 2 * p + 1 < numChannels) ? 2 * p : 0;
            // The instrument's master gain and pan gains apply to every pair, not just pair 0.
            channels[c][i] += left * in.masterGain * in.panLeft;
            channels[c + 1][i] += right * in.masterGain * in.panRight;
        }

        for (int p = 0; p < pairs; ++p)
        {
            float l = channels[2 * p][i], r = channels[2 * p + 1][i];
            // Only pair 0 passes through the filter and the effect rack. Every pair goes through
            // the hard clip, and the result is written back in place.
            if (p == 0 && in.settings.filterType > 0)
            {
                l = in.filterLeft.process (l);
                r = in.filterRight.process (r);
            }
            if (p == 0)
                in.effectRack.process (l, r);
            if (in.settings.hardClip != 0)
            {
                l = l > 1.0f ? 1.0f : (l < -1.0f ? -1.0f : l);
                r = r > 1.0f ? 1.0f : (r < -1.0f ? -1.0f : r);
            }
            channels[2 * p][i] = l;
            channels[2 * p + 1][i] = r;
        }
    }
}

// Two groups on pairs 0 and 3 (and a third on pair 15) with regions over every key.
void setUpScene (Harness& h)
{
    // Group a keeps pair 0 and takes keys 0..63. Group b goes to pair 3 from key 64, and group c
    // to pair 15 from key 100. With fewer than 32 channels, pair 15 falls back to pair 0, and so
    // does pair 3 when there are under 8. Each slot gets its own length and release, so voices end
    // on different samples.
    MInstrument& in = h.instrument;
    MGroup* a = in.getGroup (0);
    h.addRegion (a, 0, 63);
    MGroup* b = in.addGroup ("b");
    b->settings.outputPair = 3;
    b->settings.keyLow = 64;
    in.activateGroup (b);
    h.addRegion (b, 64, 127);
    MGroup* c = in.addGroup ("c");
    c->settings.outputPair = 15;
    c->settings.keyLow = 100;
    in.activateGroup (c);
    h.addRegion (c, 100, 127);
    for (int slot = 0; slot < in.getNumVoices(); ++slot)
    {
        h.voice (slot).length = 150 + 37 * slot;
        h.voice (slot).releaseSamples = 20 + slot;
    }
}

// The same events for both instruments, spread over a block of `samples`.
void queueScript (MInstrument& in, int block, int samples)
{
    // The seed depends only on the block number. The two calls for one block therefore draw the
    // same sequence and queue identical events for both instruments.
    std::mt19937 rng ((unsigned) block * 7919u + 3u);
    const int count = 1 + (int) (rng() % 6);
    for (int e = 0; e < count; ++e)
    {
        // Offsets run from -5 to samples + 14, so some events fall before the block and some after
        // it.
        const int offset = (int) (rng() % (unsigned) (samples + 20)) - 5;
        const int note = 40 + (int) (rng() % 88);
        // Three of nine draws are note-ons. The rest are a note-off, a pitch bend, controllers 7,
        // 10 and 74 with random values, and controller 64 at 0 or 127.
        switch (rng() % 9)
        {
            case 0: case 1: case 2: in.queueMidiEvent (0x90, 0, (std::uint8_t) note, (std::uint8_t) (1 + rng() % 127), offset); break;
            case 3: in.queueMidiEvent (0x80, 0, (std::uint8_t) note, 0, offset); break;
            case 4: in.queueMidiEvent (0xE0, 0, (std::uint8_t) (rng() % 128), (std::uint8_t) (rng() % 128), offset); break;
            case 5: in.queueMidiEvent (0xB0, 0, 7, (std::uint8_t) (rng() % 128), offset); break;
            case 6: in.queueMidiEvent (0xB0, 0, 10, (std::uint8_t) (rng() % 128), offset); break;
            case 7: in.queueMidiEvent (0xB0, 0, 74, (std::uint8_t) (rng() % 128), offset); break;
            default: in.queueMidiEvent (0xB0, 0, 64, (std::uint8_t) (rng() % 2 ? 127 : 0), offset); break;
        }
    }
}

struct Buffers
{
    // Each channel is its own vector, and pointers holds their data in the float* const* form
    // renderInstrument takes. The vectors are never resized, so the pointers stay valid.
    Buffers (int channels, int samples) : data ((size_t) channels, std::vector<float> ((size_t) samples))
    {
        for (auto& c : data)
            pointers.push_back (c.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};
} // namespace

TEST (Render, BlockRenderEqualsSampleBySampleRender)
{
    // Channel counts of 2, 5 and 8 exercise the pair fallback and an odd channel left over. The
    // configs also vary the LFO destination and depth, filter type, hard clip and voice mode.
    struct Config { int channels; int destination; float depth; int filterType; int hardClip; int voiceMode; };
    const Config configs[] = {
        { 32, 1, 0.5f, 1, 1, 0 },
        { 32, 2, 0.7f, 2, 1, 0 },
        { 32, 3, 1.0f, 5, 0, 0 },
        {  2, 0, 0.0f, 1, 1, 1 },
        {  5, 1, 0.3f, 9, 1, 2 },
        {  8, 3, 0.4f, 0, 1, 0 },
    };
    // The sizes include 1, 2 and odd lengths, so events and slews cross block edges at many
    // places.
    const int sizes[] = { 1, 7, 64, 300, 512, 33, 2, 129 };

    for (const auto& cfg : configs)
    {
        Harness block (6), oracle (6);
        // Both harnesses get the same scene and settings. Any difference in output then comes from
        // the render path alone.
        for (Harness* h : { &block, &oracle })
        {
            setUpScene (*h);
            MInstrument& in = h->instrument;
            in.settings.lfoDestination = cfg.destination;
            in.settings.lfoDepth = cfg.depth;
            in.settings.lfoRate = 7.5f;
            in.settings.lfoShape = 1;
            in.settings.filterType = cfg.filterType;
            in.settings.filterCutoff = 0.3f;
            in.settings.hardClip = cfg.hardClip;
            in.settings.voiceMode = cfg.voiceMode;
            in.settings.modulationSource = 0;
            in.updateParameters();
        }

        for (int b = 0; b < 40; ++b)
        {
            const int samples = sizes[b % 8];
            // The clock is set once per block, before either render, so both instruments read the
            // same time.
            clockValue() = 100.0 * b;
            queueScript (block.instrument, b, samples);
            queueScript (oracle.instrument, b, samples);
            Buffers x (cfg.channels, samples), y (cfg.channels, samples);
            block.instrument.renderInstrument (x.pointers.data(), cfg.channels, samples);
            renderBySample (oracle.instrument, y.pointers.data(), cfg.channels, samples);
            for (int c = 0; c < cfg.channels; ++c)
                ASSERT_EQ (0, std::memcmp (x.data[(size_t) c].data(), y.data[(size_t) c].data(), sizeof (float) * (size_t) samples))
                    << "channels " << cfg.channels << " destination " << cfg.destination << " block " << b << " channel " << c;
            // Bend and gain carry over between blocks, so they must match as well as the samples.
            ASSERT_EQ (block.instrument.bendRatio, oracle.instrument.bendRatio);
            ASSERT_EQ (block.instrument.masterGain, oracle.instrument.masterGain);
        }
        // This makes sure the script really started notes, so matching output is not just silence
        // on both sides.
        EXPECT_GT (block.starts.size(), 20u);
    }
}

TEST (Render, BlockRenderWithRealVoicesEqualsSampleBySampleRender)
{
    // Real voices over in-memory sines: looping, one-shot and short regions in groups
    // on pairs 0, 2 and 9, with bend, LFO on pitch, glide, steals (6 voices) and the filter.
    // Scene 1: more voices (12) decaying to a sustain level and releasing side by side,
    // polyphonic, with vibrato; scene 2: a legato glide under vibrato.
    int scene = 0;
    // Builds one instrument. Scene 1 uses 12 voices and scene 2 is legato; the rest is the same
    // for block and oracle. sample16 picks int16 or float region memory.
    auto makeInstrument = [&scene] (MInstrument& in, int sample16) {
        in.clockSource = testClock;
        in.random.setSeed (5);
        in.settings.streaming = 0;
        in.settings.sample16Bit = sample16;
        in.settings.voiceCount = scene == 1 ? 12 : 6;
        in.settings.voiceMode = scene == 2 ? voiceModeLegato : voiceModePoly;
        in.createVoices();
        in.settings.lfoDestination = 1;
        in.settings.lfoDepth = 0.8f;
        in.settings.lfoRate = 5.0f;
        in.settings.modulationSource = 0;
        in.settings.filterType = 1;
        in.settings.filterCutoff = 0.6f;
        in.settings.glideTime = 3.0f;
        // The float pass also runs the effect chain (all but the cabinet, whose block
        // convolution matches only to rounding).
        in.settings.distortionOn = in.settings.delayOn = in.settings.chorusOn = in.settings.reverbOn = sample16 == 0;
        in.setSampleRate (48000.0f);
        in.updateParameters();

        // The sound is interleaved stereo: a sine on the left, and on the right a cosine with a
        // period 1.5 times longer. Peaks of 15000 and 9000 stay within int16.
        auto sound = [] (int frames, double period) {
            std::vector<std::int16_t> s ((size_t) frames * 2);
            for (int i = 0; i < frames; ++i)
            {
                s[(size_t) i * 2] = (std::int16_t) std::lrint (15000.0 * std::sin (6.283185307 * i / period));
                s[(size_t) i * 2 + 1] = (std::int16_t) std::lrint (9000.0 * std::cos (6.283185307 * i / (period * 1.5)));
            }
            return s;
        };
        const int pairs[3] = { 0, 2, 9 };
        for (int g = 0; g < 3; ++g)
        {
            MGroup* group = g == 0 ? in.getGroup (0) : in.addGroup ("g");
            group->settings.outputPair = pairs[g];
            group->settings.pickMode = g == 1 ? 1 : 0;
            in.activateGroup (group);
            for (int r = 0; r < 2; ++r)
            {
                // Lengths of 3000..5500 frames and periods from 40 to 67 make each region sound
                // different. The key ranges 0..50, 30..80 and 60..110 overlap, so one note can
                // start voices in two groups.
                auto* region = new MRegion (&in, std::make_unique<testsupport::MemorySound> (sound (3000 + 1000 * r + 500 * g, 40.0 + 13 * r + 7 * g), 2, 44100));
                region->settings.rootKey = 60;
                region->settings.keyLow = 30 * g;
                region->settings.keyHigh = 30 * g + 50;
                region->settings.velocityLow = 0;
                region->settings.velocityHigh = 127;
                // The first region of each group loops over 100..1500. The second is loop mode 1
                // in group 2 and mode 0 elsewhere. The pans run from -0.6 to 0.3.
                region->settings.loopMode = r == 0 ? 2 : (g == 2 ? 1 : 0);
                region->settings.loopStart = 100;
                region->settings.loopEnd = 1500;
                region->settings.attack = 2.0f;
                region->settings.release = 30.0f;
                if (scene == 1)
                {
                    region->settings.decay = 15.0f + 10.0f * (float) r;
                    region->settings.sustain = -9.0f - 3.0f * (float) g;
                }
                region->settings.pan = 0.3f * (float) (r - g);
                group->addRegion (region);
            }
        }
    };

    // The voices' mix into their pairs has a 256-bit form: both forms against the oracle.
    struct Restore { ~Restore() { widevectors::allow (true); } } restore;
    // scene = pass / 4 gives scenes 0, 1 and 2. Within each scene, passes alternate int16 and
    // float memory, and wide vectors are allowed only for pass % 4 below 2. So every scene runs
    // both memory forms with and without the 256-bit mix.
    for (int pass = 0; pass < 12; ++pass)
    {
        scene = pass / 4;
        SCOPED_TRACE ("scene " + std::to_string (scene));
        const int sample16 = pass % 2 == 0 ? 1 : 0;
        widevectors::allow (pass % 4 < 2);
        MInstrument block, oracle;
        makeInstrument (block, sample16);
        makeInstrument (oracle, sample16);
        const int sizes[] = { 256, 1, 100, 512, 3, 77 };
        int sounding = 0;
        for (int b = 0; b < 60; ++b)
        {
            const int samples = sizes[b % 6];
            clockValue() = 50.0 * b;
            queueScript (block, b, samples);
            queueScript (oracle, b, samples);
            Buffers x (20, samples), y (20, samples);
            block.renderInstrument (x.pointers.data(), 20, samples);
            renderBySample (oracle, y.pointers.data(), 20, samples);
            for (int c = 0; c < 20; ++c)
            {
                ASSERT_EQ (0, std::memcmp (x.data[(size_t) c].data(), y.data[(size_t) c].data(), sizeof (float) * (size_t) samples))
                    << "pass " << pass << " block " << b << " channel " << c;
                for (float v : x.data[(size_t) c])
                    sounding += v != 0.0f ? 1 : 0;
            }
        }
        // Requiring many nonzero samples keeps the bitwise match from passing on silence.
        EXPECT_GT (sounding, 1000);
    }
}

TEST (Render, OutputPairRouting)
{
    struct Case { int channels; int pair; int expectLeft; };
    // Each case is a channel count, a pair and the expected left channel. 32 channels with pair 15
    // gives 30. Two channels with pair 15, eight with pair 4, a negative pair or pair 1000 all
    // fall back to 0. Sample 5 of each channel is checked for sound.
    const Case cases[] = {
        { 32, 15, 30 }, { 32, 3, 6 }, { 2, 15, 0 }, { 8, 4, 0 }, { 8, 3, 6 }, { 32, -2, 0 }, { 32, 1000, 0 },
    };
    for (const auto& c : cases)
    {
        Harness h (2);
        MGroup* g = h.instrument.getGroup (0);
        g->settings.outputPair = c.pair;
        h.addRegion (g, 0, 127);
        h.noteOn (60, 127);
        auto out = h.render (16, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const bool expectSound = ch == c.expectLeft || ch == c.expectLeft + 1;
            EXPECT_EQ (out[(size_t) ch][5] != 0.0f, expectSound) << c.channels << " " << c.pair << " " << ch;
        }
    }

    // Fewer than two channels: nothing is mixed and nothing is written out of bounds.
    Harness h (2);
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    h.noteOn (60, 127);
    auto one = h.render (16, 1);
    for (float v : one[0])
        EXPECT_EQ (v, 0.0f);
    // With no channels at all, the render still runs the voices: the note must still be playing
    // afterwards.
    h.instrument.renderInstrument (nullptr, 0, 16);
    EXPECT_TRUE (h.voice (0).isPlaying());
}

TEST (Render, PairZeroPassesThroughTheFilterOnly)
{
    Harness h (2);
    MInstrument& in = h.instrument;
    in.settings.filterType = 1;
    // Note 60 falls in group 0, on pair 0, through a 20 Hz low-pass. Note 70 falls in the other
    // group, on pair 1, which is channels 2 and 3 and bypasses the filter.
    in.settings.filterCutoff = 0.0f;   // 20 Hz low-pass: a constant builds up slowly
    in.updateParameters();
    MGroup* g = in.getGroup (0);
    h.addRegion (g, 0, 63);
    MGroup* other = in.addGroup ("dry");
    other->settings.outputPair = 1;
    in.activateGroup (other);
    h.addRegion (other, 64, 127);
    h.noteOn (60, 127);
    h.noteOn (70, 127);
    auto out = h.render (64, 4);
    EXPECT_LT (std::fabs (out[0][10]), 0.05f);   // filtered
    EXPECT_GT (std::fabs (out[2][10]), 0.9f);    // dry
}

TEST (Render, SilentWhileSuspended)
{
    Harness h (2);
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    h.noteOn (60, 127);
    h.render (8);
    ASSERT_TRUE (h.voice (0).isPlaying());
    h.instrument.setSuspended (true);
    // The LFO phase is recorded so the test can show that suspension stops the per-sample steps,
    // not just the output.
    const std::uint32_t phase = h.instrument.lfo.phase;
    auto out = h.render (64, 32);
    for (const auto& channel : out)
        for (float v : channel)
            EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (h.instrument.lfo.phase, phase);
}

TEST (Render, HardClipOnEveryPair)
{
    for (int clip : { 0, 1 })
    {
        Harness h (8);
        MInstrument& in = h.instrument;
        in.settings.hardClip = clip;
        in.settings.lfoDestination = 0;
        MGroup* g = in.getGroup (0);
        g->settings.outputPair = 2;
        h.addRegion (g, 0, 127);
        h.addRegion (g, 0, 127);
        // Three stacked regions put about 3.0 on the left and -1.5 on the right of pair 2, which
        // is channels 4 and 5. With clip on, these become 1.0 and -1.0, showing that the clip
        // reaches pairs other than pair 0.
        h.addRegion (g, 0, 127);   // Stack: three voices of level 1
        h.noteOn (60, 127);
        auto out = h.render (16, 8);
        EXPECT_EQ (out[4][3] == 1.0f, clip == 1);
        EXPECT_EQ (out[4][3] > 2.9f, clip == 0);
        EXPECT_NEAR (out[5][3], clip == 1 ? -1.0f : -1.5f, 0.1f);   // the right side at half the level
    }
}

TEST (Render, BendSlewAndLfoDestinations)
{
    {
        Harness h;
        // 1.122462 is the ratio for two semitones. From 1.0, twelve steps of 0.01 and then one
        // snap make 13 samples. On that sample the flag is still set, and it clears on the next
        // one.
        h.instrument.bendTarget = 1.122462f;
        int samples = 0;
        for (; samples < 100 && h.instrument.bendRatio != 1.122462f; ++samples)
            h.render (1);
        EXPECT_EQ (samples, 13);
        EXPECT_TRUE (h.instrument.isBendMoving());
        h.render (1);
        EXPECT_FALSE (h.instrument.isBendMoving());
    }
    {
        // Amplitude with depth 0: the gain is 0.5 whatever the volume.
        Harness h;
        h.instrument.settings.lfoDestination = 2;
        h.instrument.settings.lfoDepth = 0.0f;
        h.instrument.settings.volume = -20.0f;
        h.instrument.updateParameters();
        for (int i = 0; i < 5; ++i)
        {
            h.render (1);
            EXPECT_EQ (h.instrument.masterGain, 0.5f);
        }
    }
    {
        // Pan follows the LFO and keeps its last value after the destination changes.
        Harness h;
        MInstrument& in = h.instrument;
        in.settings.lfoDestination = 3;
        in.settings.lfoDepth = 1.0f;
        in.settings.lfoRate = 100.0f;
        in.updateParameters();
        h.render (50);
        const float pan = in.settings.pan;
        EXPECT_NE (pan, 0.0f);
        EXPECT_FLOAT_EQ (pan, in.lfo.value);
        float l, r;
        MInstrument::panGains (pan, l, r);
        EXPECT_EQ (in.panLeft, l);
        EXPECT_EQ (in.panRight, r);
        in.settings.lfoDestination = 0;
        h.render (50);
        EXPECT_EQ (in.settings.pan, pan);
    }
}

TEST (Render, PanLaw)
{
    struct Case { float pan, left, right; };
    // Within -1..1 one side stays at 1 and the other drops by |pan|: 0.5 gives a left of 0.5, and
    // -0.25 gives a right of 0.75.
    const Case cases[] = { { 0.0f, 1.0f, 1.0f }, { -1.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 1.0f },
                           { -0.25f, 1.0f, 0.75f }, { 0.5f, 0.5f, 1.0f }, { -2.0f, 1.0f, 1.0f }, { 3.0f, 2.0f, 1.0f } };
    for (const auto& c : cases)
    {
        float l, r;
        MInstrument::panGains (c.pan, l, r);
        EXPECT_FLOAT_EQ (l, c.left) << c.pan;
        EXPECT_FLOAT_EQ (r, c.right) << c.pan;
    }
    Harness h;
    h.instrument.settings.pan = 0.5f;
    h.instrument.updateParameters();
    h.render (1);
    EXPECT_FLOAT_EQ (h.instrument.panLeft, 0.5f);
    EXPECT_FLOAT_EQ (h.instrument.panRight, 1.0f);

    // Even a very low volume must give a gain target of exactly 0, not a tiny value.
    h.instrument.settings.volume = -200.0f;
    h.instrument.updateParameters();
    EXPECT_EQ (h.instrument.masterGainTarget.load(), 0.0f);
}

TEST (Filter, CutoffMapping)
{
    // The mapping is linear from 20 to 20000 and clamped outside 0..1: 20 + 0.5 × 19980 = 10010.
    // At 40000 Hz and below, the top value is held under 20000 to stay below Nyquist; 44100 Hz
    // still allows the full 20000.
    EXPECT_EQ (MInstrument::filterFrequency (0.0f, 48000.0f), 20);
    EXPECT_EQ (MInstrument::filterFrequency (1.0f, 48000.0f), 20000);
    EXPECT_EQ (MInstrument::filterFrequency (0.5f, 48000.0f), 10010);
    EXPECT_EQ (MInstrument::filterFrequency (-3.0f, 48000.0f), 20);
    EXPECT_EQ (MInstrument::filterFrequency (7.0f, 48000.0f), 20000);
    // Below Nyquist at low rates.
    EXPECT_LT (MInstrument::filterFrequency (1.0f, 40000.0f), 20000);
    EXPECT_LT (MInstrument::filterFrequency (1.0f, 22050.0f), 11025);
    EXPECT_EQ (MInstrument::filterFrequency (1.0f, 44100.0f), 20000);
}

TEST (Filter, StableAtLowSampleRatesAndIgnoresBadCutoff)
{
    // At full cutoff and low rates, both filter types must give only finite samples over 40 blocks
    // of 512, with a peak under 4.
    for (float rate : { 22050.0f, 32000.0f, 40000.0f, 44100.0f })
        for (int type : { 1, 2 })
        {
            Harness h (2);
            MInstrument& in = h.instrument;
            in.setSampleRate (rate);
            in.settings.filterType = type;
            in.settings.filterCutoff = 1.0f;
            in.settings.hardClip = 0;
            in.updateParameters();
            h.addRegion (in.getGroup (0), 0, 127);
            h.noteOn (60, 127);
            float peak = 0.0f;
            for (int b = 0; b < 40; ++b)
            {
                const auto out = h.render (512);
                for (float v : out[0])
                {
                    ASSERT_TRUE (std::isfinite (v)) << rate;
                    peak = std::max (peak, std::fabs (v));
                }
            }
            EXPECT_LT (peak, 4.0f) << rate << " " << type;
        }

    // A non-finite cutoff keeps the previous design.
    Harness h;
    h.instrument.settings.filterType = 1;
    h.instrument.settings.filterCutoff = 0.5f;
    h.instrument.updateParameters();
    h.render (1);
    // b0 stands for the filter design, so an unchanged b0 on both sides shows the NaN cutoff was
    // ignored.
    const float b0 = h.instrument.filterLeft.b0;
    h.instrument.settings.filterCutoff = NAN;
    h.instrument.updateParameters();
    h.render (1);
    EXPECT_EQ (h.instrument.filterLeft.b0, b0);
    EXPECT_EQ (h.instrument.filterRight.b0, b0);
}


namespace
{
// One instrument for the silence tests: looping stereo sines in groups on pairs 0,
// 3 and 15 (32 channels), the settings of the case, 48 kHz.
struct QuietCase
{
    const char* name;
    int filterType, destination, hardClip;
    bool distortion, cabinet, delay, chorus, reverb;
    float delayMix, delayFeedback, reverbMix, reverbWidth;
    bool flushToZero;
    // A nonzero firstPair keeps every note away from pair 0, so the filter and effects receive
    // only silence.
    int firstPair;   // output pair of the first group (0: the notes reach the effects)
};

// The skipping flag is the only difference between the instruments a case builds. It is set after
// updateParameters, before any regions are added.
void makeQuietInstrument (MInstrument& in, const QuietCase& c, bool skipping)
{
    in.clockSource = testClock;
    in.random.setSeed (9);
    in.settings.streaming = 0;
    in.settings.sample16Bit = 0;
    in.settings.voiceCount = 6;
    in.createVoices();
    in.settings.lfoDestination = c.destination;
    in.settings.lfoDepth = 0.6f;
    in.settings.lfoRate = 3.3f;
    in.settings.lfoShape = 1;
    in.settings.modulationSource = 0;
    in.settings.filterType = c.filterType;
    in.settings.filterCutoff = 0.4f;
    in.settings.hardClip = c.hardClip;
    in.settings.distortionOn = c.distortion;
    in.settings.cabinetOn = c.cabinet;
    in.settings.delayOn = c.delay;
    in.settings.delayTime = 0.03f;
    in.settings.delayMix = c.delayMix;
    in.settings.delayFeedback = c.delayFeedback;
    in.settings.chorusOn = c.chorus;
    in.settings.reverbOn = c.reverb;
    in.settings.reverbMix = c.reverbMix;
    in.settings.reverbWidth = c.reverbWidth;
    in.setSampleRate (48000.0f);
    in.updateParameters();
    in.setSkippingSilence (skipping);

    // Groups cover keys 0..39, 40..79 and 80..119 on pairs firstPair, 3 and 15. Notes 20, 60 and
    // 100 in the script reach one group each. The loop over 100..3900 keeps each note sounding
    // until its release.
    const int pairs[3] = { c.firstPair, 3, 15 };
    for (int g = 0; g < 3; ++g)
    {
        MGroup* group = g == 0 ? in.getGroup (0) : in.addGroup ("g");
        group->settings.outputPair = pairs[g];
        in.activateGroup (group);
        std::vector<std::int16_t> s (4000 * 2);
        for (int i = 0; i < 4000; ++i)
        {
            s[(size_t) i * 2] = (std::int16_t) std::lrint (20000.0 * std::sin (6.283185307 * i / (37.0 + 11 * g)));
            s[(size_t) i * 2 + 1] = (std::int16_t) std::lrint (12000.0 * std::cos (6.283185307 * i / (53.0 + 5 * g)));
        }
        auto* region = new MRegion (&in, std::make_unique<testsupport::MemorySound> (std::move (s), 2, 44100));
        region->settings.rootKey = 60;
        region->settings.keyLow = 40 * g;
        region->settings.keyHigh = 40 * g + 39;
        region->settings.velocityLow = 0;
        region->settings.velocityHigh = 127;
        region->settings.loopMode = 2;
        region->settings.loopStart = 100;
        region->settings.loopEnd = 3900;
        region->settings.release = 20.0f;
        group->addRegion (region);
    }
}

// The script: notes on all three pairs, their release, a long tail, silence with
// bend, volume and LFO moving, then new notes. Events by block number.
void queueQuietScript (MInstrument& in, int block)
{
    // Blocks 0 to 20 hold notes on all three groups. The bend and controller 7 at block 1480
    // arrive during silence. The notes 25 and 105 at block 1500 restart groups 0 and 2.
    switch (block)
    {
        case 0: in.queueMidiEvent (0x90, 0, 20, 120, 0); in.queueMidiEvent (0x90, 0, 60, 100, 10); in.queueMidiEvent (0x90, 0, 100, 90, 3); break;
        case 20: in.queueMidiEvent (0x80, 0, 20, 0, 5); in.queueMidiEvent (0x80, 0, 60, 0, 7); in.queueMidiEvent (0x80, 0, 100, 0, 0); break;
        case 1480: in.queueMidiEvent (0xE0, 0, 0, 100, 30); in.queueMidiEvent (0xB0, 0, 7, 60, 200); break;
        case 1500: in.queueMidiEvent (0x90, 0, 25, 127, 100); in.queueMidiEvent (0x90, 0, 105, 127, 1); break;
        case 1520: in.queueMidiEvent (0x80, 0, 25, 0, 0); in.queueMidiEvent (0x80, 0, 105, 0, 0); break;
        default: break;
    }
}
} // namespace

// The render skips work while nothing sounds (the instrument's per-sample steps,
// the filter, clip and checks of silent pairs, effect stages asleep in silence).
// Through note, release, a long tail that dies away, silence and new notes, every
// channel stays bit for bit what the full render gives, and with every stage but
// the cabinet (whose block convolution matches only to rounding) also what the
// sample-by-sample render gives.
TEST (Render, SkippingSilenceChangesNoOutputBit)
{
    // Cases with the cabinet on skip the comparison with the sample-by-sample render. The denormal
    // case and the pair-7 case also run without flush to zero.
    const QuietCase cases[] = {
        { "filter only", 1, 0, 1, false, false, false, false, false, 0.5f, 0.5f, 0.3f, 1.0f, true, 0 },
        { "tails, LFO on amplitude", 2, 2, 1, false, false, true, true, true, 0.5f, 0.3f, 0.4f, 0.5f, true, 0 },
        { "every stage, LFO on pan", 1, 3, 1, true, true, true, true, true, 0.4f, 0.3f, 0.3f, 1.0f, true, 0 },
        { "wet only, odd width", 5, 1, 0, false, false, true, false, true, 1.0f, 0.3f, 1.0f, 2.5f, true, 0 },
        { "denormal tails (no flush to zero)", 2, 0, 1, false, false, true, true, true, 0.5f, 0.8f, 0.3f, 1.0f, false, 0 },
        { "pair 0 never sounds", 1, 3, 1, false, true, true, true, true, 0.5f, 0.5f, 0.3f, -3.0f, false, 7 },
    };
    const int sizes[] = { 512, 100, 1, 333, 512, 64 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Flush to zero holds only for the case's scope, so the denormal case really produces
        // denormal tails.
        std::unique_ptr<plat::ScopedFlushToZero> flush;
        if (c.flushToZero)
            flush = std::make_unique<plat::ScopedFlushToZero>();

        MInstrument skipping, full, bySample;
        makeQuietInstrument (skipping, c, true);
        makeQuietInstrument (full, c, false);
        makeQuietInstrument (bySample, c, false);
        const bool compareBySample = ! c.cabinet;

        bool sleptInSilence = false;
        // Counts blocks whose pair is reported silent: index 0 for pair 0, index 1 for all other
        // pairs together.
        int silentPairBlocks[2] = {};   // pair 0, other pairs
        std::int64_t sounding = 0;
        for (int b = 0; b < 1600; ++b)
        {
            const int samples = sizes[b % 6];
            clockValue() = 10.0 * b;
            Buffers x (32, samples), y (32, samples), z (32, samples);
            // Host buffers come in with anything in them.
            for (auto* buffers : { &x, &y, &z })
                for (auto& channel : buffers->data)
                    std::fill (channel.begin(), channel.end(), b % 3 == 0 ? 0.25f : 0.0f);
            queueQuietScript (skipping, b);
            queueQuietScript (full, b);
            skipping.renderInstrument (x.pointers.data(), 32, samples);
            full.renderInstrument (y.pointers.data(), 32, samples);
            if (compareBySample)
            {
                // Events are queued for bySample only when it renders, so its queue always matches
                // the blocks it is given.
                queueQuietScript (bySample, b);
                renderBySample (bySample, z.pointers.data(), 32, samples);
            }
            for (int ch = 0; ch < 32; ++ch)
            {
                ASSERT_EQ (0, std::memcmp (x.data[(size_t) ch].data(), y.data[(size_t) ch].data(), sizeof (float) * (size_t) samples))
                    << "block " << b << " channel " << ch;
                if (compareBySample)
                    ASSERT_EQ (0, std::memcmp (x.data[(size_t) ch].data(), z.data[(size_t) ch].data(), sizeof (float) * (size_t) samples))
                        << "block " << b << " channel " << ch << " (sample by sample)";
                for (float v : x.data[(size_t) ch])
                    sounding += v != 0.0f ? 1 : 0;
            }
            // The pairs reported silent (the meters skip them) hold only +0.
            for (int pair = 0; pair < 16; ++pair)
                if ((skipping.getSilentPairs() >> pair) & 1u)
                {
                    ++silentPairBlocks[pair == 0 ? 0 : 1];
                    for (int ch : { 2 * pair, 2 * pair + 1 })
                        for (float v : x.data[(size_t) ch])
                            ASSERT_EQ (0u, silence::bitsOf (v)) << "block " << b << " pair " << pair;
                }
            // Skipping must still advance bend, gain, LFO and pan just as the full render does.
            // Otherwise later blocks would drift apart.
            ASSERT_EQ (skipping.bendRatio, full.bendRatio) << "block " << b;
            ASSERT_EQ (skipping.bendMoving, full.bendMoving) << "block " << b;
            ASSERT_EQ (skipping.masterGain, full.masterGain) << "block " << b;
            ASSERT_EQ (skipping.lfo.phase, full.lfo.phase) << "block " << b;
            ASSERT_EQ (skipping.lfo.value, full.lfo.value) << "block " << b;
            ASSERT_EQ (skipping.settings.pan, full.settings.pan) << "block " << b;

            // Just before the new notes the delay and chorus sleep (once their tails
            // have flushed to zero) and the filter is at rest. A reverb that has
            // sounded never sleeps: its rounding guard holds the tail at a few
            // units of 7.45e-9 for good, so it keeps running; one that never had
            // input sleeps from the start.
            if (b == 1479 && (c.flushToZero || c.firstPair != 0))
            {
                const auto& rack = skipping.effectRack;
                sleptInSilence = (! c.delay || rack.isDelayAsleep()) && (! c.chorus || rack.isChorusAsleep())
                              && (! c.reverb || c.firstPair == 0 || rack.isReverbAsleep())
                              && skipping.filterLeft.keepsSilence() && skipping.filterRight.keepsSilence();
            }
        }
        // The thresholds make sure the sound and the silence both last long enough to test
        // something.
        EXPECT_GT (sounding, 20000);
        EXPECT_GT (silentPairBlocks[1], 1000);
        // With no notes on pair 0, the effects must turn silence into +0 in every one of the 1600
        // blocks.
        if (c.firstPair != 0)
            EXPECT_EQ (silentPairBlocks[0], 1600);   // the effects on silence give +0
        if (c.flushToZero || c.firstPair != 0)
            EXPECT_TRUE (sleptInSilence);
    }
}
