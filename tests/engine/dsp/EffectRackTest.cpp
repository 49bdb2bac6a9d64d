#include "dsp/MEffectRack.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Default effect settings of a fresh instrument, every stage off.
MInstrumentSettings defaultSettings()
{
    MInstrumentSettings s;
    setInstrumentSettingsDefaults (s);
    return s;
}

MInstrumentSettings allOn()
{
    auto s = defaultSettings();
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delayTime = 0.01f;
    s.delayFeedback = 0.4f;
    return s;
}

std::unique_ptr<MEffectRack> makeRack (double rate, const MInstrumentSettings& s)
{
    auto rack = std::make_unique<MEffectRack>();
    rack->setParameters (s);
    rack->prepare (rate);
    return rack;
}

std::vector<float> signal (int n, float f, float phase)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = 0.6f * std::sin ((float) i * f + phase) + ((i % 97) == 0 ? 0.3f : 0.0f);
    return v;
}
} // namespace

TEST (EffectRack, AllStagesOffLeavesSignalUntouched)
{
    auto rack = makeRack (48000.0, defaultSettings());
    auto l = signal (1000, 0.01f, 0.0f), r = signal (1000, 0.013f, 1.0f);
    auto bl = l, br = r;
    rack->processBlock (bl.data(), br.data(), 1000);
    for (int i = 0; i < 1000; ++i)
    {
        float a = l[(size_t) i], b = r[(size_t) i];
        rack->process (a, b);
        ASSERT_EQ (a, l[(size_t) i]);
        ASSERT_EQ (b, r[(size_t) i]);
        ASSERT_EQ (bl[(size_t) i], l[(size_t) i]);
        ASSERT_EQ (br[(size_t) i], r[(size_t) i]);
    }
}

