// Values from instrument files that would overflow the mix, the pitch or the
// recursive state of the filter and effects: the output stays finite, and a
// later normal instrument on the same instance plays clean.
#include "files/KwoWriter.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace testsupport;

namespace
{
// Filter and every effect on, so that a non-finite value has every recursion
// to get stuck in.
void everyStageOn (MInstrumentSettings& s)
{
    s.filterType = 1;
    s.filterCutoff = 0.6f;
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delayFeedback = 0.5f;
    s.delayMix = 0.5f;
    s.reverbMix = 0.5f;
}

KwoInstrument instrumentWith (const std::vector<float>& samples, bool streaming, float tune)
{
    KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedSample16Bit = 0;
    k.settings.storedStreamFrames = 4096;
    k.settings.storedVoiceCount = 8;
    everyStageOn (k.settings);
    KwoGroup group;
    KwoRegion region;
    region.samplePath = "s.wav";
    region.settings.tune = tune;
    region.settings.loopMode = 2;
    region.settings.loopStart = 10;
    region.sound.channels = 1;
    region.sound.samples = samples;
    group.regions.push_back (region);
    k.groups.push_back (group);
    return k;
}

std::vector<float> sine (int frames)
{
    std::vector<float> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = 0.5f * std::sin ((float) i * 0.05f);
    return s;
}

// Loads as the processor does: with the instrument suspended, so that the
// streaming thread keeps away from the voices being replaced.
bool load (MInstrument& in, const std::string& path)
{
    in.setSuspended (true);
    const bool loaded = in.loadInstrumentFile (path);
    in.setSuspended (false);
    return loaded;
}

struct Rendered
{
    bool finite = true;
    float peak = 0.0f;
    std::vector<float> blockPeaks;
};

// Renders blocks with notes, the bend range and wheel at their maximum, the mod
// wheel and the sustain pedal; the events come at the start of the first block.
Rendered play (MInstrument& in, int blocks, bool hostileControls)
{
    Rendered result;
    std::vector<float> l (512), r (512);
    float* channels[2] = { l.data(), r.data() };
    for (int b = 0; b < blocks; ++b)
    {
        if (b == 0)
        {
            if (hostileControls)
            {
                in.queueMidiEvent (0xB0, 0, 6, 127, 0);      // bend range 127 semitones
                in.queueMidiEvent (0xE0, 0, 127, 127, 0);    // wheel fully up
                in.queueMidiEvent (0xB0, 0, 1, 127, 0);      // mod wheel
                in.queueMidiEvent (0xB0, 0, 64, 127, 0);     // sustain pedal down
            }
            for (int n = 40; n <= 100; n += 12)
                in.queueMidiEvent (0x90, 0, (std::uint8_t) n, 127, 0);
        }
        if (b == blocks / 2)
            for (int n = 40; n <= 100; n += 12)
                in.queueMidiEvent (0x80, 0, (std::uint8_t) n, 0, 10);
        in.renderInstrument (channels, 2, 512);
        float blockPeak = 0.0f;
        for (int i = 0; i < 512; ++i)
            for (float v : { l[(size_t) i], r[(size_t) i] })
            {
                result.finite = result.finite && std::isfinite (v);
                if (std::isfinite (v))
                    blockPeak = std::max (blockPeak, std::fabs (v));
            }
        result.blockPeaks.push_back (blockPeak);
        result.peak = std::max (result.peak, blockPeak);
    }
    return result;
}
} // namespace

