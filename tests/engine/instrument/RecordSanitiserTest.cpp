// Values that instrument files and saved states carry beyond the ranges of the
// editor's controls and the host's parameters keep the meaning that the level
// and pitch formulas give them; only values that would break the arithmetic
// are brought to the nearest sound value.
#include "files/KwoWriter.h"
#include "instrument/MInstrument.h"
#include "voice/MVoice.h"
#include "instrument/RecordSanitiser.h"
#include "instrument/SavedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;

namespace
{
constexpr int sampleFrames = 200000;
// Each frame of the ramp sample holds its own index times this, so that a
// linearly interpolated read gives the voice's position.
constexpr float rampScale = 1.0f / 65536.0f;
constexpr float dcLevel = 0.25f;

enum class Sample { dc, ramp };

// One group with one looping region on every key, root key 60, played from
// float memory with linear interpolation, no clipping and no effects; the
// velocity term is 0 dB at every velocity.
KwoInstrument oneRegion (Sample kind)
{
    KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 0;
    k.settings.storedVoiceCount = 2;
    k.settings.storedSample16Bit = 0;
    k.settings.hardClip = 0;
    k.settings.interpolation = 0;
    k.settings.velocityCurve = 2;
    k.settings.velocityFloor = 0;
    k.settings.velocityOffset = 0;

    KwoRegion r;
    r.settings.loopMode = 2;
    r.sound.channels = 1;
    r.sound.samples.resize (sampleFrames);
    for (int i = 0; i < sampleFrames; ++i)
        r.sound.samples[(size_t) i] = kind == Sample::dc ? dcLevel : (float) i * rampScale;

    KwoGroup g;
    g.name = "G";
    g.regions = { r };
    k.groups = { g };
    return k;
}

// Renders numSamples samples of the left channel of output pair 0.
std::vector<float> render (MInstrument& inst, int numSamples)
{
    std::vector<float> out;
    std::vector<float> left (256), right (256);
    float* channels[2] = { left.data(), right.data() };
    while ((int) out.size() < numSamples)
    {
        const int n = std::min (256, numSamples - (int) out.size());
        inst.renderInstrument (channels, 2, n);
        out.insert (out.end(), left.begin(), left.begin() + n);
    }
    return out;
}

// Loads the instrument and renders one block, so that what the load queued has
// been dispatched and a note queued next starts at sample 0.
std::unique_ptr<MInstrument> load (const KwoInstrument& k)
{
    TempFolder tmp;
    const std::string path = tmp.file ("i.kwo");
    auto inst = std::make_unique<MInstrument>();
    if (! writeKwo (path, k) || ! inst->loadInstrumentFile (path))
        return nullptr;
    render (*inst, 256);
    return inst;
}

// The level of the note, in dB against the sample, once every ramp has settled.
// -infinity when it is silent.
double levelOf (MInstrument& inst, std::uint8_t velocity)
{
    inst.queueMidiEvent (0x90, 0, 60, velocity, 0);
    const auto out = render (inst, 1024);
    return 20.0 * std::log10 ((double) std::fabs (out.back()) / dcLevel);
}

// Velocity curve 2, as the voice evaluates it.
double linearCurve (int velocity) { return (double) ((float) velocity / 127.0f); }
} // namespace

