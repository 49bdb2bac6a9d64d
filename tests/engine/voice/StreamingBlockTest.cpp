// The block render of a streaming voice against its per-sample render: two
// identical instruments, one rendered with render() sample by sample, the other
// with renderBlock() in blocks of uneven length, both served at the same
// sample positions. Every output sample must match bit for bit, and so must the
// voice's stream state and the underrun count.
#include "voice/MDSVoice.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "MemorySound.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testsupport::MemorySound;

std::vector<std::int16_t> noise (int frames, int channels, std::uint32_t seed)
{
    std::vector<std::int16_t> s ((size_t) (frames * channels));
    for (auto& v : s)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (std::int16_t) (((std::int32_t) ((seed >> 16) & 0xffff) - 32768) / 2);
    }
    return s;
}

struct Case
{
    const char* name;
    int channels = 2;
    int frames = 6000;           // of the sound
    int loopStart = -1;          // -1: no loop
    int loopEnd = -1;
    int streamFrames = 1024;
    bool sample16 = true;
    int interpolation = 2;
    double rateFactor = 1.0;     // sound rate / output rate
    int note = 60;
    std::uint64_t start = 0;     // region start
    bool glide = false;          // glide from an octave below
    float glideTime = 80.0f;
    bool held = false;           // bend and LFO as the instrument's values, held per block
    bool bend = false;           // bend moving every sample (per-sample arrays)
    bool lfo = false;            // pitch LFO with per-sample values
    int releaseAt = -1;          // release (sample index) ...
    bool fast = false;           // ... fast
    int stealAt = -1;            // steal, with a second note waiting
    int unservedFrom = -1;       // no service in [unservedFrom, unservedTo)
    int unservedTo = -1;
    int samples = 12000;
};

// An instrument with its own voices, suspended so that the shared streaming
// thread leaves it alone: the test serves the voice itself.
struct Rig
{
    explicit Rig (const Case& c)
    {
        auto& s = instrument.settings;
        s.streaming = 1;
        s.streamFrames = c.streamFrames;
        s.sample16Bit = c.sample16 ? 1 : 0;
        s.interpolation = c.interpolation;
        s.voiceCount = 2;
        if (c.glide)
        {
            s.voiceMode = 1;
            s.glideTime = c.glideTime;
            instrument.lastNote = c.note - 12;
        }
        if (c.lfo)
        {
            s.lfoDestination = 1;
            s.lfoDepth = 0.7f;
        }
        instrument.createVoices();
        instrument.setSuspended (true);
        instrument.waitForStreamingIdle();

        region = make (c, 3);
        other = make (c, 4);
    }

    MRegion* make (const Case& c, std::uint32_t seed)
    {
        auto sound = std::make_unique<MemorySound> (noise (c.frames, c.channels, seed), c.channels,
                                                    (std::int32_t) std::lround (44100.0 * c.rateFactor));
        if (c.loopStart >= 0)
        {
            sound->loop = true;
            sound->loopStart = c.loopStart;
            sound->loopEnd = c.loopEnd;
        }
        auto* r = new MRegion (&instrument, std::move (sound));
        r->settings.rootKey = 60;
        r->settings.release = 3.0f;
        r->settings.start = c.start;
        instrument.getGroup (0)->addRegion (r);
        r->clampPoints();
        return r;
    }

    MDSVoice& voice() { return *dynamic_cast<MDSVoice*> (instrument.getVoice (0)); }

    MInstrument instrument;
    MRegion* region = nullptr;
    MRegion* other = nullptr;
};

struct Modulation
{
    std::vector<float> bend, lfo;
    std::vector<char> moving;   // bool values
};

