// The interpolation kernels: the scalar kernels' values, and the vector reads
// the voice's block render runs, lane by lane against the scalar read.
#include "dsp/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

TEST (Interpolation, ScalarKernels)
{
    const float y0 = 0.3f, y1 = -0.2f, y2 = 0.7f, y3 = 0.1f;
    EXPECT_EQ (interpolateSample (0.0f, y0, y1, y2, y3, 0), y1);
    EXPECT_EQ (interpolateSample (0.0f, y0, y1, y2, y3, 1), y1);
    // Mode 2 at x = 0 evaluates its polynomial at z = -0.5: close to y1 on smooth input, not exact.
    const float atZero2 = interpolateSample (0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 2);
    EXPECT_NE (atZero2, 0.2f);
    EXPECT_NEAR (atZero2, 0.2f, 0.01f);
    EXPECT_FLOAT_EQ (interpolateSample (0.5f, y0, y1, y2, y3, 0), 0.25f);
    EXPECT_EQ (interpolateSample (0.25f, y0, y1, y2, y3, 3), 0.0f);
    EXPECT_EQ (interpolateSample (0.25f, y0, y1, y2, y3, -1), 0.0f);

    // Hermite reproduces a straight line and approaches y2 at x -> 1.
    EXPECT_NEAR (interpolateSample (0.4f, 0.0f, 1.0f, 2.0f, 3.0f, 1), 1.4f, 1e-6f);
    EXPECT_NEAR (interpolateSample (0.999999f, y0, y1, y2, y3, 1), y2, 1e-5f);
    // Optimal 2x on a constant signal stays (almost) constant: its DC gain.
    EXPECT_NEAR (interpolateSample (0.3f, 1.0f, 1.0f, 1.0f, 1.0f, 2), 1.0f, 1e-3f);

    // Reference values computed by hand from the kernel formulas.
    const float x = 0.3f;
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = (2.0f * y2 + y0) - 0.5f * (5.0f * y1 + y3);
    const float c3 = 0.5f * (3.0f * (y1 - y2) - y0 + y3);
    EXPECT_EQ (interpolateSample (x, y0, y1, y2, y3, 1), ((c3 * x + c2) * x + c1) * x + y1);
}

#if DRN_SSE2
namespace
{
using namespace interpolation;

// Samples that stress the kernels (full scale both ways, zeros of both signs,
// the smallest values, values whose sums overflow), then noise, whose
// roundings show any operation taken in another order.
std::uint32_t noiseSeed = 1;
float noise()
{
    noiseSeed = noiseSeed * 1664525u + 1013904223u;
    return (float) ((double) (noiseSeed >> 8) / (double) (1u << 23) - 1.0);
}

std::vector<std::int16_t> samplesOf (std::int16_t*)
{
    std::vector<std::int16_t> s { -32768, 32767, 0, 1, -1, 12345, -32768, -32768, 32767, 32767, 0, -20000, 7, 32767, -32768, 3 };
    for (int i = 0; i < 32; ++i)
        s.push_back ((std::int16_t) std::lrint (noise() * 32767.0f));
    return s;
}

std::vector<float> samplesOf (float*)
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> s { 0.3f, -0.0f, 0.0f, tiny, -tiny, 1.0f, -1.0f, 1.0e-38f, 3.0e38f, -3.0e38f, 3.0e38f, 0.5f, -0.7f, 1.0e-20f, -0.0f, 2.0f };
    for (int i = 0; i < 32; ++i)
        s.push_back (noise());
    return s;
}

// Fractions at and near the ends of the unit interval and between.
const float fractions[] = { 0.0f, std::numeric_limits<float>::denorm_min(), 1.0e-30f, 0x1p-24f, 0.25f, 0.5f, 0.7123f,
                            0.1f, 0.3333333f, 0.9f, 0x1.fffffep-1f };
constexpr int fractionCount = (int) (sizeof (fractions) / sizeof (fractions[0]));

bool sameValue (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0 || (std::isnan (a) && std::isnan (b));
}

