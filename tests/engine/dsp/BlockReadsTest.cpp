// The 128-bit block reads against the scalar read, times the envelope, times
// each channel's gain, bit for bit: at settled gains and at per-sample ones,
// with the groups that hold a read outside memory handed to the scalar read.
#include "dsp/BlockReads.h"
#include "dsp/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if DRN_SSE2
namespace
{
using namespace interpolation;

bool sameValue (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

// Sample data with the awkward values among ordinary ones.
std::vector<std::int16_t> patternOf (std::int16_t*)
{
    std::vector<std::int16_t> s { 0, 1, -1, 32767, -32768, -32768, 32767, 0, 12345, -23456, 2, -3 };
    for (int i = 0; i < 40; ++i)
        s.push_back ((std::int16_t) ((i * 7919) % 65536 - 32768));
    return s;
}

std::vector<float> patternOf (float*)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> s { 0.3f, -0.0f, 0.0f, tiny, -tiny, 1.0f, -1.0f, 1.0e-38f, 3.0e38f, -3.0e38f, 0.5f, -0.7f };
    for (int i = 0; i < 40; ++i)
        s.push_back (std::sin ((float) i * 1.7f));
    return s;
}

const float someFractions[] = { 0.0f, std::numeric_limits<float>::denorm_min(), 0x1p-24f, 0.25f, 0.5f, 0.7123f, 0.0f,
                                0.3333333f, 0x1.fffffep-1f, 0.1f, 0.0f };

// Per-sample gains: ordinary ones, and doubles that are no float, so that a
// gain taken in single precision would show.
double gainOf (int i, int channel)
{
    const double g[] = { 0.8123, 0.3711, 1.0, 0.0, 0.1 + 1.0e-12, 0.999999999, 1.0 / 3.0, 2.5e-5 };
    return g[(i * 3 + channel * 5) % 8];
}

template <typename Sample, int mode, int channels, bool settled>
void compareWithScalar()
{
    SCOPED_TRACE (std::string ("mode ") + std::to_string (mode) + (sizeof (Sample) == 2 ? " int16" : " float")
                  + (channels == 2 ? " stereo" : " mono") + (settled ? " settled" : " moving gains"));
    const std::vector<Sample> pattern = patternOf ((Sample*) nullptr);
    const int frames = (int) pattern.size() / channels;
    const std::uint64_t plainSpan = (std::uint64_t) (frames - 2);   // reads at 1 .. frames - 2
    const int reads = frames - 2;

    constexpr int n = 61;   // not a multiple of the group
    std::vector<std::int64_t> at ((size_t) n);
    std::vector<float> x ((size_t) n), envelopes ((size_t) n);
    std::vector<double> gains ((size_t) (2 * n));
    for (int i = 0; i < n; ++i)
    {
        at[(size_t) i] = 1 + (i * 13) % reads;   // every read frame, scrambled
        x[(size_t) i] = someFractions[(size_t) i % (sizeof (someFractions) / sizeof (float))];
        envelopes[(size_t) i] = i % 5 == 0 ? 1.0f : 0.03f + 0.9f * (float) i / (float) n;
        gains[(size_t) (2 * i)] = gainOf (i, 0);
        gains[(size_t) (2 * i + 1)] = gainOf (i, 1);
    }
    const float gL = 0.8123f, gR = 0.3711f;

    auto expected = [&] (int i, int channel) {
        const Sample* p = pattern.data() + (at[(size_t) i] - 1) * channels + (channels == 2 ? channel : 0);
        const float y = read<mode> (x[(size_t) i], sampleValue (p[0]), sampleValue (p[channels]), sampleValue (p[2 * channels]),
                                    sampleValue (p[3 * channels]));
        const double g = settled ? (double) (channel == 0 ? gL : gR) : gains[(size_t) (2 * i + channel)];
        return (float) ((double) (y * envelopes[(size_t) i]) * g);
    };
    const int group = channels == 2 ? 2 : 4;

    // From several starts, with a read outside memory (frame 0, past the end,
    // negative) or none: every whole group is done, each sample either by the
    // kernel (equal to the scalar read) or, where its group holds the outside
    // read, by the scalar read given; the samples after the last whole group
    // are left alone.
    for (std::int64_t outside : { (std::int64_t) 1, (std::int64_t) 0, (std::int64_t) frames - 1, (std::int64_t) -5 })
        for (int from : { 0, 3 })
        {
            SCOPED_TRACE ("outside read " + std::to_string (outside) + ", from " + std::to_string (from));
            const int victim = from + 2 * group + 1;
            const std::int64_t kept = at[(size_t) victim];
            at[(size_t) victim] = outside;
            const int handedFrom = outside == 1 ? -1 : from + 2 * group;   // the victim's group
            std::vector<float> left ((size_t) n, 99.0f), right ((size_t) n, 99.0f);
            std::vector<int> handed;
            auto scalar = [&] (int i) {
                handed.push_back (i);
                left[(size_t) i] = -7.0f;
                right[(size_t) i] = -8.0f;
            };
            int stop = 0;
            if constexpr (channels == 2)
                stop = blockreads::stereoPairs<Sample, mode, settled> (pattern.data(), at.data(), x.data(), envelopes.data(),
                                                                       gains.data(), plainSpan, gL, gR, left.data(),
                                                                       right.data(), from, n, scalar);
            else
                stop = blockreads::monoQuads<Sample, mode, settled> (pattern.data(), at.data(), x.data(), envelopes.data(),
                                                                     gains.data(), plainSpan, gL, gR, left.data(),
                                                                     right.data(), from, n, scalar);

            EXPECT_EQ (stop, from + (n - from) / group * group);
            std::vector<int> expectedHanded;
            for (int j = 0; handedFrom >= 0 && j < group; ++j)
                expectedHanded.push_back (handedFrom + j);
            EXPECT_EQ (handed, expectedHanded);
            for (int i = 0; i < n; ++i)
            {
                if (i < from || i >= stop)
                {
                    ASSERT_EQ (left[(size_t) i], 99.0f) << "sample " << i;
                    ASSERT_EQ (right[(size_t) i], 99.0f) << "sample " << i;
                }
                else if (handedFrom >= 0 && i >= handedFrom && i < handedFrom + group)
                {
                    ASSERT_EQ (left[(size_t) i], -7.0f) << "sample " << i;
                    ASSERT_EQ (right[(size_t) i], -8.0f) << "sample " << i;
                }
                else
                {
                    ASSERT_TRUE (sameValue (left[(size_t) i], expected (i, 0))) << "left, sample " << i;
                    ASSERT_TRUE (sameValue (right[(size_t) i], expected (i, 1))) << "right, sample " << i;
                }
            }
            at[(size_t) victim] = kept;
        }
}

template <int channels, bool settled>
void everyFormat()
{
    compareWithScalar<std::int16_t, 0, channels, settled>();
    compareWithScalar<std::int16_t, 1, channels, settled>();
    compareWithScalar<std::int16_t, 2, channels, settled>();
    compareWithScalar<float, 0, channels, settled>();
    compareWithScalar<float, 1, channels, settled>();
    compareWithScalar<float, 2, channels, settled>();
}
} // namespace

TEST (BlockReads, ReadsEqualTheScalarReadBitForBit)
{
    everyFormat<1, true>();
    everyFormat<1, false>();
    everyFormat<2, true>();
    everyFormat<2, false>();
}
#endif