Modulation modulationFor (const Case& c)
{
    Modulation m;
    m.bend.resize ((size_t) c.samples, 1.0f);
    m.lfo.resize ((size_t) c.samples, 0.0f);
    m.moving.resize ((size_t) c.samples, 0);
    for (int i = 0; i < c.samples; ++i)
    {
        if (c.bend)
        {
            m.bend[(size_t) i] = (float) (1.0 + 0.25 * std::sin (i * 0.003));
            m.moving[(size_t) i] = (i / 500) % 2 == 0 ? 1 : 0;   // moving, still, moving ...
        }
        if (c.lfo)
            m.lfo[(size_t) i] = (float) std::sin (i * 0.01);
    }
    return m;
}

// Block lengths that meet chunk and buffer edges at many phases.
constexpr int blockLengths[] = { 64, 1, 37, 128, 200, 3, 129, 77 };

void applyEvents (const Case& c, Rig& rig, int at, int until)
{
    auto inside = [&] (int k) { return k >= at && k < until; };
    if (inside (c.releaseAt))
        c.fast ? rig.voice().fastRelease() : rig.voice().release();
    if (inside (c.stealAt))
    {
        rig.voice().steal();
        rig.voice().start (rig.other, (std::uint8_t) (c.note + 5), 90, 0);
    }
}

template <typename Set>
Case with (const char* name, Set set)
{
    Case c;
    c.name = name;
    set (c);
    return c;
}

bool serves (const Case& c, int at) { return ! (at >= c.unservedFrom && at < c.unservedTo); }

// Held modulation: the bend changes every eight blocks, the LFO stays.
void holdFor (const Case& c, Rig& rig, int block)
{
    constexpr float bends[] = { 1.0f, 1.03f, 1.0f, 0.96f };
    rig.instrument.bendRatio = bends[(block / 8) % 4];
    rig.instrument.bendMoving = false;
    rig.instrument.lfo.value = c.lfo ? 0.4f : 0.0f;
}

// Every interpolation mode of mono and stereo sounds, 16-bit and float, at a
// constant and at a gliding pitch, across buffer edges.
std::vector<Case> readCases()
{
    std::vector<Case> cases;
    for (int channels : { 1, 2 })
        for (int mode = 0; mode < 3; ++mode)
            for (bool sample16 : { true, false })
                for (bool glide : { false, true })
                {
                    Case c;
                    c.name = "read table";
                    c.channels = channels;
                    c.interpolation = mode;
                    c.sample16 = sample16;
                    c.glide = glide;
                    c.loopStart = 300;
                    c.loopEnd = 5000;
                    c.note = 67;
                    c.samples = 6000;
                    cases.push_back (c);
                }
    return cases;
}

void compareBlockWithSamples (const Case& c);
} // namespace

TEST (StreamingVoiceBlock, MatchesThePerSampleRenderBitForBit)
{
    const Case cases[] = {
        with ("one-shot stereo, step 1", [] (Case&) {}),
        with ("one-shot mono, float, linear, step 1.37", [] (Case& c) { c.channels = 1; c.sample16 = false; c.interpolation = 0; c.rateFactor = 1.37; }),
        with ("stereo loop, hermite, a fifth up", [] (Case& c) { c.loopStart = 1000; c.loopEnd = 2900; c.interpolation = 1; c.note = 67; }),
        with ("float stereo loop shorter than the head", [] (Case& c) { c.loopStart = 100; c.loopEnd = 181; c.sample16 = false; c.rateFactor = 0.77; }),
        with ("mono loop from an offset start", [] (Case& c) { c.channels = 1; c.loopStart = 500; c.loopEnd = 503; c.rateFactor = 1.01; c.start = 37; }),
        with ("short sample ends inside the head", [] (Case& c) { c.frames = 200; c.streamFrames = 512; c.note = 62; }),
        with ("ends inside a buffer at a high step", [] (Case& c) { c.frames = 3000; c.rateFactor = 2.0; c.note = 74; }),
        with ("glide", [] (Case& c) { c.loopStart = 300; c.loopEnd = 5000; c.glide = true; }),
        with ("bend moving, float", [] (Case& c) { c.loopStart = 10; c.loopEnd = 4000; c.sample16 = false; c.interpolation = 1; c.bend = true; }),
        with ("pitch LFO, mono", [] (Case& c) { c.channels = 1; c.loopStart = 10; c.loopEnd = 4000; c.interpolation = 0; c.lfo = true; }),
        with ("release ends inside a chunk", [] (Case& c) { c.loopStart = 1000; c.loopEnd = 2000; c.releaseAt = 5000; }),
        with ("fast release", [] (Case& c) { c.loopStart = 1000; c.loopEnd = 2000; c.rateFactor = 1.3; c.releaseAt = 2100; c.fast = true; }),
        with ("stolen: the waiting note streams next", [] (Case& c) { c.loopStart = 1000; c.loopEnd = 2000; c.interpolation = 1; c.stealAt = 3000; }),
        with ("late refills play silence", [] (Case& c) { c.loopStart = 1000; c.loopEnd = 5000; c.rateFactor = 1.5; c.unservedFrom = 400; c.unservedTo = 3000; }),
    };

    for (const Case& c : cases)
        compareBlockWithSamples (c);
}

