#include "dsp/WideVectors.h"
#include "dsp/EngineTables.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "MemorySound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using testsupport::MemorySound;

namespace
{
constexpr double pi = 3.14159265358979323846;

// An instrument that keeps whole samples in memory, with regions made from
// in-memory sounds and owned by its first group.
struct VoiceRig
{
    explicit VoiceRig (bool sample16 = true)
    {
        instrument.settings.streaming = 0;
        instrument.settings.sample16Bit = sample16 ? 1 : 0;
        group = instrument.getGroup (0);
    }

    MRegion* addRegion (std::vector<std::int16_t> samples, int channels = 1, std::int32_t rate = 44100, int rootKey = 60)
    {
        auto* region = new MRegion (&instrument, std::make_unique<MemorySound> (std::move (samples), channels, rate));
        region->settings.rootKey = rootKey;
        region->settings.keyHigh = 127;
        region->settings.velocityHigh = 127;
        group->addRegion (region);
        return region;
    }

    MInstrument instrument;
    MGroup* group = nullptr;
};

// Float reads with full-precision values (16-bit steps scaled by a factor
// that is no power of two), so that the interpolation rounds in every step.
class FineFloatSound : public MemorySound
{
public:
    using MemorySound::MemorySound;
    std::uint64_t readFramesFloat (float* out, std::uint64_t count) override
    {
        const std::uint64_t got = MemorySound::readFramesFloat (out, count);
        for (std::uint64_t i = 0; i < got * (std::uint64_t) channels; ++i)
            out[i] *= 0.987654321f;
        return got;
    }
};

std::vector<std::int16_t> constant (int frames, std::int16_t value, int channels = 1)
{
    return std::vector<std::int16_t> ((size_t) (frames * channels), value);
}

std::vector<std::int16_t> sine (int frames, double period, int channels = 1)
{
    std::vector<std::int16_t> s ((size_t) (frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[(size_t) (i * channels + c)] = (std::int16_t) std::lrint (20000.0 * std::sin (2.0 * pi * i / period + c));
    return s;
}

// Renders until the voice stops or `limit` samples; returns how many rendered.
int renderUntilStopped (MVoice& voice, int limit)
{
    float l, r;
    for (int i = 0; i < limit; ++i)
        if (! voice.render (l, r))
            return i;
    return limit;
}
} // namespace

TEST (Voice, LoopWrapsByTheLoopLength)
{
    // Sound at 1.5 times the output rate: a pitch step of 1.5.
    VoiceRig rig;
    MRegion* region = rig.addRegion (constant (1000, 1000), 1, 66150);
    region->settings.loopMode = 2;
    region->settings.loopStart = 100;
    region->settings.loopEnd = 200;
    region->settings.start = 199;
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    EXPECT_EQ (voice.getPitchStep(), 1.5);
    float l, r;
    ASSERT_TRUE (voice.render (l, r));
    EXPECT_EQ (voice.getPosition(), 100.5);

    // A pitch step several times the loop length stays inside the loop.
    region->settings.loopStart = 100;
    region->settings.loopEnd = 103;
    region->settings.start = 90;
    MVoice fast (rig.instrument);
    ASSERT_TRUE (fast.start (region, 60 + 36, 127, 0));   // three octaves up: step 12
    EXPECT_EQ (fast.getPitchStep(), 12.0);
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE (fast.render (l, r));
        ASSERT_GE (fast.getPosition(), 100.0);
        ASSERT_LT (fast.getPosition(), 103.0);
    }
    // The loop of length 0 is no loop: the voice plays on to its end.
    region->settings.loopEnd = 100;
    MVoice straight (rig.instrument);
    ASSERT_TRUE (straight.start (region, 60, 127, 0));
    EXPECT_EQ (renderUntilStopped (straight, 10000), 605);   // positions 90 + 1.5 k below 999
}

TEST (Voice, EndStopsBeforeItsFrameIsRead)
{
    VoiceRig rig;
    MRegion* region = rig.addRegion (constant (100, 1000));
    region->settings.end = 10;
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    EXPECT_EQ (renderUntilStopped (voice, 100), 9);   // frames 0..8 sound; reaching 10 stops
    EXPECT_FALSE (voice.isPlaying());
    float l = 7.0f, r = 7.0f;
    EXPECT_FALSE (voice.render (l, r));
    EXPECT_EQ (l, 7.0f);   // an idle voice leaves its outputs alone
}

TEST (Voice, EnvelopeStages)
{
    VoiceRig rig;
    MRegion* region = rig.addRegion (constant (400000, 16384));
    region->settings.attack = 10.0f;
    region->settings.decay = 0.0f;
    region->settings.sustain = 0.0f;
    region->settings.release = 100.0f;
    region->updateCoefficients();

    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    float l, r;
    int attackSamples = 0;
    while (voice.getEnvelope() < 1.0f && attackSamples < 10000)
    {
        voice.render (l, r);
        ++attackSamples;
    }
    EXPECT_NEAR (attackSamples, 0.9943 * 441, 2);
    for (int i = 0; i < 100; ++i)
        voice.render (l, r);
    EXPECT_EQ (voice.getEnvelope(), 1.0f);

    voice.release();
    EXPECT_TRUE (voice.isReleasing());
    EXPECT_NEAR (renderUntilStopped (voice, 100000), 0.9943 * 4410, 3);

    // Fast release: full level to silence in 44 samples.
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    for (int i = 0; i < 1000; ++i)
        voice.render (l, r);
    voice.fastRelease();
    EXPECT_NEAR (renderUntilStopped (voice, 1000), 44, 1);

    // A release coefficient of 0 (one-shot with release 0) stops at the first step.
    region->settings.loopMode = 1;
    region->settings.release = 0.0f;
    region->updateCoefficients();
    ASSERT_EQ (region->releaseCoefficient, 0.0f);
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    voice.render (l, r);
    voice.release();
    EXPECT_FALSE (voice.render (l, r));

    // Releasing or fast-releasing an idle voice changes nothing.
    MVoice idle (rig.instrument);
    idle.release();
    idle.fastRelease();
    EXPECT_FALSE (idle.isReleasing());
    EXPECT_FALSE (idle.isFastReleasing());
}

TEST (Voice, LoopKeepsPlayingThroughTheRelease)
{
    VoiceRig rig;
    MRegion* region = rig.addRegion (constant (1000, 16384));
    region->settings.loopMode = 2;
    region->settings.loopStart = 100;
    region->settings.loopEnd = 200;
    region->settings.release = 1000.0f;
    region->updateCoefficients();
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 60, 127, 0));
    EXPECT_EQ (renderUntilStopped (voice, 5000), 5000);
    voice.release();
    const int releaseSamples = renderUntilStopped (voice, 100000);
    EXPECT_GT (releaseSamples, 40000);   // far past the loop's end: the loop went on
}

