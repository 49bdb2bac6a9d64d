/*
 * Checks the linear smoother from outside. A ramp takes a set number of equal steps and ends
 * exactly on its target, and giving the same target again leaves the ramp alone. A length of zero,
 * or a reset, jumps straight to the target. Runs from skip and getNextValues match the same number
 * of single getNextValue calls. The tests call reset before setTargetValue to give the ramp a
 * length; with the default length of 0 a target is a jump, as the third test shows.
 */
#include "dsp/SmoothedValue.h"

#include <gtest/gtest.h>

#include <vector>

TEST (SmoothedValue, RampTakesEqualStepsAndLandsOnTarget)
{
    MSmoothedValue v (0.0f);
    v.reset (4);
    v.setTargetValue (1.0f);
    EXPECT_TRUE (v.isSmoothing());
    EXPECT_FLOAT_EQ (v.getNextValue(), 0.25f);
    EXPECT_FLOAT_EQ (v.getNextValue(), 0.5f);
    EXPECT_FLOAT_EQ (v.getNextValue(), 0.75f);
    // EXPECT_EQ, not a float tolerance: the fourth step must give exactly the target.
    EXPECT_EQ (v.getNextValue(), 1.0f);
    EXPECT_FALSE (v.isSmoothing());
    // Once the ramp is over, further calls keep returning the target.
    EXPECT_EQ (v.getNextValue(), 1.0f);

    // A target that does not divide evenly still ends exactly on it.
    MSmoothedValue w (0.1f);
    // A change of 0.6 over 441 steps has no exact float increment, yet the last of the 441 values
    // must equal 0.7 exactly.
    w.reset (441);
    w.setTargetValue (0.7f);
    float last = 0.0f;
    for (int i = 0; i < 441; ++i)
        last = w.getNextValue();
    EXPECT_EQ (last, 0.7f);
}

TEST (SmoothedValue, SameTargetDoesNotRestartRamp)
{
    MSmoothedValue v (0.0f);
    v.reset (10);
    v.setTargetValue (1.0f);
    v.getNextValue();
    v.getNextValue();
    v.setTargetValue (1.0f);
    // Two of ten steps are used, and setting the same target again keeps 8 remaining rather than
    // restarting at 10.
    EXPECT_EQ (v.getRemainingSteps(), 8);
    // A new target restarts from the current value with the full length.
    const float now = v.getCurrentValue();
    v.setTargetValue (0.0f);
    EXPECT_EQ (v.getRemainingSteps(), 10);
    // The new ramp runs from now to 0 in 10 steps, so the first step takes off a tenth of now.
    EXPECT_FLOAT_EQ (v.getNextValue(), now - now / 10.0f);
}

TEST (SmoothedValue, ZeroLengthJumpsAndResetStopsRamp)
{
    MSmoothedValue v (0.5f);
    v.setTargetValue (2.0f); // default ramp length 0
    EXPECT_FALSE (v.isSmoothing());
    EXPECT_EQ (v.getCurrentValue(), 2.0f);

    v.reset (100);
    v.setTargetValue (3.0f);
    v.getNextValue();
    v.reset (48000.0, 0.01); // floor(480) steps, jumps to target
    EXPECT_EQ (v.getRampLength(), 480);
    EXPECT_FALSE (v.isSmoothing());
    // Current and target both read 3 after the reset, though only one step of the 100-step ramp
    // toward 3 had been taken.
    EXPECT_EQ (v.getCurrentValue(), 3.0f);
    EXPECT_EQ (v.getTargetValue(), 3.0f);

    // Both values are set at once, so the next value is -1 with no ramp.
    v.setCurrentAndTargetValue (-1.0f);
    EXPECT_EQ (v.getNextValue(), -1.0f);
}

TEST (SmoothedValue, SkipMatchesSteps)
{
    MSmoothedValue a (0.0f), b (0.0f);
    a.reset (8);
    b.reset (8);
    a.setTargetValue (1.0f);
    b.setTargetValue (1.0f);
    // Three of eight steps from 0 toward 1 is 3/8 = 0.375, and skip returns the value it lands on.
    EXPECT_FLOAT_EQ (a.skip (3), 0.375f);
    for (int i = 0; i < 3; ++i)
        b.getNextValue();
    EXPECT_FLOAT_EQ (a.getCurrentValue(), b.getCurrentValue());
    // Skipping more steps than remain stops on the target and ends the ramp.
    EXPECT_EQ (a.skip (100), 1.0f);
    EXPECT_FALSE (a.isSmoothing());
}

// A run of values equals the same number of single steps, bit for bit: at rest,
// within a ramp, and across the ramp's end.
TEST (SmoothedValue, NextValuesMatchSingleSteps)
{
    struct Case
    {
        int rampSteps, before, count;
    };
    // Each case is {ramp length, single steps taken first, values in one run}. {0,0,5} is at rest,
    // {7,2,9} crosses the ramp's end after 5 values, and {7,7,4} starts just as the ramp has
    // finished.
    for (const Case c : { Case { 0, 0, 5 }, Case { 7, 0, 3 }, Case { 7, 2, 9 }, Case { 7, 7, 4 }, Case { 100, 10, 64 } })
    {
        MSmoothedValue a (0.25f), b (0.25f);
        a.reset (c.rampSteps);
        b.reset (c.rampSteps);
        a.setTargetValue (-0.7f);
        b.setTargetValue (-0.7f);
        for (int i = 0; i < c.before; ++i)
        {
            a.getNextValue();
            b.getNextValue();
        }
        std::vector<float> run ((size_t) c.count);
        a.getNextValues (run.data(), c.count);
        for (int i = 0; i < c.count; ++i)
            ASSERT_EQ (run[(size_t) i], b.getNextValue()) << "ramp " << c.rampSteps << " at " << c.before + i;
        EXPECT_EQ (a.isSmoothing(), b.isSmoothing());
        EXPECT_EQ (a.getCurrentValue(), b.getCurrentValue());
    }
}
