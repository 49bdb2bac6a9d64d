// The 256-bit block reads at settled gains against the scalar read, times the
// envelope, times each channel's gain, bit for bit.
#include "dsp/WideReads.h"
#include "dsp/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if DRN_SSE2 && DRN_WIDE_VECTORS
namespace
{
using namespace interpolation;

// Two floats match when their bits are equal or both are NaN of any payload; unlike ==, this tells
// -0 from +0 and accepts NaN against NaN.
bool sameValue (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

// Sample data with the awkward values among ordinary ones.
std::vector<std::int16_t> patternOf (std::int16_t*)
{
    // Extremes 32767 and -32768, repeated and side by side, open the pattern ahead of 40 spread
    // values; the unused pointer argument only picks the overload by sample type.
    std::vector<std::int16_t> s { 0, 1, -1, 32767, -32768, -32768, 32767, 0, 12345, -23456, 2, -3 };
    // (i * 7919) % 65536 lies in 0..65535, so subtracting 32768 always fits int16; for example, i
    // = 5 gives 39595 - 32768 = 6827.
    for (int i = 0; i < 40; ++i)
        s.push_back ((std::int16_t) ((i * 7919) % 65536 - 32768));
    return s;
}

std::vector<float> patternOf (float*)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Signed zeros, the smallest denormals, a value near the smallest normal and values near the
    // float maximum probe the edges of the float range among ordinary values.
    std::vector<float> s { 0.3f, -0.0f, 0.0f, tiny, -tiny, 1.0f, -1.0f, 1.0e-38f, 3.0e38f, -3.0e38f, 0.5f, -0.7f };
    for (int i = 0; i < 40; ++i)
        s.push_back (std::sin ((float) i * 1.7f));
    return s;
}

// Eleven fractions in [0, 1), with 0 three times, the smallest denormal, 2^-24 and the float just
// below 1; with 61 outputs each fraction meets several frames.
const float someFractions[] = { 0.0f, std::numeric_limits<float>::denorm_min(), 0x1p-24f, 0.25f, 0.5f, 0.7123f, 0.0f,
                                0.3333333f, 0x1.fffffep-1f, 0.1f, 0.0f };

// mode selects the read<mode> kernel, and channels is 1 or 2.
template <typename Sample, int mode, int channels>
void compareWithScalar()
{
    SCOPED_TRACE (std::string ("mode ") + std::to_string (mode) + (sizeof (Sample) == 2 ? " int16" : " float")
                  + (channels == 2 ? " stereo" : " mono"));
    const std::vector<Sample> pattern = patternOf ((Sample*) nullptr);
    // Both patterns hold 12 + 40 = 52 values, so 52 mono frames or 26 stereo frames.
    const int frames = (int) pattern.size() / channels;
    const std::uint64_t plainSpan = (std::uint64_t) (frames - 2);   // reads at 1 .. frames - 2
    const int reads = frames - 2;

    constexpr int n = 61;   // not a multiple of the group
    // 61 = 7 * 8 + 5 = 15 * 4 + 1, so from output 0 mono leaves 5 outputs after its whole groups
    // and stereo leaves 1.
    std::vector<std::int64_t> at ((size_t) n);
    std::vector<float> x ((size_t) n), envelopes ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // 13 shares no factor with reads (50 mono, 24 stereo), so the first reads outputs visit
        // each frame once; for example, stereo output 2 reads frame 1 + 26 % 24 = 3.
        at[(size_t) i] = 1 + (i * 13) % reads;   // every read frame, scrambled
        x[(size_t) i] = someFractions[(size_t) i % (sizeof (someFractions) / sizeof (float))];
        // Every fifth envelope is exactly 1, so those outputs carry only the read and the gain;
        // the rest rise from about 0.03 to about 0.92.
        envelopes[(size_t) i] = i % 5 == 0 ? 1.0f : 0.03f + 0.9f * (float) i / (float) n;
    }
    // Unequal left and right gains make a swapped or shared channel show.
    const float gL = 0.8123f, gR = 0.3711f;