TEST (Voice, StealAndPendingNotes)
{
    VoiceRig rig;
    MRegion* a = rig.addRegion (constant (100000, 1000));
    MRegion* b = rig.addRegion (constant (100000, 2000));
    MRegion* c = rig.addRegion (constant (100000, 3000));

    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (a, 60, 100, 0));
    voice.steal();
    EXPECT_TRUE (voice.isPending());
    EXPECT_TRUE (voice.isReleasing());
    EXPECT_FALSE (voice.start (b, 62, 100, 3));
    EXPECT_FALSE (voice.start (c, 64, 100, 3));   // the last call decides
    EXPECT_TRUE (voice.isPendingNote (64, 3));
    EXPECT_FALSE (voice.isPendingNote (64, 2));
    EXPECT_FALSE (voice.isPendingNote (62, 3));

    // The fast release ends, then the kept note starts on the same voice.
    const int n = renderUntilStopped (voice, 1000);
    EXPECT_EQ (n, 1000);
    EXPECT_EQ (voice.getRegion(), c);
    EXPECT_EQ (voice.getNote(), 64);
    EXPECT_EQ (voice.getChannel(), 3);
    EXPECT_FALSE (voice.isPending());

    // Stolen twice, polyphonic: the voice goes on waiting, and the note given
    // with the second steal is the one that follows the release.
    voice.steal();
    EXPECT_FALSE (voice.start (a, 61, 100, 0));
    voice.steal();
    EXPECT_TRUE (voice.isPending());
    EXPECT_FALSE (voice.start (b, 63, 100, 0));
    EXPECT_FALSE (voice.isPendingNote (61, 0));
    EXPECT_TRUE (voice.isPendingNote (63, 0));
    EXPECT_EQ (renderUntilStopped (voice, 1000), 1000);
    EXPECT_EQ (voice.getRegion(), b);
    EXPECT_EQ (voice.getNote(), 63);

    // Stolen twice in mono and legato mode: the second steal starts the kept
    // note at once (the next start glides from it).
    for (int mode : { 1, 2 })
    {
        rig.instrument.settings.voiceMode = mode;
        voice.steal();
        EXPECT_FALSE (voice.start (a, 61, 100, 0));
        voice.steal();
        EXPECT_FALSE (voice.isPending());
        EXPECT_EQ (voice.getRegion(), a);
        EXPECT_EQ (voice.getNote(), 61);
        EXPECT_EQ (renderUntilStopped (voice, 1000), 1000);
        EXPECT_EQ (voice.getRegion(), a);
    }
    rig.instrument.settings.voiceMode = 0;

    // A pending tag of 0 matches every tag; a cleared note does not start.
    voice.steal();
    EXPECT_FALSE (voice.start (b, 70, 100, 0));
    EXPECT_TRUE (voice.isPendingNote (70, 5));
    voice.clearPending();
    EXPECT_FALSE (voice.isPendingNote (70, 5));
    renderUntilStopped (voice, 100000);
    EXPECT_FALSE (voice.isPlaying());

    // A steal never followed by a start brings back no earlier note.
    ASSERT_TRUE (voice.start (a, 60, 100, 0));
    voice.steal();
    voice.stop();
    EXPECT_FALSE (voice.isPlaying());
}

