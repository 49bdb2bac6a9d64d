#pragma once

#include <cmath>
#include <cstdint>

// Linearly smoothed float value.
//
// A new target starts a ramp from the current value in as many equal steps as
// the ramp length says; each getNextValue() takes one step and the last step
// lands exactly on the target. Setting the target that is already set does
// nothing. With a ramp length of 0 the value jumps to the target.
class MSmoothedValue
{
public:
    MSmoothedValue() noexcept = default;
    explicit MSmoothedValue (float initialValue) noexcept
        : currentValue (initialValue), target (initialValue) {}

    // Sets the ramp length in steps; the current value becomes the target and
    // any running ramp stops.
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    // Ramp length of floor(seconds * sampleRate) steps.
    void reset (double sampleRate, double rampLengthInSeconds) noexcept
    {
        reset ((int) std::floor (rampLengthInSeconds * sampleRate));
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = currentValue = newValue;
        countdown = 0;
    }

    void setTargetValue (float newValue) noexcept
    {
        if (newValue == target)
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - currentValue) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;

        if (isSmoothing())
            currentValue += step;
        else
            currentValue = target;

        return currentValue;
    }

    // The next n values, as n calls of getNextValue give them.
    void getNextValues (float* values, int n) noexcept
    {
        if (! isSmoothing())
        {
            for (int i = 0; i < n; ++i)
                values[i] = target;
            return;
        }
        for (int i = 0; i < n; ++i)
            values[i] = getNextValue();
    }

    // Takes numSamples steps at once and returns the value reached.
    float skip (int numSamples) noexcept
    {
        if (numSamples >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }

        currentValue += step * (float) numSamples;
        countdown -= numSamples;
        return currentValue;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return currentValue; }
    float getTargetValue() const noexcept { return target; }
    int getRampLength() const noexcept { return stepsToTarget; }
    int getRemainingSteps() const noexcept { return countdown; }

private:
    float currentValue = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;
};
