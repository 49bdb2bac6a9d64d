// The instrument filter's biquad: the cookbook designs against a double
// reference, the coefficients at the edges of the frequency range, and the
// per-sample and block steps against a plain direct-form-I filter.
#include "dsp/MBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// The cookbook formulas in double precision, normalised: b0, b1, b2, a1, a2.
void cookbookReference (int type, double f, double fs, double q, double gainDb, double out[5])
{
    const double w0 = 2.0 * M_PI * f / fs, cw = std::cos (w0), sw = std::sin (w0), alpha = sw / (2.0 * q);
    const double A = std::pow (10.0, gainDb / 40.0), beta = 2.0 * std::sqrt (A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (type)
    {
        case 0: b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = b0; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 1: b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = b0; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 2: b0 = sw / 2; b1 = 0; b2 = -sw / 2; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 3: b0 = alpha; b1 = 0; b2 = -alpha; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 4: b0 = 1; b1 = -2 * cw; b2 = 1; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 5: b0 = 1 - alpha; b1 = -2 * cw; b2 = 1 + alpha; a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha; break;
        case 6: b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A; break;
        case 7:
            b0 = A * ((A + 1) - (A - 1) * cw + beta); b1 = 2 * A * ((A - 1) - (A + 1) * cw); b2 = A * ((A + 1) - (A - 1) * cw - beta);
            a0 = (A + 1) + (A - 1) * cw + beta; a1 = -2 * ((A - 1) + (A + 1) * cw); a2 = (A + 1) + (A - 1) * cw - beta; break;
        default:
            b0 = A * ((A + 1) + (A - 1) * cw + beta); b1 = -2 * A * ((A - 1) + (A + 1) * cw); b2 = A * ((A + 1) + (A - 1) * cw - beta);
            a0 = (A + 1) - (A - 1) * cw + beta; a1 = 2 * ((A - 1) - (A + 1) * cw); a2 = (A + 1) - (A - 1) * cw - beta; break;
    }
    out[0] = b0 / a0; out[1] = b1 / a0; out[2] = b2 / a0; out[3] = a1 / a0; out[4] = a2 / a0;
}

// The direct form I written out: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, in
// single precision, summed left to right.
struct DirectFormOne
{
    float b0, b1, b2, a1, a2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    explicit DirectFormOne (const MBiquad& f) : b0 (f.b0), b1 (f.b1), b2 (f.b2), a1 (f.a1), a2 (f.a2) {}

    float step (float x)
    {
        float y = b0 * x;
        y = y + b1 * x1;
        y = y + b2 * x2;
        y = y - a1 * y1;
        y = y - a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = value (random);
    return v;
}
} // namespace

TEST (Filter, CookbookDesignsMatchADoubleReference)
{
    for (int type = 0; type <= 8; ++type)
        for (double f : { 20.0, 1000.0, 12000.0 })
            for (double gain : { 0.0, 6.0, -12.0 })
            {
                MBiquad filter;
                computeBiquadCoefficients (filter, type, f, 48000.0, 0.707, gain);
                double expect[5];
                cookbookReference (type, f, 48000.0, 0.707, gain, expect);
                const float got[5] = { filter.b0, filter.b1, filter.b2, filter.a1, filter.a2 };
                for (int k = 0; k < 5; ++k)
                    EXPECT_NEAR (got[k], expect[k], 2e-6 * std::max (1.0, std::fabs (expect[k])))
                        << "type " << type << " f " << f << " gain " << gain << " k " << k;
            }

    // The quarter-rate low-pass.
    MBiquad q;
    computeBiquadCoefficients (q, LowPass, 12000.0, 48000.0, 1.0, 0.0);
    EXPECT_NEAR (q.b0, 1.0 / 3.0, 1e-7);
    EXPECT_NEAR (q.b1, 2.0 / 3.0, 1e-7);
    EXPECT_NEAR (q.b2, 1.0 / 3.0, 1e-7);
    EXPECT_NEAR (q.a1, 0.0, 1e-7);
    EXPECT_NEAR (q.a2, 1.0 / 3.0, 1e-7);

    // Unknown types change nothing; states stay.
    q.y1 = 0.25f;
    computeBiquadCoefficients (q, 9, 1000.0, 48000.0, 1.0, 0.0);
    EXPECT_NEAR (q.b0, 1.0 / 3.0, 1e-7);
    computeBiquadCoefficients (q, HighPass, 1000.0, 48000.0, 1.0, 0.0);
    EXPECT_EQ (q.y1, 0.25f);
}


// Every design, per sample and in blocks of uneven lengths (the state carried
// from block to block), gives exactly what the plain direct form gives.
TEST (Biquad, ProcessAndBlockMatchThePlainDirectFormBitForBit)
{
    const auto input = noise (4000, 7);
    for (int type = LowPass; type <= HighShelf; ++type)
        for (double f : { 30.0, 2500.0, 18000.0 })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " f " << f);
            MBiquad perSample, block;
            computeBiquadCoefficients (perSample, type, f, 44100.0, 2.0, 9.0);
            block = perSample;
            DirectFormOne reference (perSample);

            std::vector<float> blockOut = input;
            const int lengths[] = { 1, 2, 3, 64, 5, 511, 1000 };
            size_t at = 0;
            for (int i = 0; at < blockOut.size(); i = (i + 1) % 7)
            {
                const int n = (int) std::min<size_t> ((size_t) lengths[i], blockOut.size() - at);
                block.processBlock (blockOut.data() + at, n);
                at += (size_t) n;
            }
            for (size_t i = 0; i < input.size(); ++i)
            {
                const float expected = reference.step (input[i]);
                ASSERT_EQ (perSample.process (input[i]), expected) << i;
                ASSERT_EQ (blockOut[i], expected) << i;
            }
            EXPECT_EQ (block.y1, perSample.y1);
            EXPECT_EQ (block.y2, perSample.y2);
            EXPECT_EQ (block.x1, perSample.x1);
            EXPECT_EQ (block.x2, perSample.x2);
        }
}