// For every read position in a buffer of exactly the sample data (so that a
// read past either end is a sanitizer's fault), with the lanes reading from
// different places at different fractions: each lane equals read<mode> over
// the same four samples.
template <typename Sample, int mode>
void compareVectorReads()
{
    const std::vector<Sample> pattern = samplesOf ((Sample*) nullptr);
    const int frames = (int) pattern.size();
    SCOPED_TRACE (std::string ("mode ") + std::to_string (mode) + (sizeof (Sample) == 2 ? " int16" : " float"));

    // Mono: a read at frame b uses samples b - 1 .. b + 2; the pointer is at b - 1.
    std::unique_ptr<Sample[]> mono (new Sample[(size_t) frames]);
    std::copy (pattern.begin(), pattern.end(), mono.get());
    const int monoReads = frames - 3;
    for (int first = 0; first < monoReads; ++first)
        for (int f = 0; f < fractionCount; ++f)
        {
            int at[4];
            float x[4];
            for (int lane = 0; lane < 4; ++lane)
            {
                // The lanes walk the buffer in different directions, so the
                // first and the last read each meet every lane.
                at[lane] = lane % 2 == 0 ? (first + lane) % monoReads : (monoReads - 1 - first + lane) % monoReads;
                x[lane] = fractions[(f + lane) % fractionCount];
            }
            float got[4];
            _mm_storeu_ps (got, readMonoQuad<Sample, mode> (mono.get() + at[0], mono.get() + at[1], mono.get() + at[2],
                                                            mono.get() + at[3], x));
            for (int lane = 0; lane < 4; ++lane)
            {
                const Sample* p = mono.get() + at[lane];
                const float want = read<mode> (x[lane], sampleValue (p[0]), sampleValue (p[1]), sampleValue (p[2]), sampleValue (p[3]));
                ASSERT_TRUE (sameValue (got[lane], want)) << "mono read at " << at[lane] << " + " << x[lane] << ": " << got[lane]
                                                          << " vs " << want;
            }
        }

    // Stereo: the pattern as left and, turned around, as right.
    const int stereoFrames = frames;
    std::unique_ptr<Sample[]> stereo (new Sample[(size_t) (2 * stereoFrames)]);
    for (int i = 0; i < stereoFrames; ++i)
    {
        stereo[(size_t) (2 * i)] = pattern[(size_t) i];
        stereo[(size_t) (2 * i + 1)] = pattern[(size_t) (stereoFrames - 1 - i)];
    }
    const int stereoReads = stereoFrames - 3;
    for (int first = 0; first < stereoReads; ++first)
        for (int f = 0; f < fractionCount; ++f)
        {
            const int at[2] = { first, stereoReads - 1 - first };
            const float x[2] = { fractions[f], fractions[(f + 3) % fractionCount] };
            float got[4];
            _mm_storeu_ps (got, readStereoPair<Sample, mode> (stereo.get() + 2 * at[0], stereo.get() + 2 * at[1], x));
            for (int read2 = 0; read2 < 2; ++read2)
                for (int channel = 0; channel < 2; ++channel)
                {
                    const Sample* p = stereo.get() + 2 * at[read2] + channel;
                    const float want = read<mode> (x[read2], sampleValue (p[0]), sampleValue (p[2]), sampleValue (p[4]), sampleValue (p[6]));
                    ASSERT_TRUE (sameValue (got[2 * read2 + channel], want))
                        << "stereo read at " << at[read2] << " + " << x[read2] << " channel " << channel;
                }
        }
}
} // namespace

TEST (Interpolation, VectorReadsEqualTheScalarReadBitForBit)
{
    compareVectorReads<std::int16_t, 0>();
    compareVectorReads<std::int16_t, 1>();
    compareVectorReads<std::int16_t, 2>();
    compareVectorReads<float, 0>();
    compareVectorReads<float, 1>();
    compareVectorReads<float, 2>();
}
#endif

#if DRN_SSE2
// Mode 2 over 16-bit data reads the whole numbers and scales once at the end.
// Small values whose sums cancel to nothing, and full scale, at fractions
// from the smallest float to just below 1 and around the kernel's centre:
// every read equals the scalar read of the scaled samples.
TEST (Interpolation, WordReadsScaledOnceEqualTheScalarRead)
{
    using namespace interpolation;
    const std::int16_t values[] = { -32768, -2, -1, 0, 1, 2, 3, 32767 };
    constexpr int valueCount = (int) (sizeof (values) / sizeof (values[0]));
    std::vector<float> xs { 0.0f, std::numeric_limits<float>::denorm_min(), 1.0e-30f, 0x1p-26f, 0x1p-25f, 0.25f,
                            std::nextafter (0.5f, 0.0f), 0.5f, std::nextafter (0.5f, 1.0f), 0.75f, 0x1.fffffep-1f };
    for (int i = 0; i < 21; ++i)
        xs.push_back (0.5f * (noise() + 1.0f));
    std::int16_t words[4 * valueCount * valueCount * valueCount * valueCount];
    int count = 0;
    for (int a = 0; a < valueCount; ++a)
        for (int b = 0; b < valueCount; ++b)
            for (int c = 0; c < valueCount; ++c)
                for (int d = 0; d < valueCount; ++d)
                {
                    words[count++] = values[a];
                    words[count++] = values[b];
                    words[count++] = values[c];
                    words[count++] = values[d];
                }
    const int reads = count / 4;
    for (int r = 0; r + 3 < reads; r += 4)
        for (std::size_t f = 0; f < xs.size(); ++f)
        {
            const float x[4] = { xs[f], xs[(f + 1) % xs.size()], xs[(f + 5) % xs.size()], xs[(f + 11) % xs.size()] };
            const std::int16_t* p[4] = { words + 4 * r, words + 4 * (r + 1), words + 4 * (r + 2), words + 4 * (r + 3) };
            float got[4];
            _mm_storeu_ps (got, readMonoQuad<std::int16_t, 2> (p[0], p[1], p[2], p[3], x));
            for (int lane = 0; lane < 4; ++lane)
            {
                const std::int16_t* q = p[lane];
                const float want = read<2> (x[lane], sampleValue (q[0]), sampleValue (q[1]), sampleValue (q[2]), sampleValue (q[3]));
                ASSERT_TRUE (sameValue (got[lane], want)) << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << " at " << x[lane]
                                                          << ": " << got[lane] << " vs " << want;
            }
        }
}
#endif
