/*
 * Fills the process-wide pitch, gain and computed velocity tables once, guarded by a once flag and
 * also run during static initialisation. Decibel and semitone conversions read those tables inside
 * their ranges and fall back to pow outside them. Also provides the engine's millisecond clock and
 * a per-instance xorshift64* generator, whose seed is first mixed through a SplitMix64 step.
 */
#include "dsp/EngineTables.h"

#include "EngineConstants.h"
#include "platform/Platform.h"

#include <cmath>
#include <mutex>

namespace
{
// Entry c + pitchTableCentsRange holds 2^(c/1200), the ratio of c cents, for every c from
// -pitchTableCentsRange to +pitchTableCentsRange.
float pitchTable[engine::pitchTableSize];
// Entry j + gainTableHundredthsRange holds 10^(j/2000), the gain of j hundredths of a decibel, for
// j up to 0. For example, j = -600 (-6 dB) gives about 0.501.
float gainTable[engine::gainTableSize];
float velocityCurve1[engine::velocityCurveSize];

// Curve 0 rises steeply and flattens: entry v is k / 300.
constexpr std::uint16_t velocityCurve0K[engine::velocityCurveSize] = {
      3,   7,  14,  20,  27,  33,  39,  45,  51,  56,  61,  67,  72,  77,  81,  86,
     91,  95, 100, 104, 108, 112, 116, 120, 124, 127, 131, 134, 138, 141, 145, 148,
    151, 154, 157, 160, 163, 166, 169, 171, 174, 177, 179, 182, 184, 187, 189, 192,
    194, 196, 198, 201, 203, 205, 207, 209, 211, 213, 215, 217, 219, 221, 222, 224,
    226, 228, 230, 231, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247, 248, 250,
    251, 252, 254, 255, 256, 258, 259, 260, 262, 263, 264, 265, 266, 268, 269, 270,
    271, 272, 273, 274, 275, 276, 277, 279, 280, 281, 282, 283, 284, 285, 285, 286,
    287, 288, 289, 290, 291, 292, 293, 294, 294, 295, 296, 297, 298, 299, 299, 300,
};

std::once_flag tablesFilled;

void computeTables()
{
    for (int c = -engine::pitchTableCentsRange; c <= engine::pitchTableCentsRange; ++c)
        pitchTable[c + engine::pitchTableCentsRange] = std::pow (2.0f, static_cast<float> (c) / 1200.0f);

    for (int j = -engine::gainTableHundredthsRange; j <= 0; ++j)
        gainTable[j + engine::gainTableHundredthsRange] = std::pow (10.0f, static_cast<float> (j) / 2000.0f);

    // Quarter circle: flat start, steep end.
    velocityCurve1[0] = 0.0f;
    // x = (v + 1) / 128, so entry 127 is exactly 1 (x = 1) and entry 1 is about 0.00049 (x =
    // 2/128); entry 0 is set to 0 above.
    for (int v = 1; v < engine::velocityCurveSize; ++v)
    {
        const float x = static_cast<float> (v + 1) / 128.0f;
        velocityCurve1[v] = 1.0f - std::sqrt (1.0f - x * x);
    }
}

// Fill during static initialisation as well, so that even a read that comes
// before the first instrument finds valid tables.
struct FillAtStartup
{
    // Repeat calls are harmless: call_once makes every call after the first do nothing.
    FillAtStartup() { fillEngineTables(); }
} fillAtStartup;

std::atomic<std::uint64_t> randomSeedCounter { 0 };

// SplitMix64 step: seeds that differ in only a few bits, such as clock values a millisecond apart,
// end up as unrelated states.
std::uint64_t splitMix64 (std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

void fillEngineTables()
{
    std::call_once (tablesFilled, computeTables);
}

float decibelsToGain (float decibels)
{
    // A NaN fails both comparisons and so takes the pow path.
    if (decibels >= -60.0f && decibels <= 0.0f)
    {
        // The product is truncated toward zero: -3.257 dB gives i = 325, which reads entry j =
        // -325, that is 10^(-3.25/20).
        const int i = static_cast<int> (decibels * -100.0f);
        return gainTable[engine::gainTableHundredthsRange - i];
    }
    return std::pow (10.0f, decibels / 20.0f);
}

float semitonesToRatio (float semitones)
{
    if (semitones >= -24.0f && semitones <= 24.0f)
    {
        // A positive offset gives a negative i, so the index lies above the table centre: 1.5
        // semitones gives i = -150 and reads entry c = 150, 2^(150/1200).
        const int i = static_cast<int> (semitones * -100.0f);
        return pitchTable[engine::pitchTableCentsRange - i];
    }
    return std::pow (2.0f, semitones / 12.0f);
}

float velocityCurveValue (int curve, std::uint8_t velocity)
{
    const int v = velocity < engine::velocityCurveSize ? velocity : engine::velocityCurveSize - 1;
    switch (curve)
    {
        case 0:  return static_cast<float> (velocityCurve0K[v]) / 300.0f;
        case 2:  return static_cast<float> (v) / 127.0f;
        default: return velocityCurve1[v];
    }
}

double engineTimeMilliseconds() noexcept
{
    return static_cast<double> (plat::nowMilliseconds());
}

MRandom::MRandom() noexcept
{
    // Relaxed order is enough here, because only a distinct count for each generator matters.
    const std::uint64_t count = randomSeedCounter.fetch_add (1, std::memory_order_relaxed);
    // The count is shifted into the high bits so it does not overlap the low bits, where the
    // millisecond clock changes.
    setSeed (plat::nowMilliseconds() ^ (count << 40) ^ reinterpret_cast<std::uintptr_t> (this));
}

void MRandom::setSeed (std::uint64_t seed) noexcept
{
    state = splitMix64 (seed);
    // A zero state would stay zero under the xorshift steps, so a zero result of the mix is
    // replaced.
    if (state == 0)
        state = 0x9E3779B97F4A7C15ull;   // xorshift must not start at 0
}

int MRandom::next() noexcept
{
    // xorshift64*: fast, full period over the non-zero states.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const std::uint64_t r = state * 0x2545F4914F6CDD1Dull;
    // Shifting the 64-bit product right by 49 keeps 15 bits, so the result is always in
    // 0..maxValue.
    return static_cast<int> (r >> 49);   // top 15 bits: 0..32767
}
