// The per-sample steps of a voice: envelope (attack, decay, release), gain
// slew, glide, pitch step and position advance. The sample-by-sample render and
// the block renders all take their steps from here, so that every path computes
// the same values in the same order.
#pragma once

#include "dsp/EngineTables.h"
#include "files/Records.h"

#include <cmath>
#include <cstdint>

namespace voicestep
{
constexpr float attackAim = 1.5873016f;     // 1 / 0.63
constexpr float releaseAim = 0.5873016f;    // 0.37 / 0.63
constexpr float fastReleaseRate = 0.02242f; // full level to silence in 44 samples
constexpr float gainSlewStep = 0.01f;

inline double slewGain (double gain, float target) noexcept
{
    if (std::fabs (gain - (double) target) < (double) gainSlewStep)
        return (double) target;
    return gain < (double) target ? gain + (double) gainSlewStep : gain - (double) gainSlewStep;
}

inline float stepGlide (float ratio, float step, float target) noexcept
{
    return std::fabs (step) > std::fabs (target - ratio) ? target : ratio + step;
}

// The pitch step after modulation, bounded: however far tune, bend, glide and
// LFO push it, a step stays finite (infinity and NaN included), so positions
// stay finite too.
inline double boundPitchStep (double step, double limit) noexcept
{
    if (step >= 0.0)
        return step <= limit ? step : limit;
    return step < 0.0 ? 0.0 : limit;   // NaN
}

inline double pitchStepOf (double baseRatio, float bend, float glideRatio, std::int32_t lfoDestination, float lfoValue,
                           float lfoDepth, double limit) noexcept
{
    float ratio = bend * glideRatio;
    if (lfoDestination == lfoToPitch)
        ratio = ratio * semitonesToRatio (lfoValue * lfoDepth);
    return boundPitchStep ((double) ((float) baseRatio * ratio), limit);
}

// The next position: past the loop end it wraps into the loop, by the loop
// length as often as needed, so that no pitch step can leave the loop.
inline double advancePosition (double position, double step, bool loops, double loopStart, double loopEnd, double loopLength) noexcept
{
    const double next = position + step;
    if (loops && next - loopEnd >= 0.0)
    {
        double excess = next - loopEnd;
        if (excess >= loopLength)
            excess = std::fmod (excess, loopLength);
        return loopStart + excess;
    }
    return next;
}

// How many steps from `position` on, at most `most`, stay below `limit` with
// every addition exact and every position below 2^31: position and step
// multiples of the step's lowest bit, all sums far below 2^53 of them. Then
// the position after i steps is position + i x step exactly. 0 when that
// cannot be shown.
inline int exactSteps (double position, double step, double limit, int most) noexcept
{
    if (! (step > 0.0) || ! (position >= 0.0) || ! (limit > position) || most <= 0 || ! (limit + step < 2147483647.0))
        return 0;
    int exponent = 0;
    const double mantissa = std::frexp (step, &exponent);          // step = mantissa x 2^exponent
    const auto bits = (std::uint64_t) std::ldexp (mantissa, 53);   // exact: 53 significant bits
    int zeros = 0;
    for (std::uint64_t b = bits; (b & 1u) == 0 && zeros < 52; b >>= 1)
        ++zeros;
    // i x step is exact for i up to a chunk when the step has at most 45 significant bits.
    if (53 - zeros > 45)
        return 0;
    const int quantumExponent = exponent - 53 + zeros;   // the step's lowest bit is 2^quantumExponent
    const double inQuanta = std::ldexp (position, -quantumExponent);
    const double span = std::ldexp (limit + 2.0 * step, -quantumExponent);
    if (inQuanta != std::floor (inQuanta) || ! (span < 4.0e15))
        return 0;

    // The samples whose next position stays below the limit.
    const double fit = std::floor ((limit - position) / step);
    int k = fit >= (double) most ? most : (fit > 0.0 ? (int) fit : 0);
    while (k > 0 && position + (double) k * step >= limit)
        --k;
    while (k < most && position + (double) (k + 1) * step < limit)
        ++k;
    return k;
}

inline float releaseStep (float envelope, float rate) noexcept
{
    return envelope - (envelope + releaseAim) * rate;
}

inline float attackStep (float envelope, float coefficient) noexcept
{
    return envelope + (attackAim - envelope) * coefficient;
}

inline float decayStep (float envelope, float sustain, float coefficient) noexcept
{
    return envelope + (sustain - envelope) * coefficient;
}
} // namespace voicestep
