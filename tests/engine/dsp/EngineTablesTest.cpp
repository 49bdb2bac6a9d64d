/*
 * Checks the engine's shared lookups: decibel-to-gain and semitone-to-ratio conversions, velocity
 * curves, the engine clock and the seeded random source. Each conversion reads a table inside its
 * range and must match std::pow exactly outside it. Tabled inputs are cut toward zero to whole
 * hundredths. Only the first test calls fillEngineTables before reading the tables.
 */
#include "dsp/EngineTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

TEST (EngineTables, DecibelsToGainTableAndFallback)
{
    fillEngineTables();
    EXPECT_EQ (decibelsToGain (0.0f), 1.0f);
    // The table step is a hundredth of a decibel, so -60 dB is entry -6000, and 10^(-6000/2000)
    // gives 0.001.
    EXPECT_EQ (decibelsToGain (-60.0f), std::pow (10.0f, -6000.0f / 2000.0f));
    EXPECT_NEAR (decibelsToGain (-60.0f), 0.001f, 1e-9f);
    // Just past -60 dB and just above 0 dB the value is computed directly, so the table spans -60
    // to 0 dB.
    EXPECT_EQ (decibelsToGain (-60.001f), std::pow (10.0f, -60.001f / 20.0f));
    EXPECT_EQ (decibelsToGain (0.001f), std::pow (10.0f, 0.001f / 20.0f));
    EXPECT_GT (decibelsToGain (6.0f), 1.99f);
    // Cut toward 0 dB to whole hundredths.
    EXPECT_EQ (decibelsToGain (-0.009f), 1.0f);
    // -0.005 truncates to 0 hundredths, so it reads the 0 dB entry.
    EXPECT_EQ (decibelsToGain (-0.005f), 1.0f);
    EXPECT_EQ (decibelsToGain (-0.019f), decibelsToGain (-0.01f));
    EXPECT_EQ (decibelsToGain (-6.029f), decibelsToGain (-6.02f));
    // -6.03 is its own hundredth, so it must read a different entry than -6.02.
    EXPECT_NE (decibelsToGain (-6.03f), decibelsToGain (-6.02f));
    EXPECT_TRUE (std::isnan (decibelsToGain (std::nanf (""))));
}

TEST (EngineTables, SemitonesToRatioTableAndFallback)
{
    EXPECT_EQ (semitonesToRatio (0.0f), 1.0f);
    EXPECT_EQ (semitonesToRatio (12.0f), 2.0f);
    EXPECT_EQ (semitonesToRatio (24.0f), 4.0f);
    EXPECT_EQ (semitonesToRatio (-24.0f), 0.25f);
    // 24.5 and -30 semitones lie outside the table's ±24 range and fall back to pow.
    EXPECT_EQ (semitonesToRatio (24.5f), std::pow (2.0f, 24.5f / 12.0f));
    EXPECT_EQ (semitonesToRatio (-30.0f), std::pow (2.0f, -30.0f / 12.0f));
    // Inside the range the step is a cent: -0.5 semitones is -50 cents.
    EXPECT_EQ (semitonesToRatio (-0.5f), std::pow (2.0f, -50.0f / 1200.0f));
    // Cut toward zero to a whole cent, symmetric for both signs.
    EXPECT_EQ (semitonesToRatio (0.009f), 1.0f);
    EXPECT_EQ (semitonesToRatio (-0.009f), 1.0f);
    EXPECT_EQ (semitonesToRatio (-0.019f), std::pow (2.0f, -1.0f / 1200.0f));
    EXPECT_EQ (semitonesToRatio (0.019f), std::pow (2.0f, 1.0f / 1200.0f));
    // Never decreasing over the table, and each whole-cent step reaches the next entry
    // (the float offset may land just short of a cent, which truncation keeps below).
    for (int c = -2400; c < 2400; ++c)
        ASSERT_LE (semitonesToRatio (c / 100.0f), semitonesToRatio ((c + 1) / 100.0f)) << c;
    // In float, -20.46 times 100 lands just above -2046, so it truncates to -2045 cents, the same
    // as -20.455.
    EXPECT_EQ (semitonesToRatio (-20.46f), semitonesToRatio (-20.455f));
}

TEST (EngineTables, VelocityCurves)
{
    // Curve 0 starts at a floor of 0.01 rather than 0, and every curve ends at exactly 1 for
    // velocity 127.
    EXPECT_FLOAT_EQ (velocityCurveValue (0, 0), 0.01f);
    EXPECT_FLOAT_EQ (velocityCurveValue (0, 64), 226.0f / 300.0f);
    EXPECT_EQ (velocityCurveValue (0, 127), 1.0f);

    EXPECT_EQ (velocityCurveValue (1, 0), 0.0f);
    EXPECT_EQ (velocityCurveValue (1, 1), 1.0f / 8192.0f);
    EXPECT_NEAR (velocityCurveValue (1, 64), 0.138532f, 1e-6f);
    EXPECT_NEAR (velocityCurveValue (1, 126), 0.875244f, 1e-6f);
    EXPECT_EQ (velocityCurveValue (1, 127), 1.0f);

    EXPECT_EQ (velocityCurveValue (2, 0), 0.0f);
    EXPECT_NEAR (velocityCurveValue (2, 64), 0.503937f, 1e-6f);
    EXPECT_EQ (velocityCurveValue (2, 127), 1.0f);

    // Any other curve reads curve 1.
    for (int curve : { -1, 3, 7 })
        EXPECT_EQ (velocityCurveValue (curve, 100), velocityCurveValue (1, 100));
    // Out-of-range velocities stay inside the curve.
    EXPECT_EQ (velocityCurveValue (0, 200), velocityCurveValue (0, 127));

    // Each of the three curves must never decrease from one velocity to the next.
    for (int curve = 0; curve < 3; ++curve)
        for (int v = 0; v < 127; ++v)
            ASSERT_LE (velocityCurveValue (curve, (std::uint8_t) v), velocityCurveValue (curve, (std::uint8_t) (v + 1)));
}

// Filling again from four threads at once must leave a value read beforehand unchanged.
TEST (EngineTables, FillIsIdempotentAcrossThreads)
{
    const float before = decibelsToGain (-12.34f);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back ([] { fillEngineTables(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (decibelsToGain (-12.34f), before);
}

TEST (EngineTables, ClockAdvances)
{
    const double a = engineTimeMilliseconds();
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // The lower bound is 4 rather than 5 to allow for sleep and clock granularity.
    EXPECT_GE (engineTimeMilliseconds() - a, 4.0);
}

TEST (EngineTables, RandomSourceRangeAndIndependence)
{
    // Generators built with the same seed must give the same sequence, and a different seed must
    // diverge at some point.
    MRandom a (1234), b (1234), c (99);
    std::set<int> seen;
    bool differs = false;
    for (int i = 0; i < 10000; ++i)
    {
        const int va = a.next();
        ASSERT_GE (va, 0);
        ASSERT_LE (va, MRandom::maxValue);
        EXPECT_EQ (va, b.next());
        differs |= (va != c.next());
        seen.insert (va % 8);
    }
    EXPECT_TRUE (differs);
    EXPECT_EQ (seen.size(), 8u);   // picks modulo a small count reach every index

    MRandom d, e;   // clock-seeded generators created together still differ
    bool differ2 = false;
    for (int i = 0; i < 8; ++i)
        differ2 |= (d.next() != e.next());
    EXPECT_TRUE (differ2);
}