// At the edges of the frequency range (near 0 Hz, at and just below the
// Nyquist) the designs stay finite and close to the double reference; inside
// the instrument's range the poles stay inside the unit circle, and the pass
// and stop bands of the low- and high-pass are where they belong.
TEST (Biquad, CoefficientsAtTheNyquistAndNearZeroEdges)
{
    const double rate = 48000.0;
    for (int type = LowPass; type <= HighShelf; ++type)
        for (double f : { 1e-3, 1.0, 10.0, 0.49 * rate, 0.4999 * rate, 0.5 * rate })
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " f " << f);
            MBiquad filter;
            computeBiquadCoefficients (filter, type, f, rate, 0.707, -6.0);
            const float got[5] = { filter.b0, filter.b1, filter.b2, filter.a1, filter.a2 };
            double expect[5];
            cookbookReference (type, f, rate, 0.707, -6.0, expect);
            for (int k = 0; k < 5; ++k)
            {
                ASSERT_TRUE (std::isfinite (got[k])) << k;
                EXPECT_NEAR (got[k], expect[k], 2e-6 * std::max (1.0, std::fabs (expect[k]))) << k;
            }

        }

    // Strictly inside the range the instrument uses (its cutoff runs from 20 Hz,
    // at rates up to 192 kHz), the float coefficients keep both poles inside the
    // unit circle. (Far lower, at 1 Hz and 48 kHz, a1 rounds to -(1 + a2): a pole
    // on the circle at DC.)
    for (double rate2 : { 22050.0, 48000.0, 192000.0 })
        for (int type = LowPass; type <= HighShelf; ++type)
            for (double f : { 20.0, 0.49 * rate2, 0.4999 * rate2 })
            {
                MBiquad filter;
                computeBiquadCoefficients (filter, type, f, rate2, 0.707, -6.0);
                EXPECT_LT (std::fabs (filter.a2), 1.0f) << type << " " << f << " " << rate2;
                EXPECT_LT (std::fabs (filter.a1), 1.0f + filter.a2) << type << " " << f << " " << rate2;
            }

    // Gain at DC (z = 1) and at the Nyquist (z = -1) of designs just inside the range.
    auto gainAt = [] (const MBiquad& b, double z)
    {
        return ((double) b.b0 + (double) b.b1 * z + (double) b.b2) / (1.0 + (double) b.a1 * z + (double) b.a2);
    };
    MBiquad low, high;
    computeBiquadCoefficients (low, LowPass, 0.45 * rate, rate, 0.707, 0.0);
    computeBiquadCoefficients (high, HighPass, 20.0, rate, 0.707, 0.0);
    EXPECT_NEAR (gainAt (low, 1.0), 1.0, 1e-5);
    EXPECT_NEAR (gainAt (low, -1.0), 0.0, 1e-5);
    EXPECT_NEAR (gainAt (high, 1.0), 0.0, 1e-5);
    EXPECT_NEAR (gainAt (high, -1.0), 1.0, 1e-3);

    // Fed with noise for a second, a design next to either edge stays finite and bounded.
    const auto input = noise (48000, 11);
    for (double f : { 20.0, 0.4999 * rate })
        for (int type : { (int) LowPass, (int) HighPass, (int) BandPassPeak, (int) PeakingEq })
        {
            MBiquad filter;
            computeBiquadCoefficients (filter, type, f, rate, 0.707, 6.0);
            float peak = 0.0f;
            for (float x : input)
                peak = std::max (peak, std::fabs (filter.process (x)));
            EXPECT_TRUE (std::isfinite (peak)) << type << " " << f;
            EXPECT_LT (peak, 100.0f) << type << " " << f;
        }
}