TEST (Voice, VelocityGainInDecibels)
{
    VoiceRig rig;
    rig.instrument.settings.velocityCurve = 2;
    rig.instrument.settings.velocityFloor = -48;
    rig.instrument.settings.velocityOffset = 0;
    MRegion* region = rig.addRegion (constant (1000, 16384));   // 0.5
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 60, 64, 0));
    float l, r;
    ASSERT_TRUE (voice.render (l, r));
    const float expected = decibelsToGain (velocityCurveValue (2, 64) * 48.0f - 48.0f);
    EXPECT_NEAR (expected, std::pow (10.0f, -23.81f / 20.0f), 1e-3f);
    EXPECT_FLOAT_EQ (l, 0.5f * expected);

    // File values whose sum overflows 32 bits give a finite, tiny gain.
    rig.instrument.settings.velocityFloor = -2147483647 - 1;
    rig.instrument.settings.velocityOffset = -1000;
    MVoice extreme (rig.instrument);
    ASSERT_TRUE (extreme.start (region, 60, 100, 0));
    ASSERT_TRUE (extreme.render (l, r));
    EXPECT_TRUE (std::isfinite (l));
    EXPECT_EQ (l, 0.0f);

    // ignoreVelocity: the gain slews to the unscaled level.
    rig.instrument.settings.velocityFloor = -48;
    rig.instrument.settings.velocityOffset = 0;
    region->settings.ignoreVelocity = 1;
    MVoice full (rig.instrument);
    ASSERT_TRUE (full.start (region, 60, 1, 0));
    for (int i = 0; i < 200; ++i)
        full.render (l, r);
    EXPECT_FLOAT_EQ (l, 0.5f);
}

TEST (Voice, GlideStartsFromTheLastNote)
{
    VoiceRig rig;
    rig.instrument.sampleRate = 48000.0f;
    rig.instrument.settings.voiceMode = 1;
    rig.instrument.settings.glideTime = 100.0f;
    rig.instrument.lastNote = 60;
    MRegion* region = rig.addRegion (constant (100000, 1000), 1, 48000, 72);
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 72, 127, 0));
    EXPECT_EQ (voice.getPitchStep(), 0.5);
    float l, r;
    voice.render (l, r);
    EXPECT_FLOAT_EQ ((float) voice.getPitchStep(), 0.5f + 0.5f / 4800.0f);
    for (int i = 0; i < 5000; ++i)
        voice.render (l, r);
    EXPECT_EQ (voice.getPitchStep(), 1.0);

    // Legato: a start on the sounding voice keeps its position and glides.
    const double position = voice.getPosition();
    ASSERT_TRUE (voice.start (region, 84, 127, 0));
    EXPECT_EQ (voice.getPosition(), position);
    EXPECT_EQ (voice.getNote(), 84);
    for (int i = 0; i < 5000; ++i)
        voice.render (l, r);
    EXPECT_EQ (voice.getPitchStep(), 2.0);
}

TEST (Voice, OctaveUpDoublesTheFrequency)
{
    VoiceRig rig;
    rig.instrument.settings.interpolation = 2;
    MRegion* region = rig.addRegion (sine (20000, 100.0));
    MVoice voice (rig.instrument);
    ASSERT_TRUE (voice.start (region, 72, 127, 0));
    float l, r, previous = 0.0f;
    int crossings = 0;
    for (int i = 0; i < 5000; ++i)
    {
        ASSERT_TRUE (voice.render (l, r));
        if (i > 0 && previous < 0.0f && l >= 0.0f)
            ++crossings;
        previous = l;
    }
    EXPECT_NEAR (crossings, 100, 1);   // 5000 samples at a period of 50
}

