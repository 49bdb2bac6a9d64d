#include "dsp/Silence.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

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