TEST (RecordSanitiser, LoadedGainTermsPlayAtTheLevelTheirFormulasGive)
{
    const double silent = -std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        std::function<void (KwoInstrument&)> set;
        std::uint8_t velocity;
        double expectedDb;
    };
    auto velocity = [] (std::int32_t floor, std::int32_t offset)
    {
        return [=] (KwoInstrument& k) { k.settings.velocityFloor = floor; k.settings.velocityOffset = offset; };
    };
    auto regionVolume = [] (float db) { return [=] (KwoInstrument& k) { k.groups[0].regions[0].settings.volume = db; }; };
    auto groupVolume = [] (float db) { return [=] (KwoInstrument& k) { k.groups[0].settings.volume = db; }; };

    const Case cases[] = {
        // Velocity dB = curve x |floor + offset| + floor.
        { "floor -48, offset 0 (the defaults)", velocity (-48, 0), 64, linearCurve (64) * 48 - 48 },
        { "offset +10 above the editor's 0", velocity (-30, 10), 127, -10.0 },
        { "offset +10 above the editor's 0", velocity (-30, 10), 64, linearCurve (64) * 20 - 30 },
        { "offset -60 below the editor's -30", velocity (-60, -60), 127, 60.0 },
        { "floor -90 below the editor's -60", velocity (-90, 0), 64, linearCurve (64) * 90 - 90 },
        { "floor +20 above the editor's 0", velocity (20, -20), 100, 20.0 },
        { "a term that would reach 904 dB stops at 96 dB", velocity (-48, 1000), 127, 96.0 },
        { "a floor of 500 dB stops at 96 dB", velocity (500, 0), 1, 96.0 },
        // Region volume; group volume, -30 dB or less muting the group.
        { "region volume +20 dB", regionVolume (20.0f), 100, 20.0 },
        { "region volume +60 dB", regionVolume (60.0f), 100, 60.0 },
        { "region volume +400 dB stops at 96 dB", regionVolume (400.0f), 100, 96.0 },
        { "region volume -90 dB", regionVolume (-90.0f), 100, -90.0 },
        { "group volume +12 dB above the host's +6", groupVolume (12.0f), 100, 12.0 },
        { "group volume -29.9 dB", groupVolume (-29.9f), 100, -29.9 },
        { "group volume -30 dB mutes", groupVolume (-30.0f), 100, silent },
        { "group volume -80 dB below the host's -60 mutes", groupVolume (-80.0f), 100, silent },
        { "group volume +500 dB stops at 96 dB", groupVolume (500.0f), 100, 96.0 },
        { "group +50 dB and region +50 dB", [] (KwoInstrument& k) {
              k.groups[0].settings.volume = 50.0f;
              k.groups[0].regions[0].settings.volume = 50.0f; }, 100, 100.0 },
        { "instrument volume +12 dB above the host's +6", [] (KwoInstrument& k) { k.settings.volume = 12.0f; }, 100, 12.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.what << ", velocity " << (int) c.velocity);
        KwoInstrument k = oneRegion (Sample::dc);
        c.set (k);
        auto inst = load (k);
        ASSERT_NE (inst, nullptr);
        const double db = levelOf (*inst, c.velocity);
        if (std::isinf (c.expectedDb))
            EXPECT_TRUE (std::isinf (db) && db < 0.0) << db;
        else
            EXPECT_NEAR (db, c.expectedDb, 0.015);   // the gain table cuts to 0.01 dB
    }
}

TEST (RecordSanitiser, LoadedTuningPlaysAtThePitchItsFormulaGives)
{
    struct Case
    {
        const char* what;
        float groupSemitones, regionCents;
        double expectedStep;
    };
    const Case cases[] = {
        { "untuned", 0.0f, 0.0f, 1.0 },
        { "group +12, the host's highest", 12.0f, 0.0f, 2.0 },
        { "group +24", 24.0f, 0.0f, 4.0 },
        { "group -36", -36.0f, 0.0f, 0.125 },
        { "region +1900 cents", 0.0f, 1900.0f, std::pow (2.0, 19.0 / 12.0) },
        { "group +24 and region -1200 cents", 24.0f, -1200.0f, 2.0 },
        { "group +120 and region +1200 cents", 120.0f, 1200.0f, 2048.0 },
        { "group +500 stops at +120", 500.0f, 0.0f, 1024.0 },
        { "region -50000 cents stops at -12000", 0.0f, -50000.0f, 1.0 / 1024.0 },
        { "the lowest tuning, -240 semitones", -1.0e30f, -1.0e30f, std::pow (2.0, -20.0) },
    };

    const int n = 64;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KwoInstrument k = oneRegion (Sample::ramp);
        k.groups[0].settings.tune = c.groupSemitones;
        k.groups[0].regions[0].settings.tune = c.regionCents;
        auto inst = load (k);
        ASSERT_NE (inst, nullptr);
        inst->queueMidiEvent (0x90, 0, 60, 100, 0);
        const auto out = render (*inst, n + 1);
        // Sample i is read at position i x step, and the ramp gives the position.
        const double step = (double) out[(size_t) n] / rampScale / n;
        EXPECT_NEAR (step / c.expectedStep, 1.0, 1e-4) << step;
    }
}

