// The per-sample step of a voice: envelope (attack, decay, release), gain
// slew, glide, pitch step and position advance. The sample-by-sample render and
// the block renders all take their steps from here, so that every path computes
// the same values in the same order. A step's constants (the region's
// coefficients, the loop, the glide) are gathered once per stretch of samples
// in the structures below; the state (level, gains, glide ratio, pitch step,
// position) stays with the caller.
#pragma once

#include "dsp/EngineTables.h"
#include "files/Records.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace voicestep
{
constexpr float attackAim = 1.5873016f;     // 1 / 0.63
constexpr float releaseAim = 0.5873016f;    // 0.37 / 0.63
constexpr float fastReleaseRate = 0.02242f; // full level to silence in 44 samples
constexpr float gainSlewStep = 0.01f;

// Bit-level forms of frexp and ldexp for the values the walks' checks leave
// (positive, finite, mostly normal): a few instructions in place of calls.
inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// 2^e, for -126 <= e <= 127.
inline float powerOfTwoFloat (int e) noexcept
{
    const std::uint32_t b = (std::uint32_t) (e + 127) << 23;
    float x = 0.0f;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// 2^e, for -1022 <= e <= 1023.
inline double powerOfTwo (int e) noexcept
{
    const std::uint64_t b = (std::uint64_t) (e + 1023) << 52;
    double x = 0.0;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// The exponent of the lowest set bit of a positive finite double: x is a
// whole multiple of 2^that, and of no higher power of two.
inline int lowestBitExponent (double x) noexcept
{
    const std::uint64_t b = bitsOf (x);
    const int biased = (int) (b >> 52);
    std::uint64_t significand = b & ((std::uint64_t { 1 } << 52) - 1u);
    if (biased != 0)
        significand |= std::uint64_t { 1 } << 52;
    int zeros = 0;
#if defined(__GNUC__) || defined(__clang__)
    zeros = __builtin_ctzll (significand);
#else
    for (; (significand & 1u) == 0 && zeros < 52; significand >>= 1)
        ++zeros;
#endif
    return (biased != 0 ? biased - 1075 : -1074) + zeros;
}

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

// The pitch step: the base ratio (in single precision) times bend, glide and
// the pitch LFO's factor.
inline double pitchStepOf (float baseRatio, float bend, float glideRatio, std::int32_t lfoDestination, float lfoValue,
                           float lfoDepth, double limit) noexcept
{
    float ratio = bend * glideRatio;
    if (lfoDestination == lfoToPitch)
        ratio = ratio * semitonesToRatio (lfoValue * lfoDepth);
    return boundPitchStep ((double) (baseRatio * ratio), limit);
}

// The LFO destination as the pitch steps take it: with a depth of 0 the
// pitch LFO's factor is the table's unity entry, and when that entry is
// exactly 1 the multiplication changes nothing and is left out.
inline std::int32_t pitchLfoDestinationFor (std::int32_t destination, float depth) noexcept
{
    const bool unity = depth == 0.0f && semitonesToRatio (0.0f) == 1.0f && semitonesToRatio (-0.0f) == 1.0f;
    return unity ? (std::int32_t) lfoToNone : destination;
}

// What one sample gives every voice's pitch step, worked out once for all of
// them: the pitch LFO's factor, and the ratio of a voice whose glide ratio is
// 1 (bend x 1 is the bend itself).
inline void sharedPitchOf (float bend, float lfoValue, std::int32_t pitchDestination, float depth, float& factor,
                           float& unglidedRatio) noexcept
{
    if (pitchDestination == lfoToPitch)
    {
        factor = semitonesToRatio (lfoValue * depth);
        unglidedRatio = bend * factor;
    }
    else
    {
        factor = 1.0f;
        unglidedRatio = bend;
    }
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

// Where a position travels: the loop it wraps in and the end at which the
// note stops.
struct Travel
{
    Travel (bool loopsAround, double start, double loopEndPoint, double length, double endPoint) noexcept
        : loops (loopsAround), loopStart (start), loopEnd (loopEndPoint), loopLength (length), end (endPoint),
          limit (loopsAround ? (loopEndPoint < endPoint ? loopEndPoint : endPoint) : endPoint) {}

    // Advances by step (advancePosition); true when the position has reached
    // the end. Below `limit` a step neither wraps nor ends: one addition.
    bool advance (double& position, double step) const noexcept
    {
        const double next = position + step;
        if (next < limit)
        {
            position = next;
            return false;
        }
        position = advancePosition (position, step, loops, loopStart, loopEnd, loopLength);
        return position >= end;
    }

    bool loops;
    double loopStart, loopEnd, loopLength, end;
    double limit;
};

// How many steps from `position` on, at most `most`, stay below `limit` with
// every addition exact and every position below 2^31: position and step
// multiples of the step's lowest bit, all sums far below 2^53 of them. Then
// the position after i steps is position + i x step exactly. 0 when that
// cannot be shown.
inline int exactSteps (double position, double step, double limit, int most) noexcept
{
    if (! (step > 0.0) || ! (position >= 0.0) || ! (limit > position) || most <= 0 || ! (limit + step < 2147483647.0))
        return 0;
    // The step's lowest bit is 2^quantumExponent, its highest 2^(biased - 1023);
    // steps too small for a normal double are not taken.
    const int biased = (int) (bitsOf (step) >> 52);
    const int quantumExponent = lowestBitExponent (step);
    if (biased == 0 || quantumExponent < -1000)
        return 0;
    // i x step is exact for i up to a chunk when the step has at most 45 significant bits.
    if ((biased - 1023) - quantumExponent + 1 > 45)
        return 0;
    // The position a multiple of the quantum, and the span below 4e15 of them
    // (4e15 x 2^quantumExponent is exact in this range).
    if (position > 0.0 && lowestBitExponent (position) < quantumExponent)
        return 0;
    if (! (limit + 2.0 * step < 4.0e15 * powerOfTwo (quantumExponent)))
        return 0;

    // The samples whose next position stays below the limit.
    if (position + (double) most * step < limit)
        return most;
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

// A region's envelope coefficients (per sample) and sustain level.
struct EnvelopeShape
{
    float attack, decay, release, sustain;
};

// The rate of a release: the region's, or the fast one for a stolen or
// fast-released note.
inline float releaseRateOf (const EnvelopeShape& e, bool fast) noexcept
{
    return fast ? fastReleaseRate : e.release;
}

// One envelope step of a released note. A release coefficient of 0 drops the
// level to 0 first. The note ends when the level comes out at or below 0.
inline float stepRelease (float envelope, const EnvelopeShape& e, float rate) noexcept
{
    if (e.release == 0.0f)
        envelope = 0.0f;
    return releaseStep (envelope, rate);
}

// One envelope step of a held note: the attack rises until it passes full
// level (the level is then 1 and the attack over); after it the decay falls
// toward the sustain level, and a decay coefficient of 0 holds the level.
inline float stepHeld (float envelope, bool& attacking, const EnvelopeShape& e) noexcept
{
    if (attacking)
    {
        envelope = attackStep (envelope, e.attack);
        if (envelope > 1.0f)
        {
            attacking = false;
            return 1.0f;
        }
        return envelope;
    }
    if (e.decay != 0.0f)
        return decayStep (envelope, e.sustain, e.decay);
    return envelope;
}

// How many glide steps from `ratio` on, at most `most`, are each exactly one
// increment of an arithmetic progression (returned in `increment`): the ratio
// after i + 1 of them is ratio + (float) (i + 1) x increment. Within a
// binade of floats (spacing u) a ratio plus the glide step rounds to the ratio
// plus the step rounded to a multiple of u, unless the step is a half-way
// case: while the sums stay inside the binade and the target is not within a
// step, the ratio after i + 1 steps is ratio + (i + 1) x that increment, with
// no rounding on the way. 0 when that cannot be shown.
inline int glideProgression (float ratio, float step, float target, int most, float& increment) noexcept
{
    // Ratios below 1e-30 are not taken: the spacing of floats there would not
    // be a normal float.
    if (! (ratio >= 1.0e-30f) || ! (ratio < 1.0e30f) || ! (std::fabs (step) < 1.0e30f) || step == 0.0f || most <= 0)
        return 0;
    const int biased = (int) (bitsOf (ratio) >> 23);              // ratio in [2^(biased - 127), 2^(biased - 126))
    const float low = powerOfTwoFloat (biased - 127), high = powerOfTwoFloat (biased - 126);
    const float u = powerOfTwoFloat (biased - 150);               // the spacing of floats there
    const float units = step * powerOfTwoFloat (150 - biased);    // step / u, exact: a power of two
    if (! (std::fabs (units) <= 65536.0f))
        return 0;
    // Rounded to the nearest whole number (below 2^23 adding and taking away
    // 2^23 rounds exactly once); a half-way case is not taken below.
    const float magnitude = (std::fabs (units) + 8388608.0f) - 8388608.0f;
    const float whole = units < 0.0f ? -magnitude : magnitude;
    if (whole == 0.0f || std::fabs (units - whole) == 0.5f)
        return 0;
    increment = whole * u;

    // The steps whose sums stay in [low + u, high - u]; the differences and
    // quotients below are of multiples of u, exact or floored exactly.
    const double room = increment > 0.0f ? (double) ((high - u) - ratio) : (double) (ratio - (low + u));
    // i x whole stays within 2^24 (at most 256 x 65536): every product and
    // sum below is exact.
    int count = most < 256 ? most : 256;
    if (! (room >= (double) count * std::fabs ((double) increment)))
    {
        const double fit = std::floor (room / std::fabs ((double) increment));
        if (! (fit >= 0.0))
            return 0;
        if (fit < (double) count)
            count = (int) fit;
        if (count <= 0)
            return 0;
    }

    // The glide ends in the step that starts within a step of the target.
    // Cut off first where the ratios would pass the target; before that they
    // move toward it, so
    // their distances to it only shrink: the first step that ends the glide
    // is found by halving.
    const float reach = std::fabs (step);
    auto before = [&] (int i) noexcept { return ratio + (float) i * increment; };
    auto ends = [&] (int i) noexcept { return reach > std::fabs (target - before (i)); };
    auto notPast = [&] (int i) noexcept { return increment > 0.0f ? before (i) <= target : before (i) >= target; };
    if (! notPast (0))
        return 0;
    if (! notPast (count - 1))
    {
        int lo = 1, hi = count - 1;   // the first ratio past the target is in [lo, hi]
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (notPast (mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        count = lo;
    }
    if (ends (count - 1))
    {
        int lo = 0, hi = count - 1;   // the first ending step is in [lo, hi]
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (ends (mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        count = lo;
    }
    return count;
}

// The constants of the glide and pitch step over a stretch of samples.
struct PitchSteps
{
    float baseRatio;                // the voice's base ratio in single precision
    float glideStep, glideTarget;
    bool gliding;                   // the glide time is above 0
    std::int32_t lfoDestination;
    float lfoDepth;
    bool lfoMoves;                  // the LFO depth is above 0
    double limit;                   // largest pitch step

    // True when the glide step leaves the ratio as it is, bit for bit: the
    // glide has reached its target, or its step is below the ratio's
    // resolution. Every later step then leaves it too.
    bool glideHolds (float glideRatio) const noexcept
    {
        if (! gliding)
            return true;
        const float next = stepGlide (glideRatio, glideStep, glideTarget);
        std::uint32_t a = 0, b = 0;
        std::memcpy (&a, &glideRatio, sizeof a);
        std::memcpy (&b, &next, sizeof b);
        return a == b;
    }

    // One sample's glide and pitch: the glide ratio moves a step toward its
    // target, and the pitch step follows glide, bend and LFO while any of
    // them moves.
    void step (float& glideRatio, double& pitchStep, float bend, bool bendMoving, float lfoValue) const noexcept
    {
        if (gliding)
            glideRatio = stepGlide (glideRatio, glideStep, glideTarget);
        if (gliding || bendMoving || lfoMoves)
            pitchStep = pitchStepOf (baseRatio, bend, glideRatio, lfoDestination, lfoValue, lfoDepth, limit);
    }
};

// The channel gains slew toward their targets, a step per sample.
struct GainTargets
{
    float left, right;

    void step (double& gainLeft, double& gainRight) const noexcept
    {
        gainLeft = slewGain (gainLeft, left);
        gainRight = slewGain (gainRight, right);
    }
};
} // namespace voicestep