TEST (NonFinite, HostileInstrumentsGiveFiniteOutputAndLeaveNothingBehind)
{
    const float huge = 3.0e38f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> hugeSamples (3000);
    for (size_t i = 0; i < hugeSamples.size(); ++i)
        hugeSamples[i] = (i % 3 == 0) ? huge : ((i % 3 == 1) ? -huge : 1.0e30f);
    std::vector<float> brokenSamples = sine (3000);
    for (size_t i = 0; i < brokenSamples.size(); i += 7)
        brokenSamples[i] = (i % 2 == 0) ? inf : nan;

    struct Case
    {
        const char* name;
        std::vector<float> samples;
        bool streaming;
        float tune;   // cents
        bool hostileControls;
    };
    const Case cases[] = {
        { "huge floats in memory", hugeSamples, false, 0.0f, false },
        { "huge floats streamed", hugeSamples, true, 0.0f, false },
        { "infinity and NaN in the record", brokenSamples, false, 0.0f, true },
        { "huge tune streamed", sine (20000), true, 100000.0f, false },
        { "huge tune with bend range and wheel at max", sine (20000), false, 153500.0f, true },
        { "huge tune with bend range and wheel at max, streamed", sine (20000), true, 153500.0f, true },
        { "far down tune", sine (20000), false, -1.0e6f, true },
    };

    TempFolder folder;
    const std::string normalPath = folder.file ("normal.kwo");
    ASSERT_TRUE (writeKwo (normalPath, instrumentWith (sine (20000), false, 0.0f)));

    // Each case against a control instance that plays the same, with the normal
    // instrument in place of the hostile one: afterwards both must sound alike.
    auto run = [&] (const std::string& firstPath, bool hostileControls, Rendered& first, Rendered& after)
    {
        MInstrument in;
        in.clockSource = [] () noexcept { return 1000.0; };   // start times decide nothing here
        in.random.setSeed (3);
        in.setSampleRate (48000.0f);
        ASSERT_TRUE (load (in, firstPath));
        first = play (in, 40, hostileControls);
        ASSERT_TRUE (load (in, normalPath));
        in.queueMidiEvent (0xE0, 0, 0, 64, 0);   // wheel back to the centre
        after = play (in, 40, false);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = folder.file ("hostile.kwo");
        ASSERT_TRUE (writeKwo (path, instrumentWith (c.samples, c.streaming, c.tune)));

        Rendered hostile, after, control, controlAfter;
        run (path, c.hostileControls, hostile, after);
        run (normalPath, c.hostileControls, control, controlAfter);
        EXPECT_TRUE (hostile.finite);
        EXPECT_TRUE (after.finite);
        ASSERT_TRUE (controlAfter.finite);
        EXPECT_GT (controlAfter.peak, 0.05f);
        EXPECT_EQ (after.blockPeaks, controlAfter.blockPeaks);
    }
}

TEST (NonFinite, PitchStepIsBoundedAfterModulation)
{
    TempFolder folder;
    const std::string path = folder.file ("tune.kwo");
    ASSERT_TRUE (writeKwo (path, instrumentWith (sine (20000), true, 153500.0f)));
    MInstrument in;
    in.setSampleRate (44100.0f);
    ASSERT_TRUE (load (in, path));
    play (in, 4, true);
    bool anyPlaying = false;
    for (int v = 0; v < in.getNumVoices(); ++v)
    {
        const MVoice* voice = in.getVoice (v);
        // A streaming voice never steps past a whole stream buffer (4096 frames).
        EXPECT_TRUE (std::isfinite (voice->getPitchStep()));
        EXPECT_LT (voice->getPitchStep(), 4096.0);
        EXPECT_TRUE (std::isfinite (voice->getPosition()));
        anyPlaying = anyPlaying || voice->isPlaying();
    }
    EXPECT_TRUE (anyPlaying);   // the loop keeps the voices going at the bounded step
}

TEST (NonFinite, FilterAndEffectStateIsClearedOnLoadPrepareAndReset)
{
    // A non-finite value fed straight into the filter and the chain (bypassing
    // the render's guard) fills every recursion with NaN; each of these clears it.
    TempFolder folder;
    const std::string normalPath = folder.file ("normal.kwo");
    ASSERT_TRUE (writeKwo (normalPath, instrumentWith (sine (20000), false, 0.0f)));

    struct Way { const char* name; void (*clear) (MInstrument&, const std::string&); };
    const Way ways[] = {
        { "load", [] (MInstrument& in, const std::string& path) { ASSERT_TRUE (load (in, path)); } },
        { "prepare", [] (MInstrument& in, const std::string&) { in.setSampleRate (44100.0f); } },
        { "reset", [] (MInstrument& in, const std::string&) { in.requestStateClear(); } },
        { "render", [] (MInstrument&, const std::string&) {} },   // the render's own guard
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        MInstrument in;
        in.setSampleRate (48000.0f);
        ASSERT_TRUE (load (in, normalPath));
        play (in, 2, false);   // designs the filter

        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int i = 0; i < 2000; ++i)
        {
            float l = nan, r = nan;
            in.filterLeft.process (l);
            in.filterRight.process (r);
            in.effectRack.process (l, r);
        }
        ASSERT_FALSE (std::isfinite (in.filterLeft.y1));

        way.clear (in, normalPath);
        const Rendered after = play (in, 30, false);
        EXPECT_TRUE (after.finite);
        EXPECT_GT (after.peak, 0.05f);
        EXPECT_TRUE (std::isfinite (in.filterLeft.y1) && std::isfinite (in.filterRight.y1));
    }
}