TEST (Voice, RefusesRatesThatNeverAdvance)
{
    VoiceRig rig;
    MRegion* region = rig.addRegion (constant (1000, 1000));
    MVoice voice (rig.instrument);
    rig.instrument.sampleRate = 0.0f;
    EXPECT_FALSE (voice.start (region, 60, 127, 0));
    rig.instrument.sampleRate = 44100.0f;
    region->settings.tune = -1.0e30f;   // a tuning that gives a ratio of 0
    EXPECT_FALSE (voice.start (region, 60, 127, 0));
    region->settings.tune = std::nanf ("");
    EXPECT_FALSE (voice.start (region, 60, 127, 0));
    EXPECT_FALSE (voice.isPlaying());

    // A region without a sound (record only) never starts.
    MRegion silent (&rig.instrument, rig.group);
    EXPECT_FALSE (voice.start (&silent, 60, 127, 0));
    EXPECT_FALSE (voice.start (nullptr, 60, 127, 0));
}

TEST (Voice, PositionsBeyond32Bits)
{
    VoiceRig rig;
    std::vector<std::int16_t> samples (64);
    for (int i = 0; i < 64; ++i)
        samples[(size_t) i] = (std::int16_t) (i * 100);
    MRegion* region = rig.addRegion (std::move (samples));
    region->settings.start = (1ull << 31) + 7;
    region->settings.end = (1ull << 33);
    for (int mode = 0; mode < 3; ++mode)
    {
        rig.instrument.settings.interpolation = mode;
        MVoice voice (rig.instrument);
        ASSERT_TRUE (voice.start (region, 61, 127, 0));   // fractional positions
        float l, r;
        for (int i = 0; i < 50; ++i)
        {
            ASSERT_TRUE (voice.render (l, r));
            // Every neighbour is the last frame held: the value is that frame.
            ASSERT_NEAR (l, 6300.0f / 32768.0f, 1e-5f) << mode << " " << i;
            ASSERT_GT (voice.getPosition(), 2147483648.0);
        }
    }
}

// ---- block render against the sample-by-sample render ---------------------------------------

