#include "dsp/MChorus.h"
#include "dsp/Silence.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Exact silence is every bit zero: one sample of -0, a denormal or sound anywhere
// in the block (at the ends, inside the wide loop or in its scalar tail) is found,
// with and without the 256-bit form.
TEST (Silence, AnyNonZeroBitAnywhereIsSound)
{
    const float sounds[] = { -0.0f, std::numeric_limits<float>::denorm_min(), 1.0f, std::numeric_limits<float>::quiet_NaN() };
    for (bool wide : { true, false })
    {
        widevectors::allow (wide);
        for (int count : { 1, 2, 15, 16, 31, 32, 33, 64, 255, 256, 257, 512, 1000, 1024, 1025, 2053 })
        {
            std::vector<float> block ((size_t) count + 2, 0.0f);
            float* samples = block.data() + 1;   // unaligned start
            block.front() = block.back() = 1.0f; // sound just outside the block
            EXPECT_TRUE (silence::isSilent (samples, count)) << count;
            for (int at = 0; at < count; ++at)
                for (float sound : sounds)
                {
                    samples[at] = sound;
                    ASSERT_FALSE (silence::isSilent (samples, count)) << "count " << count << " at " << at << " wide " << wide;
                    samples[at] = 0.0f;
                }
        }
        EXPECT_TRUE (silence::isSilent (nullptr, 0));
    }
    widevectors::allow (true);
}

// The ring positions after a run of writes, against stepping them one by one
// (write, step on, wrap to 0 at the length), also from beyond a shortened line.
TEST (Silence, RingAdvanceMatchesSteppingOneByOne)
{
    for (std::int32_t length : { 1, 2, 7, 480 })
        for (std::int32_t from : { 0, 1, length - 1, length, length + 5 })
            for (std::int64_t count : { 0, 1, 2, 7, 479, 480, 481, 5000 })
            {
                std::int32_t w = from;
                for (std::int64_t i = 0; i < count; ++i)
                    if (++w >= length)
                        w = 0;
                EXPECT_EQ (silence::advanceRing (from, length, count), w) << length << " " << from << " " << count;
            }
}

// A sleeping chorus moves its oscillators on by many steps at once: the phase
// must come out with the same bits as stepping one by one, over rates, sample
// rates, starting phases and run lengths, wraps included.
TEST (Silence, OscillatorSkipMatchesStepping)
{
    std::uint32_t seed = 12345;
    auto random = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) (seed >> 8) / 16777216.0f; };
    for (float rate : { 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (float hertz : { 0.7f, 0.9f, 0.84f, 2.3f, 5.0f, 19.9f, 0.01f, 0.0f, -1.0f })
            for (int trial = 0; trial < 6; ++trial)
            {
                MSineOscillator a, b;
                a.sampleRate = b.sampleRate = rate;
                a.setFrequency (hertz);
                b.setFrequency (hertz);
                a.phase = b.phase = trial == 0 ? 0.0f : random() * a.wrap;
                for (std::int64_t count : { (std::int64_t) 1, (std::int64_t) 3, (std::int64_t) 256, (std::int64_t) 4097, (std::int64_t) 100000 })
                {
                    a.skip (count);
                    for (std::int64_t i = 0; i < count; ++i)
                        b.advance();
                    ASSERT_EQ (silence::bitsOf (a.phase), silence::bitsOf (b.phase))
                        << "rate " << rate << " hertz " << hertz << " trial " << trial << " count " << count;
                }
            }

    // Increments whose sums fall exactly halfway between two floats in some binade
    // (rounding to even alternates there), from phases in several binades.
    for (float increment : { std::ldexp (3.0f, -23), std::ldexp (1.0f, -23), std::ldexp (7.0f, -24), std::ldexp (5.0f, -22) })
        for (float start : { 0.3f, 1.0f, 1.7f, 2.5f, 3.9f, 5.1f })
        {
            MSineOscillator a, b;
            a.increment = b.increment = increment;
            a.phase = b.phase = start;
            a.skip (200000);
            for (int i = 0; i < 200000; ++i)
                b.advance();
            ASSERT_EQ (silence::bitsOf (a.phase), silence::bitsOf (b.phase)) << "increment " << increment << " start " << start;
        }
}
