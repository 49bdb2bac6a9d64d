// One channel of the instrument filter: normalised biquad coefficients and a
// direct-form-I state, all single precision.
#pragma once

#include "dsp/Silence.h"

#include <cstdint>

enum BiquadType
{
    LowPass = 0,
    HighPass,
    BandPassSkirt,
    BandPassPeak,
    Notch,
    AllPass,
    PeakingEq,
    LowShelf,
    HighShelf
};

struct MBiquad
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float y1 = 0, y2 = 0, x1 = 0, x2 = 0;

    void clearState() noexcept { y1 = y2 = x1 = x2 = 0.0f; }

    // True when the memory holds only +0 and one step on silence gives +0: the
    // filter then leaves silence exactly as it is, and running it can be skipped.
    bool keepsSilence() const noexcept
    {
        if (! (silence::isZero (x1) && silence::isZero (x2) && silence::isZero (y1) && silence::isZero (y2)))
            return false;
        MBiquad copy = *this;
        return silence::isZero (copy.process (0.0f));
    }

    inline float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // The same step over a run of samples, in place.
    void processBlock (float* samples, int numSamples) noexcept
    {
        float lx1 = x1, lx2 = x2, ly1 = y1, ly2 = y2;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            const float y = b0 * x + b1 * lx1 + b2 * lx2 - a1 * ly1 - a2 * ly2;
            lx2 = lx1; lx1 = x;
            ly2 = ly1; ly1 = y;
            samples[i] = y;
        }
        x1 = lx1; x2 = lx2; y1 = ly1; y2 = ly2;
    }
};

// Audio EQ Cookbook designs in double precision; writes the five normalised
// coefficients (rounded to single precision) and leaves the states. An unknown
// type changes nothing.
void computeBiquadCoefficients (MBiquad& filter, std::int32_t type, double frequency, double sampleRate, double q, double gainDb);