namespace
{
struct BlockCase
{
    int interpolation;
    bool sample16;
    int channels;
    int loopMode;
    int voiceMode;      // 1 with glide
    bool modulate;      // per-sample pitch bend and LFO
    int stealAt;        // sample at which the voice is stolen and given a second note; -1: never
    int releaseAt;      // sample at which the voice is released; -1: never
    int note = 79;      // 79: 19 semitones up, steps above the loop length; 60 with rate 44100: whole steps
    bool ignoreVelocity = false;   // the channel gains slew from the velocity gain to 1
    bool ragged = false;           // the block side also cuts its runs into short pieces of many lengths
    bool arrays = true;            // the block side passes its modulation as per-sample arrays (else none)
    float glideTime = 20.0f;       // milliseconds; 1e7: a step below the ratio's resolution, the glide never moves
};

std::string describe (const BlockCase& c)
{
    return "mode " + std::to_string (c.interpolation) + (c.sample16 ? " int16" : " float") + " ch " + std::to_string (c.channels)
         + " loop " + std::to_string (c.loopMode) + " voiceMode " + std::to_string (c.voiceMode) + (c.modulate ? " mod" : "")
         + " steal " + std::to_string (c.stealAt) + " release " + std::to_string (c.releaseAt) + " note " + std::to_string (c.note)
         + (c.ignoreVelocity ? " ignoreVelocity" : "") + (c.ragged ? " ragged" : "") + (c.arrays ? "" : " no arrays")
         + " glide " + std::to_string (c.glideTime);
}

void compareBlockWithSamples (const BlockCase& c)
{
    SCOPED_TRACE (describe (c));
    VoiceRig rig (c.sample16);
    auto& s = rig.instrument.settings;
    s.interpolation = c.interpolation;
    s.voiceMode = c.voiceMode;
    s.glideTime = c.voiceMode != 0 ? c.glideTime : 0.0f;
    s.lfoDestination = 1;
    s.lfoDepth = c.modulate ? 0.8f : 0.0f;
    rig.instrument.lastNote = 48;

    const std::int32_t firstRate = c.note == 60 ? 44100 : 48000;
    MRegion* first = c.sample16 ? rig.addRegion (sine (6000, 37.3, c.channels), c.channels, firstRate, 60)
                                : new MRegion (&rig.instrument, std::make_unique<FineFloatSound> (sine (6000, 37.3, c.channels), c.channels, firstRate));
    if (! c.sample16)
    {
        first->settings.rootKey = 60;
        first->settings.keyHigh = 127;
        first->settings.velocityHigh = 127;
        rig.group->addRegion (first);
    }
    first->settings.ignoreVelocity = c.ignoreVelocity ? 1 : 0;
    first->settings.loopMode = c.loopMode;
    first->settings.loopStart = 1000;
    first->settings.loopEnd = 1013;   // shorter than some pitch steps below
    first->settings.attack = 3.0f;
    first->settings.decay = 20.0f;
    first->settings.sustain = -6.0f;
    first->settings.release = 15.0f;
    first->settings.pan = 0.3f;
    first->updateCoefficients();
    MRegion* second = rig.addRegion (sine (3000, 11.0, c.channels), c.channels, 22050, 64);
    second->settings.start = 5;

    const int n = 4000;
    std::vector<float> bend ((size_t) n), lfo ((size_t) n);
    std::unique_ptr<bool[]> moving (new bool[(size_t) n]);
    for (int i = 0; i < n; ++i)
    {
        bend[(size_t) i] = c.modulate ? (float) (1.0 + 0.05 * std::sin (i * 0.003)) : 1.0f;
        moving[(size_t) i] = c.modulate && (i / 500) % 2 == 0;
        lfo[(size_t) i] = c.modulate ? (float) std::sin (i * 0.01) : 0.0f;
    }

    MVoice oracle (rig.instrument), block (rig.instrument);
    const auto note = (std::uint8_t) c.note;
    ASSERT_EQ (oracle.start (first, note, 90, 0), block.start (first, note, 90, 0));

    std::vector<float> ol ((size_t) n, 0.0f), orr ((size_t) n, 0.0f), bl ((size_t) n, 0.0f), br ((size_t) n, 0.0f);
    std::vector<char> oracleSounds ((size_t) n, 0);

    auto event = [&] (MVoice& v, int i)
    {
        if (i == c.stealAt)
        {
            v.steal();
            v.start (second, 66, 80, 0);
        }
        if (i == c.releaseAt)
            v.release();
    };

    for (int i = 0; i < n; ++i)
    {
        event (oracle, i);
        rig.instrument.bendRatio = bend[(size_t) i];
        rig.instrument.bendMoving = moving[(size_t) i];
        rig.instrument.lfo.value = lfo[(size_t) i];
        oracleSounds[(size_t) i] = oracle.render (ol[(size_t) i], orr[(size_t) i]) ? 1 : 0;
    }

    // The block side splits its block at the event samples, as the instrument does.
    MVoiceModulation modulation;
    modulation.bendRatio = bend.data();
    modulation.bendMoving = moving.get();
    modulation.lfoValue = lfo.data();
    std::vector<int> cuts { 0 };
    for (int e : { c.stealAt, c.releaseAt })
        if (e > 0)
            cuts.push_back (e);
    if (c.ragged)
    {
        // Pieces of odd and even lengths, shorter and longer than a chunk.
        const int lengths[] = { 1, 3, 128, 7, 255, 64, 2, 129, 500, 5 };
        int at = 0;
        for (int k = 0; at < n; ++k)
        {
            at += lengths[k % 10];
            if (at < n)
                cuts.push_back (at);
        }
    }
    std::sort (cuts.begin(), cuts.end());
    cuts.erase (std::unique (cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back (n);

    // Every other piece also carries the values the instrument shares among
    // its voices (the pitch LFO's factor, the ratio of an unglided voice).
    const std::int32_t destination = voicestep::pitchLfoDestinationFor (s.lfoDestination, s.lfoDepth);
    std::vector<float> factors ((size_t) n), unglided ((size_t) n);
    for (int i = 0; i < n; ++i)
        voicestep::sharedPitchOf (bend[(size_t) i], lfo[(size_t) i], destination, s.lfoDepth, factors[(size_t) i], unglided[(size_t) i]);

    std::vector<char> blockSounds ((size_t) n, 0);
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
    {
        const int from = cuts[k], to = cuts[k + 1];
        if (from == to)
            continue;
        event (block, from);
        MVoiceModulation part;
        part.bendRatio = modulation.bendRatio + from;
        part.bendMoving = modulation.bendMoving + from;
        part.lfoValue = modulation.lfoValue + from;
        if (k % 2 == 1)
        {
            part.lfoFactor = factors.data() + from;
            part.unglidedRatio = unglided.data() + from;
            part.lfoDestination = destination;
            part.lfoDepth = s.lfoDepth;
        }
        const int sounded = block.renderBlock (bl.data() + from, br.data() + from, to - from, c.arrays ? &part : nullptr);
        ASSERT_GE (sounded, 0);
        ASSERT_LE (sounded, to - from);
        for (int i = from; i < from + sounded; ++i)
            blockSounds[(size_t) i] = 1;
    }

    int sounding = 0;
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (blockSounds[(size_t) i], oracleSounds[(size_t) i]) << "sample " << i;
        if (oracleSounds[(size_t) i] == 0)
            continue;
        ++sounding;
        ASSERT_EQ (0, std::memcmp (&bl[(size_t) i], &ol[(size_t) i], sizeof (float))) << "left, sample " << i << ": " << bl[(size_t) i] << " vs " << ol[(size_t) i];
        ASSERT_EQ (0, std::memcmp (&br[(size_t) i], &orr[(size_t) i], sizeof (float))) << "right, sample " << i;
    }
    EXPECT_GT (sounding, 100);
    EXPECT_EQ (block.getPosition(), oracle.getPosition());
    EXPECT_EQ (block.getEnvelope(), oracle.getEnvelope());
    EXPECT_EQ (block.isPlaying(), oracle.isPlaying());
}
} // namespace

TEST (Voice, BlockRenderMatchesSampleRender)
{
    // The constant-pitch position walk and the reads at settled gains (mono
    // and stereo) have 256-bit forms, and the position walks (constant pitch
    // and glide) forms with AVX-512 instructions: every form against the
    // oracle (where the processor has it).
    struct Restore { ~Restore() { widevectors::allow (true); widevectors::allow512 (true); } } restore;
    for (int width : { 512, 256, 128 })
    for (int mode = 0; mode < 3; ++mode)
        for (bool sample16 : { true, false })
            for (int channels : { 1, 2 })
                for (int loopMode : { 0, 2 })
                {
                    widevectors::allow (width >= 256);
                    widevectors::allow512 (width == 512);
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 0, false, -1, -1 });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, true, -1, 2500 });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 2, true, 700, -1 });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 0, false, 300, 1800 });
                    // Whole positions (the frame itself), slewing gains, runs cut short.
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 0, false, -1, 2100, 60, true, true });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, true, 900, 1700, 79, true, true });
                    // Gliding with bend and LFO held, given as per-sample arrays.
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, false, 700, 2500 });
                    // Gliding with bend and LFO held, given as the instrument's values.
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, false, -1, 2500, 79, false, false, false });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 2, false, 700, 3100, 79, true, true, false });
                    // A glide that has ended, or whose step is below the ratio's
                    // resolution, leaves the pitch step constant; a steal starts
                    // a fresh glide on the same voice.
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, false, 1500, 3300, 79, false, true, false, 2.0f });
                    compareBlockWithSamples ({ mode, sample16, channels, loopMode, 1, false, -1, 3300, 79, false, true, false, 1.0e7f });
                }
}