    auto expected = [&] (int i, int channel) {
        // The scalar reference reads four frames starting one before at[i] on the chosen channel,
        // then multiplies by the envelope and then by the gain, in the rounding order the wide
        // result must reproduce.
        const Sample* p = pattern.data() + (at[(size_t) i] - 1) * channels + (channels == 2 ? channel : 0);
        const float y = read<mode> (x[(size_t) i], sampleValue (p[0]), sampleValue (p[channels]), sampleValue (p[2 * channels]),
                                    sampleValue (p[3 * channels]));
        return (y * envelopes[(size_t) i]) * (channel == 0 ? gL : gR);
    };
    // Calls the stereo or mono kernel for outputs from `from` to n and returns the index where it
    // stopped; the mono call also gets both gains and both output arrays.
    auto run = [&] (std::vector<float>& left, std::vector<float>& right, int from) {
        if constexpr (channels == 2)
            return widereads::stereoSettledWide<Sample, mode> (pattern.data(), at.data(), x.data(), envelopes.data(), plainSpan, gL,
                                                              gR, left.data(), right.data(), from, n);
        else
            return widereads::monoSettledWide<Sample, mode> (pattern.data(), at.data(), x.data(), envelopes.data(), plainSpan, gL, gR,
                                                            left.data(), right.data(), from, n);
    };
    // Outputs per wide group: 8 for mono and 4 for stereo.
    const int group = channels == 2 ? 4 : 8;

    // From several starts: every whole group is done and equals the scalar read,
    // the samples after the last whole group are left alone.
    for (int from : { 0, 3 })
    {
        // 99 marks outputs the kernel must not write.
        std::vector<float> left ((size_t) n, 99.0f), right ((size_t) n, 99.0f);
        const int stop = run (left, right, from);
        // For stereo from 3: 3 + (58 / 4) * 4 = 3 + 56 = 59, so outputs 59 and 60 stay unwritten.
        EXPECT_EQ (stop, from + (n - from) / group * group);
        for (int i = 0; i < n; ++i)
        {
            if (i < from || i >= stop)
            {
                ASSERT_EQ (left[(size_t) i], 99.0f) << "sample " << i;
                ASSERT_EQ (right[(size_t) i], 99.0f) << "sample " << i;
                continue;
            }
            // Written outputs must equal the scalar reference bit for bit on both channels, for
            // mono as well.
            ASSERT_TRUE (sameValue (left[(size_t) i], expected (i, 0))) << "left, sample " << i;
            ASSERT_TRUE (sameValue (right[(size_t) i], expected (i, 1))) << "right, sample " << i;
        }
    }

    // A read without its neighbours in memory (frame 0, or past the end)
    // stops the kernel before the group that holds it.
    for (std::int64_t outside : { (std::int64_t) 0, (std::int64_t) frames - 1, (std::int64_t) -5 })
    {
        // The victim is output 2 * group + 1, in the third group, so two whole groups come before
        // it.
        const int victim = 2 * group + 1;
        const std::int64_t kept = at[(size_t) victim];
        // Frame 0 has no frame before it, frames - 1 has none after it, and -5 lies before the
        // data.
        at[(size_t) victim] = outside;
        std::vector<float> left ((size_t) n, 99.0f), right ((size_t) n, 99.0f);
        // The kernel stops at the start of the victim's group, having done the two groups before
        // it.
        EXPECT_EQ (run (left, right, 0), 2 * group);
        // The first output of the refused group is left at 99.
        EXPECT_EQ (left[(size_t) (2 * group)], 99.0f);
        // The frame is put back so that each outside value is tried alone.
        at[(size_t) victim] = kept;
    }
}
} // namespace

TEST (WideReads, SettledReadsEqualTheScalarReadBitForBit)
{
    // The wide kernels run only where widevectors reports them enabled; otherwise the test is
    // skipped, not failed.
    if (! widevectors::enabled())
        GTEST_SKIP() << "no AVX here";
    // All three modes for both sample types and both channel counts, twelve runs in all.
    compareWithScalar<std::int16_t, 0, 1>();
    compareWithScalar<std::int16_t, 1, 1>();
    compareWithScalar<std::int16_t, 2, 1>();
    compareWithScalar<float, 0, 1>();
    compareWithScalar<float, 1, 1>();
    compareWithScalar<float, 2, 1>();
    compareWithScalar<std::int16_t, 0, 2>();
    compareWithScalar<std::int16_t, 1, 2>();
    compareWithScalar<std::int16_t, 2, 2>();
    compareWithScalar<float, 0, 2>();
    compareWithScalar<float, 1, 2>();
    compareWithScalar<float, 2, 2>();
}
#endif