TEST (EffectRack, SyncTableGivesDelaySeconds)
{
    struct Case { std::int32_t index; float tempo; std::int32_t denominator; double seconds; };
    const Case cases[] = {
        { 3, 120.0f, 4, 0.5 },        // "1/4"
        { 1, 120.0f, 4, 2.0 },        // "1/1"
        { 8, 120.0f, 4, 2.0 / 3.0 },  // "1/2 Triplet (1/3)"
        { 3, 120.0f, 8, 1.0 },        // 6/8
        { 13, 120.0f, 4, 2.0 / 96.0 },
        { 7, 90.0f, 4, 240.0 / 90.0 / 64.0 },
        { 0, 120.0f, 4, (double) 0.3f },        // free time
        { 14, 120.0f, 4, (double) 0.3f },       // outside the table: free time
        { -1, 120.0f, 4, (double) 0.3f },
        { 3, 0.0f, 4, (double) 0.3f },          // tempo not above 0: free time
        { 3, -60.0f, 4, (double) 0.3f },
        { 3, kNaN, 4, (double) 0.3f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (MEffectRack::delaySeconds (c.index, 0.3f, c.tempo, c.denominator), c.seconds, 1e-12)
            << c.index << " " << c.tempo << " " << c.denominator;

    const float divisors[] = { 0, 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };
    for (int i = 1; i < 14; ++i)
        EXPECT_EQ (MEffectRack::syncDivisors[i], divisors[i]);
}

TEST (EffectRack, DelayLinesFollowTheirSyncIndices)
{
    auto s = defaultSettings();
    s.delayOn = 1;
    s.delaySyncLeft = 3;  // 0.5 s at 120/4
    s.delaySyncRight = 1; // 2.0 s
    auto rack = makeRack (48000.0, s);
    EXPECT_EQ (rack->delay.lengthLeft, 24000);
    EXPECT_EQ (rack->delay.lengthRight, 96000);

    // Both free: both take the free time.
    s.delaySyncLeft = s.delaySyncRight = 0;
    rack->setParameters (s);
    EXPECT_EQ (rack->delay.lengthLeft, 12000);
    EXPECT_EQ (rack->delay.lengthRight, 12000);

    // 10 BPM: "1/1" would be 24 s, the line keeps its time.
    rack->setTempo (10.0f, 4);
    s.delaySyncLeft = 1;
    rack->setParameters (s);
    EXPECT_EQ (rack->delay.lengthLeft, 12000);
    EXPECT_EQ (rack->delay.timeLeft, 0.25f);

    // A new tempo is only stored; it takes effect at the next hand-over.
    rack->setTempo (60.0f, 4);
    EXPECT_EQ (rack->delay.lengthLeft, 12000);
    rack->setParameters (s);
    EXPECT_EQ (rack->delay.lengthLeft, 4 * 48000);
}

TEST (EffectRack, SwitchedOffStageKeepsItsParameters)
{
    auto s = defaultSettings();
    s.delayOn = s.chorusOn = s.reverbOn = 1;
    auto rack = makeRack (48000.0, s);

    auto changed = s;
    changed.delayOn = changed.chorusOn = changed.reverbOn = 0;
    changed.cabinetOn = 1;
    changed.delayTime = 1.0f;
    changed.delayFeedback = 0.9f;
    changed.delayMix = 0.1f;
    changed.chorusRate = 3.0f;
    changed.chorusDepth = 0.1f;
    changed.reverbMix = 0.2f;
    rack->setParameters (changed);
    EXPECT_TRUE (rack->cabinetOn); // taken over in every call
    EXPECT_EQ (rack->delay.lengthLeft, 12000);
    EXPECT_EQ (rack->delay.feedback, 0.01f);
    EXPECT_EQ (rack->delay.mixRamp.getTargetValue(), 0.5f);
    EXPECT_EQ (rack->chorus.lfoLeft.frequency, 0.5f);
    EXPECT_EQ (rack->chorus.depthRamp.getTargetValue(), 0.5f);
    EXPECT_EQ (rack->reverb.getParameters().wetLevel, 0.5f);

    changed.delayOn = changed.chorusOn = changed.reverbOn = 1;
    rack->setParameters (changed);
    EXPECT_EQ (rack->delay.lengthLeft, 48000);
    EXPECT_EQ (rack->delay.feedback, 0.9f);
    EXPECT_EQ (rack->delay.mixRamp.getTargetValue(), 0.1f);
    EXPECT_EQ (rack->chorus.lfoLeft.frequency, 3.0f);
    EXPECT_FLOAT_EQ (rack->chorus.lfoRight.frequency, 3.6f);
    EXPECT_EQ (rack->chorus.depthRamp.getTargetValue(), 0.1f);
    const auto& p = rack->reverb.getParameters();
    EXPECT_EQ (p.wetLevel, 0.2f);
    EXPECT_EQ (p.dryLevel, 1.0f - 0.2f);
    EXPECT_EQ (p.freezeMode, 0.0f);
    EXPECT_EQ (p.roomSize, 0.6f);
    EXPECT_EQ (p.width, 0.7f);
}

TEST (EffectRack, PrepareClearsAndAppliesSettingsForNewRate)
{
    auto s = allOn();
    s.cabinetOn = 0;
    s.delayTime = 0.25f;
    s.chorusRate = 2.0f;
    auto rack = makeRack (48000.0, s);
    auto l = signal (4000, 0.02f, 0.0f), r = signal (4000, 0.03f, 0.5f);
    rack->processBlock (l.data(), r.data(), 4000);

    rack->prepare (96000.0);
    EXPECT_EQ (rack->sampleRate, 96000.0);
    EXPECT_EQ (rack->delay.lengthLeft, 24000);
    EXPECT_EQ (rack->chorus.lfoLeft.frequency, 2.0f);
    EXPECT_EQ (rack->chorus.lineLeft.length, 9600);
    EXPECT_EQ (rack->delay.mixRamp.getRampLength(), 960);
    EXPECT_FALSE (rack->delay.mixRamp.isSmoothing());

    // Silence in, silence out: the delay, chorus and reverb were cleared.
    s.distortionOn = 0;
    rack->setParameters (s);
    std::vector<float> zl (2000, 0.0f), zr (2000, 0.0f);
    rack->processBlock (zl.data(), zr.data(), 2000);
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_EQ (zl[(size_t) i], 0.0f) << i;
        ASSERT_EQ (zr[(size_t) i], 0.0f) << i;
    }

    // Rates that are not usable change nothing.
    for (double bad : { 0.0, -44100.0, (double) kNaN, (double) kInf })
    {
        rack->prepare (bad);
        EXPECT_EQ (rack->sampleRate, 96000.0);
    }
}

TEST (EffectRack, BlockChainEqualsSampleBySampleChain)
{
    struct Case { int onMask; int blockSize; };
    // Bit 0 distortion, 1 cabinet, 2 delay, 3 chorus, 4 reverb.
    const Case cases[] = { { 0x1D, 64 }, { 0x1D, 512 }, { 0x1D, 1 }, { 0x04, 300 }, { 0x08, 77 }, { 0x10, 1024 }, { 0x1F, 128 } };
    for (const auto& c : cases)
    {
        auto s = allOn();
        s.distortionOn = c.onMask & 1;
        s.cabinetOn = (c.onMask >> 1) & 1;
        s.delayOn = (c.onMask >> 2) & 1;
        s.chorusOn = (c.onMask >> 3) & 1;
        s.reverbOn = (c.onMask >> 4) & 1;
        auto a = makeRack (48000.0, s);
        auto b = makeRack (48000.0, s);
        // Change settings so that ramps run inside the blocks.
        s.delayMix = 0.8f;
        s.chorusDepth = 0.9f;
        s.reverbMix = 0.3f;
        s.distortionMix = 0.9f;
        a->setParameters (s);
        b->setParameters (s);

        const int n = 3000;
        auto l = signal (n, 0.011f, 0.0f), r = signal (n, 0.017f, 2.0f);
        auto bl = l, br = r;
        for (int start = 0; start < n; start += c.blockSize)
            b->processBlock (bl.data() + start, br.data() + start, std::min (c.blockSize, n - start));

        const bool exact = (c.onMask & 2) == 0;
        for (int i = 0; i < n; ++i)
        {
            float x = l[(size_t) i], y = r[(size_t) i];
            a->process (x, y);
            if (exact)
            {
                ASSERT_EQ (x, bl[(size_t) i]) << "mask " << c.onMask << " sample " << i;
                ASSERT_EQ (y, br[(size_t) i]) << "mask " << c.onMask << " sample " << i;
            }
            else
            {
                ASSERT_NEAR (x, bl[(size_t) i], 1e-5f) << "mask " << c.onMask << " sample " << i;
                ASSERT_NEAR (y, br[(size_t) i], 1e-5f) << "mask " << c.onMask << " sample " << i;
            }
        }
    }
}

TEST (EffectRack, ExtremeAndNonFiniteSettingsNeitherHangNorProduceNaN)
{
    const auto start = std::chrono::steady_clock::now();
    const float values[] = { kNaN, kInf, -kInf, 1e30f, -1e30f };
    for (float v : values)
    {
        auto s = allOn();
        s.cabinetOn = 0;
        s.distortionOn = 0;
        auto rack = makeRack (48000.0, s);
        // Time, tempo and the chorus's rate and depth at extremes; levels that
        // are not finite are ignored.
        s.delayTime = v;
        s.chorusRate = v;
        s.chorusDepth = v;
        if (! std::isfinite (v))
        {
            s.delayFeedback = s.delayMix = s.chorusMix = v;
            s.reverbSize = s.reverbDamping = s.reverbWidth = s.reverbMix = v;
        }
        else
            s.reverbSize = v; // the comb feedback stays below 1
        s.delaySyncLeft = 2;
        rack->setTempo (v, 4);
        rack->setParameters (s);
        rack->prepare (400000.0);
        rack->prepare (5.0);

        auto l = signal (4000, 0.05f, 0.0f), r = signal (4000, 0.07f, 1.0f);
        rack->processBlock (l.data(), r.data(), 4000);
        for (int i = 0; i < 4000; ++i)
        {
            ASSERT_FALSE (std::isnan (l[(size_t) i])) << v << " at " << i;
            ASSERT_FALSE (std::isnan (r[(size_t) i])) << v << " at " << i;
        }
        EXPECT_LE (rack->delay.lengthLeft, engine::delayLineSamples);
        EXPECT_LE (rack->delay.lengthRight, engine::delayLineSamples);
    }
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (30));
}