TEST (RecordSanitiser, LoadedGlideTimePlaysAtTheSpeedItGives)
{
    // Legato from note 60 to 72: the pitch step moves from 1 towards 2 by
    // 1 / (glide time x 44.1) per sample. Measured half a second later.
    struct Case { float glideMs; double expectedStep; };
    const Case cases[] = {
        { 100.0f, 2.0 },
        { 1000.0f, 1.5 },              // the host's longest glide
        { 5000.0f, 1.1 },
        { 20000.0f, 1.025 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.glideMs);
        KwoInstrument k = oneRegion (Sample::ramp);
        k.settings.voiceMode = 2;
        k.settings.glideTime = c.glideMs;
        auto inst = load (k);
        ASSERT_NE (inst, nullptr);
        inst->queueMidiEvent (0x90, 0, 60, 100, 0);
        render (*inst, 64);
        inst->queueMidiEvent (0x90, 0, 72, 100, 0);
        const auto out = render (*inst, 22100);
        const double step = ((double) out[22099] - (double) out[21999]) / rampScale / 100.0;
        EXPECT_NEAR (step, c.expectedStep, 2e-3);
    }
}

TEST (RecordSanitiser, VelocityTermsStayWithinTheBoundAndKeepTheirMeaningBelowIt)
{
    // Every pair whose velocity term cannot exceed 96 dB is kept as it is; every
    // other pair is moved so that no curve value reaches more than 96 dB.
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const std::int32_t values[] = { lowest, -(1 << 21), -(1 << 20) - 1, -100000, -1000, -193, -192, -97, -96,
                                    -60, -48, -30, -1, 0, 10, 48, 95, 96, 97, 192, 193, 1000, 1 << 21, highest };
    auto highestDb = [] (std::int64_t floor, std::int64_t offset)
    {
        return std::max ((double) floor, (double) std::llabs (floor + offset) + (double) floor);
    };

    for (auto floor : values)
        for (auto offset : values)
        {
            SCOPED_TRACE (testing::Message() << floor << " " << offset);
            MInstrumentSettings s;
            setInstrumentSettingsDefaults (s);
            s.velocityFloor = floor;
            s.velocityOffset = offset;
            sanitiseInstrumentSettings (s);

            if (highestDb (floor, offset) <= 96.0 && floor >= -(1 << 20))
            {
                EXPECT_EQ (s.velocityFloor, floor);
                EXPECT_EQ (s.velocityOffset, offset);
            }
            EXPECT_LE (highestDb (s.velocityFloor, s.velocityOffset), 96.0);
            // The voice's single-precision term, at the top of every curve.
            const float range = (float) std::llabs ((std::int64_t) s.velocityFloor + s.velocityOffset);
            EXPECT_LE (1.0f * range + (float) s.velocityFloor, 96.5f);
        }
}

TEST (RecordSanitiser, RestoredStateKeepsVelocityTermsAndGroupValuesBeyondTheEditorRanges)
{
    KwoInstrument k = oneRegion (Sample::dc);
    auto inst = load (k);
    ASSERT_NE (inst, nullptr);

    MSavedState state = captureSavedState (*inst);
    state.settings.velocityFloor = -30;
    state.settings.velocityOffset = 10;
    state.groups[0].volume = 12.0f;
    std::vector<std::uint8_t> blob;
    appendStateBlob (blob, "/i.kwo", state);

    std::string path;
    std::size_t offset = 0;
    ASSERT_EQ (splitStateBlob (blob.data(), blob.size(), path, offset), SavedStatePath::instrument);
    MSavedState read;
    ASSERT_TRUE (parseSavedStateBlock (blob.data() + offset, blob.size() - offset, read));
    restoreSavedState (*inst, read);

    // -10 dB from the velocity terms, +12 dB from the group.
    EXPECT_NEAR (levelOf (*inst, 127), 2.0, 0.015);
}

