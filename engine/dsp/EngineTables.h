// Process-wide conversion tables (decibels to gain, semitones to frequency
// ratio), the fixed velocity curves, the four-point interpolation kernels, the
// engine clock and the engine's pseudo-random source.
#pragma once

#include <atomic>
#include <cstdint>

// Fills the pitch and gain tables (and the computed velocity curves). Safe to
// call any number of times from any thread; only the first call computes. The
// tables are also filled during static initialisation, so they are valid
// before any read.
void fillEngineTables();

// Linear gain for a level in decibels. From -60 dB to 0 dB the level is cut
// toward 0 dB to a whole hundredth of a decibel and read from the gain table;
// outside that range (or for NaN) the exact power function is used.
float decibelsToGain (float decibels);

// Frequency ratio for a pitch offset in semitones. From -24 to +24 semitones
// the offset is cut toward zero to a whole cent and read from the pitch table;
// outside that range the exact power function is used.
float semitonesToRatio (float semitones);

// Value 0..1 of a velocity curve: 0 steep start, 2 linear, any other value the
// quarter-circle curve 1. Velocities above 127 read the entry for 127.
float velocityCurveValue (int curve, std::uint8_t velocity);

// ---- interpolation -----------------------------------------------------------------

// The three kernels: the value between y1 and y2 at fraction x (0 <= x < 1),
// y0 the sample before y1 and y3 the sample after y2. All in single precision.
inline float interpolateLinear (float x, float y1, float y2) noexcept
{
    return (y2 - y1) * x + y1;
}

// Four-point, third-order Hermite.
inline float interpolateHermite (float x, float y0, float y1, float y2, float y3) noexcept
{
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = (2.0f * y2 + y0) - 0.5f * (5.0f * y1 + y3);
    const float c3 = 0.5f * (3.0f * (y1 - y2) - y0 + y3);
    return ((c3 * x + c2) * x + c1) * x + y1;
}

// Optimal four-point, third-order polynomial for two-times oversampled input
// (z-form, centred between y1 and y2).
inline float interpolateOptimal2x (float x, float y0, float y1, float y2, float y3) noexcept
{
    const float z = x - 0.5f;
    const float even1 = y1 + y2, odd1 = y2 - y1;
    const float even2 = y0 + y3, odd2 = y3 - y0;
    const float c0 = 0.45868972f * even1 + 0.041314021f * even2;
    const float c1 = 0.48068026f * odd1 + 0.17577925f * odd2;
    const float c2 = 0.24614027f * even2 - 0.246185f * even1;
    const float c3 = 0.10174986f * odd2 - 0.36030924f * odd1;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// Interpolation by the instrument's interpolation setting: 0 linear,
// 1 Hermite, 2 optimal 2x; any other mode gives 0.
inline float interpolateSample (float x, float y0, float y1, float y2, float y3, int mode) noexcept
{
    switch (mode)
    {
        case 0:  return interpolateLinear (x, y1, y2);
        case 1:  return interpolateHermite (x, y0, y1, y2, y3);
        case 2:  return interpolateOptimal2x (x, y0, y1, y2, y3);
        default: return 0.0f;
    }
}

// ---- clock -------------------------------------------------------------------------

// Current time of the engine's monotonic millisecond clock.
double engineTimeMilliseconds() noexcept;

// ---- random source -----------------------------------------------------------------

// A small pseudo-random generator owned by one instrument (lock-free, no
// shared state). next() gives values 0..32767, like the C runtime's rand().
class MRandom
{
public:
    static constexpr int maxValue = 32767;

    // Seeded from the engine clock and a process-wide counter, so two
    // generators created in the same millisecond still differ.
    MRandom() noexcept;
    explicit MRandom (std::uint64_t seed) noexcept { setSeed (seed); }

    void setSeed (std::uint64_t seed) noexcept;

    // Next value in 0..32767.
    int next() noexcept;

private:
    std::uint64_t state = 0;
};