// The delay, chorus and reverb sleep through silence. Whatever happens while they
// sleep (echoes still in a line, a line made longer over stale samples, ramps and
// oscillators moving), the chain's output stays bit for bit that of the full block
// chain and of the sample-by-sample chain.
TEST (EffectRack, SleepingStagesChangeNoOutputBit)
{
    const plat::ScopedFlushToZero flush;   // as in the plug-in: tails end at exact zero
    auto s = defaultSettings();
    s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.0f;
    s.delayMix = 0.5f;
    auto skipping = makeRack (48000.0, s), full = makeRack (48000.0, s), bySample = makeRack (48000.0, s);
    full->skipSilentStages = false;
    MEffectRack* racks[] = { skipping.get(), full.get(), bySample.get() };

    const int block = 256;
    long long position = 0;
    auto run = [&] (int blocks, bool burst) {
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> l ((size_t) block, 0.0f), r ((size_t) block, 0.0f);
            if (burst && b == 0)
                for (int i = 0; i < 64; ++i)
                {
                    l[(size_t) i] = 0.5f * std::sin (0.3f * (float) i);
                    r[(size_t) i] = 0.4f * std::cos (0.2f * (float) i);
                }
            auto l2 = l, r2 = r, l3 = l, r3 = r;
            skipping->processBlock (l.data(), r.data(), block);
            full->processBlock (l2.data(), r2.data(), block);
            for (int i = 0; i < block; ++i)
                bySample->process (l3[(size_t) i], r3[(size_t) i]);
            ASSERT_EQ (0, std::memcmp (l.data(), l2.data(), sizeof (float) * block)) << "sample " << position;
            ASSERT_EQ (0, std::memcmp (r.data(), r2.data(), sizeof (float) * block)) << "sample " << position;
            ASSERT_EQ (0, std::memcmp (l.data(), l3.data(), sizeof (float) * block)) << "sample " << position;
            ASSERT_EQ (0, std::memcmp (r.data(), r3.data(), sizeof (float) * block)) << "sample " << position;
            position += block;
        }
    };
    auto setAll = [&] { for (auto* rack : racks) rack->setParameters (s); };

    // Before any input every stage sleeps as soon as it has checked its memory.
    run (4, false);
    EXPECT_TRUE (skipping->isDelayAsleep() && skipping->isChorusAsleep() && skipping->isReverbAsleep());

    // The reverb would never fall silent again after input (its rounding guard
    // keeps a tiny tail); without it, a burst's echo comes a quarter second later,
    // after a stretch of silent output, and must not be lost to an early sleep.
    s.reverbOn = 0;
    setAll();
    run (1, true);
    run (400, false);
    EXPECT_TRUE (skipping->isDelayAsleep() && skipping->isChorusAsleep());

    // A burst, then the line is made short while the burst is still in it and the
    // stages fall asleep; the line made long again plays what it kept.
    run (1, true);
    run (20, false);
    s.delayTime = 0.01f;
    setAll();
    run (400, false);
    EXPECT_TRUE (skipping->isDelayAsleep());
    s.delayTime = 0.25f;
    setAll();
    run (60, false);

    // Ramps and oscillators that move while the stages sleep: new chorus rate, depth
    // and mix, delay mix, and the reverb back on with new settings; then input.
    run (400, false);
    EXPECT_TRUE (skipping->isDelayAsleep() && skipping->isChorusAsleep());
    s.chorusRate = 2.3f;
    s.chorusDepth = 0.8f;
    s.chorusMix = 0.7f;
    s.delayMix = 0.9f;
    s.delayFeedback = 0.3f;
    s.reverbOn = 1;
    s.reverbMix = 0.6f;
    s.reverbWidth = 0.2f;
    setAll();
    run (7, false);
    run (1, true);
    run (40, false);
}