TEST (StreamingVoiceBlock, EveryReadMatchesThePerSampleRender)
{
    for (const Case& c : readCases())
    {
        SCOPED_TRACE (std::string (c.channels == 1 ? "mono" : "stereo") + " mode " + std::to_string (c.interpolation)
                      + (c.sample16 ? " int16" : " float") + (c.glide ? " gliding" : " constant"));
        compareBlockWithSamples (c);
    }
}

TEST (StreamingVoiceBlock, HeldPitchMatchesThePerSampleRenderAtEveryWidth)
{
    // Bend and LFO held per block (the instrument's values): a glide that has
    // ended, or whose step is below the ratio's resolution, takes the
    // constant-pitch walk, whose positions and stereo reads have 256-bit and
    // AVX-512 forms; the reads meet the stretch's edges inside their groups.
    struct Restore { ~Restore() { widevectors::allow (true); widevectors::allow512 (true); } } restore;
    std::vector<Case> cases = readCases();
    for (float glideTime : { 2.0f, 1.0e7f })
        for (bool lfo : { false, true })
        {
            Case c;
            c.name = "held table";
            c.loopStart = 300;
            c.loopEnd = 5000;
            c.note = 79;   // gliding from an octave below
            c.samples = 6000;
            c.glide = true;
            c.glideTime = glideTime;
            c.lfo = lfo;
            cases.push_back (c);
        }
    for (int width : { 512, 256, 128 })
        for (Case c : cases)
        {
            widevectors::allow (width >= 256);
            widevectors::allow512 (width == 512);
            c.held = true;
            SCOPED_TRACE (std::string (c.channels == 1 ? "mono" : "stereo") + " mode " + std::to_string (c.interpolation)
                          + (c.sample16 ? " int16" : " float") + (c.glide ? " glide " + std::to_string (c.glideTime) : " constant")
                          + (c.lfo ? " lfo" : "") + " width " + std::to_string (width));
            compareBlockWithSamples (c);
        }
}