TEST (RecordSanitiser, HighestTuningKeepsThePitchStepFiniteAndPositionsWithinRange)
{
    // Everything that raises the pitch at its most: tune values far beyond the
    // bound, the note 127 semitones above the root key, a bend range of 127 with
    // the wheel at the top, the LFO at full depth on pitch, and a sample at
    // 1,536,000 Hz played at an output rate of 1 Hz.
    KwoInstrument k = oneRegion (Sample::dc);
    k.groups[0].settings.tune = 1.0e30f;
    k.groups[0].regions[0].settings.tune = 1.0e30f;
    k.groups[0].regions[0].settings.rootKey = 0;
    k.groups[0].regions[0].sound.sampleRate = 1536000;
    k.settings.lfoDestination = 1;
    k.settings.modulationSource = 0;
    k.settings.lfoDepth = 1.0f;
    auto inst = load (k);
    ASSERT_NE (inst, nullptr);
    inst->setSampleRate (1.0f);

    inst->queueMidiEvent (0xB0, 0, 6, 127, 0);        // bend range 127 semitones
    inst->queueMidiEvent (0xE0, 0, 127, 127, 0);      // wheel at the top
    render (*inst, 160000);                           // the bend ratio slews there at 0.01 per sample
    inst->queueMidiEvent (0x90, 0, 127, 100, 0);

    std::vector<float> left (1), right (1);
    float* channels[2] = { left.data(), right.data() };
    bool started = false;
    for (int i = 0; i < 64; ++i)
    {
        inst->renderInstrument (channels, 2, 1);
        ASSERT_TRUE (std::isfinite (left[0]) && std::isfinite (right[0]));
        for (const auto& voice : inst->voices)
        {
            const double step = voice->getPitchStep();
            ASSERT_TRUE (std::isfinite (step));
            EXPECT_LT (step, std::ldexp (1.0, 62));
            started = started || step > 1.0e15;
        }
    }
    EXPECT_TRUE (started);   // the note did start, at a pitch step above 2^49
}

// Shares and positions (pan, depths, mixes, the effects' unit values) are held to
// their ends, here written out so that a change of the settings table that would
// move a stored value shows; a value inside stays exactly, a non-finite one takes
// the default.
TEST (RecordSanitiser, SharesAndPositionsStayBetweenTheirEnds)
{
    using S = MInstrumentSettings;
    struct Case { float S::* field; float low, high; };
    const Case cases[] = {
        { &S::pan, -1.0f, 1.0f },          { &S::lfoDepth, 0.0f, 1.0f },      { &S::filterCutoff, 0.0f, 1.0f },
        { &S::distortionDrive, 0.0f, 1.0f }, { &S::distortionGain, 0.0f, 1.0f }, { &S::distortionMix, 0.0f, 1.0f },
        { &S::delayFeedback, 0.0f, 1.0f }, { &S::delayMix, 0.0f, 1.0f },      { &S::chorusMix, 0.0f, 1.0f },
        { &S::reverbSize, 0.0f, 1.0f },    { &S::reverbDamping, 0.0f, 1.0f }, { &S::reverbWidth, 0.0f, 1.0f },
        { &S::reverbMix, 0.0f, 1.0f },
    };
    S defaults;
    setInstrumentSettingsDefaults (defaults);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const Case& c = cases[i];
        const float inside = c.low + (c.high - c.low) * 0.3f;
        const std::pair<float, float> values[] = { { c.low - 0.5f, c.low }, { c.high + 7.0f, c.high }, { inside, inside },
                                                   { -1.0e30f, c.low }, { NAN, defaults.*c.field } };
        for (const auto& [given, expected] : values)
        {
            S s = defaults;
            s.*c.field = given;
            sanitiseInstrumentSettings (s);
            EXPECT_EQ (s.*c.field, expected) << "field " << i << ", value " << given;
        }
    }

    MGroupSettings g;
    setGroupSettingsDefaults (g);
    for (const auto& [given, expected] : { std::pair<float, float> { -3.0f, -1.0f }, { 2.0f, 1.0f }, { 0.25f, 0.25f } })
    {
        g.pan = given;
        sanitiseGroupSettings (g);
        EXPECT_EQ (g.pan, expected) << given;
    }
}
