// Process-wide conversion tables (decibels to gain, semitones to frequency
// ratio), the fixed velocity curves, the engine clock and the engine's
// pseudo-random source. The interpolation kernels are in dsp/Interpolation.h.
#pragma once

#include "dsp/Interpolation.h"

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