namespace
{
void compareBlockWithSamples (const Case& c)
{
    {
        SCOPED_TRACE (c.name);
        Rig bySample (c), byBlock (c);
        ASSERT_TRUE (bySample.region->isValid() && byBlock.region->isValid());
        const Modulation mod = modulationFor (c);
        bySample.instrument.bendRatio = byBlock.instrument.bendRatio = mod.bend[0];
        ASSERT_TRUE (bySample.voice().start (bySample.region, (std::uint8_t) c.note, 100, 0));
        ASSERT_TRUE (byBlock.voice().start (byBlock.region, (std::uint8_t) c.note, 100, 0));

        std::vector<float> al ((size_t) c.samples, 0.0f), ar = al, bl = al, br = al;
        int playedA = c.samples, playedB = c.samples;

        // Per sample: the instrument's values carry the modulation.
        for (int at = 0, k = 0; at < c.samples; at += blockLengths[k++ % 8])
        {
            const int until = std::min (c.samples, at + blockLengths[k % 8]);
            applyEvents (c, bySample, at, until);
            if (serves (c, at))
                bySample.voice().serviceRequest();
            if (c.held)
                holdFor (c, bySample, k);
            for (int i = at; i < until && playedA == c.samples; ++i)
            {
                if (! c.held)
                {
                    bySample.instrument.bendRatio = mod.bend[(size_t) i];
                    bySample.instrument.bendMoving = mod.moving[(size_t) i] != 0;
                    bySample.instrument.lfo.value = mod.lfo[(size_t) i];
                }
                if (! bySample.voice().render (al[(size_t) i], ar[(size_t) i]))
                    playedA = i;
            }
        }

        // In blocks: the same values through the per-sample arrays; every other
        // block also with the values the instrument shares among its voices
        // (the pitch LFO's factor, the ratio of an unglided voice).
        static_assert (sizeof (bool) == sizeof (char));
        const auto& settings = byBlock.instrument.settings;
        const std::int32_t destination = voicestep::pitchLfoDestinationFor (settings.lfoDestination, settings.lfoDepth);
        std::vector<float> factors (mod.bend.size()), unglided (mod.bend.size());
        for (size_t i = 0; i < mod.bend.size(); ++i)
            voicestep::sharedPitchOf (mod.bend[i], mod.lfo[i], destination, settings.lfoDepth, factors[i], unglided[i]);
        for (int at = 0, k = 0; at < c.samples && playedB == c.samples; at += blockLengths[k++ % 8])
        {
            const int until = std::min (c.samples, at + blockLengths[k % 8]);
            applyEvents (c, byBlock, at, until);
            if (serves (c, at))
                byBlock.voice().serviceRequest();
            MVoiceModulation m;
            m.bendRatio = mod.bend.data() + at;
            m.bendMoving = reinterpret_cast<const bool*> (mod.moving.data()) + at;
            m.lfoValue = mod.lfo.data() + at;
            if (k % 2 == 1)
            {
                m.lfoFactor = factors.data() + at;
                m.unglidedRatio = unglided.data() + at;
                m.lfoDestination = destination;
                m.lfoDepth = settings.lfoDepth;
            }
            if (c.held)
                holdFor (c, byBlock, k);
            const int got = byBlock.voice().renderBlock (bl.data() + at, br.data() + at, until - at, c.held ? nullptr : &m);
            if (got < until - at)
                playedB = at + got;
        }

        EXPECT_EQ (playedA, playedB);
        int firstDifference = -1;
        for (int i = 0; i < std::min (playedA, playedB) && firstDifference < 0; ++i)
            if (std::memcmp (&al[(size_t) i], &bl[(size_t) i], sizeof (float)) != 0
                || std::memcmp (&ar[(size_t) i], &br[(size_t) i], sizeof (float)) != 0)
                firstDifference = i;
        EXPECT_EQ (firstDifference, -1);

        MDSVoice& a = bySample.voice();
        MDSVoice& b = byBlock.voice();
        EXPECT_EQ (a.isPlaying(), b.isPlaying());
        EXPECT_EQ (a.getCurrentBlock(), b.getCurrentBlock());
        EXPECT_EQ (a.getBufferPosition(), b.getBufferPosition());
        EXPECT_EQ (a.getPosition(), b.getPosition());
        EXPECT_EQ (a.getEnvelope(), b.getEnvelope());
        EXPECT_EQ (bySample.instrument.getStreamUnderrunCount(), byBlock.instrument.getStreamUnderrunCount());
        if (c.unservedFrom >= 0)
            EXPECT_GT (byBlock.instrument.getStreamUnderrunCount(), 0u);
        else
            EXPECT_EQ (byBlock.instrument.getStreamUnderrunCount(), 0u);
        // The notes that should cross several blocks do.
        if (c.frames > 2 * c.streamFrames && c.loopStart >= 0 && c.releaseAt < 0 && c.stealAt < 0)
            EXPECT_GT (b.getCurrentBlock(), 3);
    }
}
} // namespace