TEST (Voice, GlideProgressionMatchesTheStepByStepGlide)
{
    // Every ratio the progression claims must be the one the step-by-step
    // glide reaches, bit for bit; and it must claim a fair share of plain cases.
    struct Case
    {
        float ratio, step, target;
        bool claims;   // the case is an ordinary glide the progression must take
    };
    const float u1 = std::ldexp (1.0f, -23);   // spacing of floats in [1, 2)
    const Case cases[] = {
        { 0.2102f, 1.8e-6f, 1.0f, true },            // up, many spacings per step
        { 1.7f, -3.3e-5f, 1.0f, true },              // down
        { 0.51f, 2.5e-7f, 1.0f, true },              // a step of a few spacings, rounding
        { 0.99999f, 1.0e-6f, 1.0f, false },          // crosses into the next binade at once
        { 1.0f, -1.0e-6f, 0.5f, false },             // leaves its binade downward at once
        { 1.0f + 4096 * u1, -2.0e-6f, 0.5f, true },  // stops before the binade's floor
        { 1.5f + u1, 2.5f * u1, 2.0f, false },       // half-way steps: rounding depends on the ratio
        { 1.5f + u1, 3.5f * u1, 2.0f, false },
        { 1.5f, 0.25f * u1, 2.0f, false },           // below the spacing: the ratio holds
        { 0.9f, 1.0e-3f, 0.95f, true },              // reaches its target within the chunk
        { 0.9f, -1.0e-3f, 0.95f, false },            // steps away from its target
        { 1.2f, 1.0e-4f, 1.2f, false },              // at its target
        { 1.0e-39f, 1.0e-45f, 1.0f, false },         // subnormal ratio
        { 1.3f, std::numeric_limits<float>::quiet_NaN(), 1.0f, false },
        { 1.3f, 1.0e-5f, std::numeric_limits<float>::quiet_NaN(), false },
        { 1.3f, std::numeric_limits<float>::infinity(), 2.0f, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE ("ratio " + std::to_string (c.ratio) + " step " + std::to_string (c.step) + " target " + std::to_string (c.target));
        float increment = 0.0f;
        const int k = voicestep::glideProgression (c.ratio, c.step, c.target, engine::renderChunkSize, increment);
        ASSERT_GE (k, 0);
        ASSERT_LE (k, engine::renderChunkSize);
        if (c.claims)
            EXPECT_GE (k, 8);
        float serial = c.ratio;
        for (int i = 0; i < k; ++i)
        {
            serial = voicestep::stepGlide (serial, c.step, c.target);
            const float claimed = c.ratio + (float) (i + 1) * increment;
            ASSERT_EQ (0, std::memcmp (&serial, &claimed, sizeof (float))) << "step " << i << ": " << serial << " vs " << claimed;
        }
    }
    // A sweep of starts and steps around the binade edges and the target.
    for (float start : { 0.24999f, 0.25f, 0.2500001f, 0.4999f, 0.5f, 0.99995f, 1.0f, 1.00002f, 1.99997f })
        for (float step : { 3.0e-8f, 1.1e-7f, 7.7e-7f, 1.0e-5f, -3.0e-8f, -1.1e-7f, -7.7e-7f, -1.0e-5f })
            for (float target : { 0.25f, 0.5f, 1.0f, 1.0001f, 2.0f })
            {
                float increment = 0.0f;
                const int k = voicestep::glideProgression (start, step, target, 128, increment);
                float serial = start;
                for (int i = 0; i < k; ++i)
                {
                    serial = voicestep::stepGlide (serial, step, target);
                    const float claimed = start + (float) (i + 1) * increment;
                    ASSERT_EQ (0, std::memcmp (&serial, &claimed, sizeof (float)))
                        << start << " " << step << " " << target << " step " << i;
                }
            }
}

TEST (Voice, BlockRenderFollowsHeldBendOverAStillGlide)
{
    // A glide that no longer moves (ended, or a step below the ratio's
    // resolution), or one that moves throughout, with bend and LFO held per
    // block: each block's first sample takes the new bend into the pitch
    // step, and a moving glide's steps carry bend and LFO at every width of
    // the walk.
    struct Restore { ~Restore() { widevectors::allow (true); widevectors::allow512 (true); } } restore;
    for (int width : { 512, 256, 128 })
    for (float glideTime : { 2.0f, 1.0e7f, 2000.0f })
        for (float lfoDepth : { 0.0f, 0.6f })
        for (int mode = 0; mode < 3; ++mode)
        {
            SCOPED_TRACE ("glide " + std::to_string (glideTime) + " lfo depth " + std::to_string (lfoDepth) + " mode "
                          + std::to_string (mode) + " width " + std::to_string (width));
            widevectors::allow (width >= 256);
            widevectors::allow512 (width == 512);
            VoiceRig rig;
            rig.instrument.settings.interpolation = mode;
            rig.instrument.settings.voiceMode = 1;
            rig.instrument.settings.glideTime = glideTime;
            rig.instrument.settings.lfoDestination = lfoToPitch;
            rig.instrument.settings.lfoDepth = lfoDepth;
            rig.instrument.lastNote = 40;
            MRegion* region = rig.addRegion (sine (60000, 37.3, 2), 2, 44100, 60);
            MVoice oracle (rig.instrument), block (rig.instrument);
            ASSERT_TRUE (oracle.start (region, 67, 100, 0));
            ASSERT_TRUE (block.start (region, 67, 100, 0));
            const float bends[] = { 1.0f, 1.07f, 0.93f, 1.0f, 1.2f };
            constexpr int blockSize = 300;
            for (float bend : bends)
            {
                rig.instrument.bendRatio = bend;
                rig.instrument.lfo.value = (bend - 1.0f) * 3.0f;
                float ol[blockSize], orr[blockSize], bl[blockSize], br[blockSize];
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_TRUE (oracle.render (ol[i], orr[i]));
                ASSERT_EQ (block.renderBlock (bl, br, blockSize), blockSize);
                EXPECT_EQ (0, std::memcmp (ol, bl, sizeof (ol))) << "bend " << bend;
                EXPECT_EQ (0, std::memcmp (orr, br, sizeof (orr))) << "bend " << bend;
                EXPECT_EQ (block.getPosition(), oracle.getPosition());
                EXPECT_EQ (block.getPitchStep(), oracle.getPitchStep());
            }
        }
}

TEST (Voice, BlockRenderMatchesSampleRenderNearIndexSaturation)
{
    // Positions around the point where the frame index saturates.
    for (int mode = 0; mode < 3; ++mode)
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + " ch " + std::to_string (channels));
            VoiceRig rig;
            rig.instrument.settings.interpolation = mode;
            // Root key 0 played at 127: steps of about 1550 frames, above the
            // spacing of doubles there (1024), so the position crosses 9e18.
            MRegion* region = rig.addRegion (sine (64, 9.1, channels), channels, 44100, 0);
            region->settings.start = 9000000000000000000ull - 20000ull;
            region->settings.end = 18000000000000000000ull;
            MVoice oracle (rig.instrument), block (rig.instrument);
            ASSERT_TRUE (oracle.start (region, 127, 127, 0));
            ASSERT_TRUE (block.start (region, 127, 127, 0));
            float ol[300], orr[300], bl[300], br[300];
            for (int i = 0; i < 300; ++i)
                ASSERT_TRUE (oracle.render (ol[i], orr[i]));
            ASSERT_EQ (block.renderBlock (bl, br, 300), 300);
            EXPECT_EQ (0, std::memcmp (ol, bl, sizeof (ol)));
            EXPECT_EQ (0, std::memcmp (orr, br, sizeof (orr)));
            EXPECT_EQ (block.getPosition(), oracle.getPosition());
            EXPECT_GT (oracle.getPosition(), 9.0e18);
        }
}

