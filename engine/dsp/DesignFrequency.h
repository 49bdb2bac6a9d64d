// The frequency a filter is designed at, kept where a design at the running
// sample rate is stable. A frequency fixed in hertz (or set by the user) can lie
// at or above the Nyquist frequency of a low host rate, where the cookbook and
// bilinear designs fold it back or put their poles outside the unit circle.
#pragma once

#include "EngineConstants.h"

namespace filterdesign
{
// frequency, or engine::filterMaxFrequencyRatio times the rate when it is higher
// (or not a number). A frequency below that bound passes unchanged, bit for bit.
inline double belowNyquist (double frequency, double sampleRate) noexcept
{
    const double highest = sampleRate * engine::filterMaxFrequencyRatio;
    return frequency < highest ? frequency : highest;
}
} // namespace filterdesign
