// One channel of the instrument filter: normalised biquad coefficients and a
// direct-form-I state, all single precision.
#pragma once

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

    inline float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

void computeBiquadCoefficients (MBiquad& filter, std::int32_t type, double frequency, double sampleRate, double q, double gainDb);