TEST (Voice, BlockRenderOfAnIdleVoiceRendersNothing)
{
    VoiceRig rig;
    MVoice voice (rig.instrument);
    float l[4] = { 9, 9, 9, 9 }, r[4] = { 9, 9, 9, 9 };
    EXPECT_EQ (voice.renderBlock (l, r, 4), 0);
    EXPECT_EQ (l[0], 9.0f);
}

TEST (Voice, EnvelopesWorkedOutAheadAreTakenOnlyForTheirPlan)
{
    // Levels handed over ahead of a render follow the voice's plan at the
    // hand-over. A release that comes between (from another thread, say)
    // changes the plan: the voice must not take the decay's levels then.
    // Neither must it take levels for a plan that is not its own.
    enum Between { nothing, released, otherPlan };
    for (Between between : { nothing, released, otherPlan })
    {
        SCOPED_TRACE ("case " + std::to_string ((int) between));
        VoiceRig rig;
        MRegion* region = rig.addRegion (sine (60000, 41.7), 1, 48000, 60);
        region->settings.attack = 0.0f;
        region->settings.decay = 20.0f;
        region->settings.sustain = -6.0f;
        region->settings.release = 10.0f;
        region->updateCoefficients();
        MVoice oracle (rig.instrument), block (rig.instrument);
        ASSERT_TRUE (oracle.start (region, 60, 100, 0));
        ASSERT_TRUE (block.start (region, 60, 100, 0));
        constexpr int n = 128;
        float ol[n], orr[n], bl[n], br[n];
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (oracle.render (ol[i], orr[i]));
        ASSERT_EQ (block.renderBlock (bl, br, n), n);

        float level = 0.0f, aim = 0.0f, rate = 0.0f;
        ASSERT_TRUE (block.envelopePlan (level, aim, rate));
        if (between == otherPlan)
            rate *= 2.0f;
        float ahead[n];
        float v = level;
        for (int i = 0; i < n; ++i)
            ahead[i] = v = v + (aim - v) * rate;
        block.takeEnvelopes (ahead, n, level, aim, rate);
        if (between == released)
        {
            oracle.release();
            block.release();
        }
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (oracle.render (ol[i], orr[i]));
        ASSERT_EQ (block.renderBlock (bl, br, n), n);
        EXPECT_EQ (0, std::memcmp (ol, bl, sizeof (ol)));
        EXPECT_EQ (0, std::memcmp (orr, br, sizeof (orr)));
        EXPECT_EQ (block.getEnvelope(), oracle.getEnvelope());
    }
}
