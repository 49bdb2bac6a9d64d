#pragma once

#include "EngineConstants.h"
#include "dsp/Silence.h"
#include "dsp/SmoothedValue.h"
#include "platform/BlockMemory.h"

#include <cmath>
#include <cstdint>
#include <memory>

// One biquad section (low-pass or high-pass) for the delay's wet signal,
// designed in double precision and run with float coefficients and state.
class MDelayFilter
{
public:
    enum Type : std::int32_t { lowPassType = 0, highPassType = 1 };

    // New coefficients for the given type; the state stays as it was. A frequency
    // at or near Nyquist is designed just below it (filterdesign::belowNyquist).
    void design (std::int32_t type, double frequency, double sampleRate, double q, double gain);

    // One direct-form-I step.
    float process (float x) noexcept
    {
        const float y = ((b1 * x1 + b0 * x) + b2 * x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0f; }

    // True when the memory holds only +0 and one step on silence gives +0.
    bool keepsSilence() const noexcept
    {
        if (! (silence::isZero (x1) && silence::isZero (x2) && silence::isZero (y1) && silence::isZero (y2)))
            return false;
        MDelayFilter copy = *this;
        return silence::isZero (copy.process (0.0f));
    }

    float frequency = 0.0f;
    float q = 0.0f;
    float gain = 0.0f;
    std::int32_t type = highPassType;
    double alpha = 0.0;
    double da0 = 0.0, da1 = 0.0, da2 = 0.0, db0 = 0.0, db1 = 0.0, db2 = 0.0;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};

// Stereo echo: two lines with their own lengths, feedback of the unfiltered
// repeats, and a band-limited wet signal mixed with the dry input.
class MStereoDelay
{
public:
    MStereoDelay();

    // One stereo sample; the results go to outLeft and outRight.
    void process (const float& left, const float& right) noexcept
    {
        const float rL = lineLeft[writeLeft];
        const float rR = lineRight[writeRight];
        lineLeft[writeLeft] = rL * feedback + left;
        ++writeLeft;
        lineRight[writeRight] = rR * feedback + right;
        ++writeRight;

        const float m = mixRamp.getNextValue();
        const float wetL = highPass[0].process (lowPass[0].process (rL));
        const float wetR = highPass[1].process (lowPass[1].process (rR));
        outLeft = (1.0f - m) * left + wetL * m;
        outRight = (1.0f - m) * right + wetR * m;

        if (writeLeft >= lengthLeft)
            writeLeft = 0;
        if (writeRight >= lengthRight)
            writeRight = 0;
    }

    // Block form: replaces left and right by the delay's outputs; identical
    // to calling process per sample and taking outLeft/outRight.
    void processBlock (float* left, float* right, int numSamples) noexcept;

    // True when, with lines that hold only +0, silence in gives exactly +0 out and
    // writes +0 back: the mix ramp at rest, the mix and feedback finite and the
    // output filters at rest. Whether the lines are silent is the caller's to know.
    bool keepsSilence() const noexcept
    {
        if (mixRamp.isSmoothing())
            return false;
        const float m = mixRamp.getTargetValue();
        return std::isfinite (m) && std::isfinite (feedback)
            && lowPass[0].keepsSilence() && lowPass[1].keepsSilence()
            && highPass[0].keepsSilence() && highPass[1].keepsSilence();
    }

    // Steps over count samples of silence while keepsSilence holds and the lines
    // are silent: only the write positions move on.
    void skipSilence (int count) noexcept
    {
        writeLeft = silence::advanceRing (writeLeft, lengthLeft, count);
        writeRight = silence::advanceRing (writeRight, lengthRight, count);
        outLeft = outRight = 0.0f;
    }

    // Times above 8 seconds or not finite are ignored. The length is
    // trunc(seconds * sampleRate), limited to the line's size.
    void setTimeLeft (float seconds, float sampleRate) noexcept;
    void setTimeRight (float seconds, float sampleRate) noexcept;
    void setFeedback (float newFeedback) noexcept;
    void setMix (float mix) noexcept;
    // Zeroes both lines, both write positions and both outputs.
    void clear() noexcept;
    // Ramp length of floor(0.01 * rate) with the current value at the target,
    // and the output filters designed for the rate.
    void prepare (double sampleRate);

    std::int32_t writeLeft = 0, writeRight = 0;
    std::int32_t lengthLeft = 0, lengthRight = 0;
    float outLeft = 0.0f, outRight = 0.0f;
    float timeLeft = 0.0f, timeRight = 0.0f;
    float feedback = 0.0f;
    MSmoothedValue mixRamp;
    // Seconds at the highest rate each: pages of their own, given back when the
    // delay goes.
    blockmem::Array<float> lineLeft, lineRight;
    MDelayFilter highPass[2];
    MDelayFilter lowPass[2];

private:
    static bool lengthFor (float seconds, float sampleRate, std::int32_t& length) noexcept;
};
