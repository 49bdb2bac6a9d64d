#include "dsp/FFTConvolver.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (std::size_t n, unsigned seed, float decay = 0.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = dist (rng) * std::exp (-decay * float (i));
    return x;
}

std::vector<double> directConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double acc = 0.0;
        const std::size_t kmax = std::min (h.size() - 1, n);
        for (std::size_t k = 0; k <= kmax; ++k)
            acc += double (h[k]) * double (x[n - k]);
        y[n] = acc;
    }
    return y;
}

// Feeds the input in chunks whose sizes cycle through `pattern` (0 = all at once).
template <typename Conv>
std::vector<float> run (Conv& conv, const std::vector<float>& x, const std::vector<std::size_t>& pattern, bool inPlace)
{
    std::vector<float> y (x.size(), 0.0f);
    std::vector<float> buf = x;
    std::size_t pos = 0, step = 0;
    while (pos < x.size())
    {
        std::size_t n = pattern[step++ % pattern.size()];
        if (n == 0)
            n = x.size();
        n = std::min (n, x.size() - pos);
        if (inPlace)
        {
            conv.process (buf.data() + pos, buf.data() + pos, n);
            std::copy (buf.begin() + long (pos), buf.begin() + long (pos + n), y.begin() + long (pos));
        }
        else
        {
            conv.process (x.data() + pos, y.data() + pos, n);
        }
        pos += n;
    }
    return y;
}

double maxError (const std::vector<float>& y, const std::vector<double>& ref)
{
    double e = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i)
        e = std::max (e, std::fabs (double (y[i]) - ref[i]));
    return e;
}

const std::vector<std::vector<std::size_t>> kChunkings = {
    { 1 }, { 7, 1, 33, 128, 300, 5, 2048 }, { 64 }, { 517 }, { 0 }
};
} // namespace

TEST (FFTConvolver, ImprovConvMatchesDirectConvolution)
{
    struct Case
    {
        std::size_t irLength;
        std::size_t blockSize;
    };
    // Shorter than H, between H and T, between T and 2T, longer than 2T.
    const Case cases[] = { { 100, 128 }, { 3000, 128 }, { 4274, 128 }, { 6000, 100 }, { 9500, 64 }, { 9000, 5000 } };
    const std::size_t inputLength = 3 * 4096 + 777;
    const auto x = noise (inputLength, 1);
    for (const auto& c : cases)
    {
        const auto h = noise (c.irLength, unsigned (c.irLength), 3.0f / float (c.irLength));
        const auto ref = directConvolution (x, h);
        double peak = 0.0;
        for (double v : ref)
            peak = std::max (peak, std::fabs (v));
        for (const auto& pattern : kChunkings)
        {
            for (bool inPlace : { false, true })
            {
                SCOPED_TRACE (::testing::Message() << "ir " << c.irLength << " block " << c.blockSize
                                                   << " first chunk " << pattern[0] << " inPlace " << inPlace);
                fftconvolver::ImprovConv conv;
                ASSERT_TRUE (conv.init (c.blockSize, h.data(), h.size()));
                const auto y = run (conv, x, pattern, inPlace);
                EXPECT_LT (maxError (y, ref), 2e-6 * peak + 1e-6);
            }
        }
    }
}

TEST (FFTConvolver, ResponsesWithSilentStretchesMatchDirectConvolution)
{
    // Silence at the end of the head (its last partitions trimmed away), a
    // wholly silent head, a silent first tail, and silence across the head's
    // end into the first tail with a tail behind it.
    struct Case
    {
        std::size_t irLength, blockSize, silentFrom, silentTo;
    };
    const Case cases[] = { { 6000, 128, 3800, 4096 }, { 6000, 128, 0, 4096 }, { 9500, 128, 4096, 8192 },
                           { 9500, 64, 2000, 7000 }, { 6000, 1000, 3000, 4096 } };
    const auto x = noise (3 * 4096 + 777, 2);
    for (const auto& c : cases)
    {
        auto h = noise (c.irLength, unsigned (c.irLength + c.silentFrom), 3.0f / float (c.irLength));
        std::fill (h.begin() + long (c.silentFrom), h.begin() + long (c.silentTo), 0.0f);
        const auto ref = directConvolution (x, h);
        double peak = 0.0;
        for (double v : ref)
            peak = std::max (peak, std::fabs (v));
        for (const auto& pattern : kChunkings)
        {
            SCOPED_TRACE (::testing::Message() << "ir " << c.irLength << " silent " << c.silentFrom << ".." << c.silentTo
                                               << " first chunk " << pattern[0]);
            fftconvolver::ImprovConv conv;
            ASSERT_TRUE (conv.init (c.blockSize, h.data(), h.size()));
            EXPECT_LT (maxError (run (conv, x, pattern, true), ref), 2e-6 * peak + 1e-6);
        }
    }
}

TEST (FFTConvolver, InPlaceEqualsSeparateArraysForLongResponse)
{
    const auto h = noise (9000, 5, 0.0005f);
    const auto x = noise (4 * 4096, 6);
    for (const auto& pattern : kChunkings)
    {
        fftconvolver::ImprovConv a, b;
        a.init (128, h.data(), h.size());
        b.init (128, h.data(), h.size());
        EXPECT_TRUE (a.hasTail());
        EXPECT_EQ (run (a, x, pattern, false), run (b, x, pattern, true));
    }
}

TEST (FFTConvolver, PlainConvolverMatchesDirectConvolution)
{
    const auto x = noise (3000, 11);
    for (std::size_t irLength : { 1u, 50u, 128u, 129u, 1000u })
    {
        const auto h = noise (irLength, unsigned (irLength) + 3, 0.002f);
        const auto ref = directConvolution (x, h);
        for (const auto& pattern : kChunkings)
        {
            SCOPED_TRACE (::testing::Message() << "ir " << irLength << " first chunk " << pattern[0]);
            fftconvolver::Convolver conv;
            ASSERT_TRUE (conv.init (100, h.data(), h.size()));   // rounded up to 128
            EXPECT_EQ (conv.getBlockSize(), 128u);
            EXPECT_LT (maxError (run (conv, x, pattern, false), ref), 1e-5);
            ASSERT_TRUE (conv.init (100, h.data(), h.size()));
            EXPECT_LT (maxError (run (conv, x, pattern, true), ref), 1e-5);
        }
    }
}

TEST (FFTConvolver, UnitResponsePassesInputWithoutDelay)
{
    const float one = 1.0f;
    const auto x = noise (1000, 2);
    for (const auto& pattern : kChunkings)
    {
        fftconvolver::ImprovConv conv;
        conv.init (128, &one, 1);
        const auto y = run (conv, x, pattern, false);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (y[i], x[i], 1e-6f) << i;
    }
}

TEST (FFTConvolver, PartitioningAndTrimming)
{
    // The cabinet's case: 4274 samples (after 78 trailing zeros) at block 128.
    auto h = noise (4352, 9, 0.001f);
    for (std::size_t i = 4274; i < 4352; ++i)
        h[i] = 0.0f;
    h[4273] = 0.5f;
    fftconvolver::ImprovConv conv;
    conv.init (128, h.data(), h.size());
    EXPECT_EQ (conv.getHeadBlockSize(), 128u);
    EXPECT_EQ (conv.getTailBlockSize(), 4096u);
    EXPECT_EQ (conv.getHeadConvolver().getSegmentCount(), 32u);
    EXPECT_TRUE (conv.hasFirstTail());
    EXPECT_EQ (conv.getFirstTailConvolver().getSegmentCount(), 2u);
    EXPECT_FALSE (conv.hasTail());

    // The trailing zeros change nothing.
    fftconvolver::ImprovConv trimmed;
    trimmed.init (128, h.data(), 4274);
    const auto x = noise (9000, 4);
    EXPECT_EQ (run (conv, x, { 1, 130, 17 }, false), run (trimmed, x, { 1, 130, 17 }, false));

    // Values below 1e-6 at the end count as silence too.
    h[4350] = 0.9e-6f;
    conv.init (128, h.data(), h.size());
    EXPECT_FALSE (conv.hasTail());
    EXPECT_EQ (conv.getFirstTailConvolver().getSegmentCount(), 2u);

    // Exactly T samples: head only, no tail buffers.
    const auto t = noise (4096, 8);
    auto tt = t;
    tt[4095] = 0.25f;
    conv.init (128, tt.data(), tt.size());
    EXPECT_FALSE (conv.hasFirstTail());
    EXPECT_FALSE (conv.hasTail());
    EXPECT_EQ (conv.getHeadConvolver().getSegmentCount(), 32u);
}

TEST (FFTConvolver, SilentAfterResetAndForEmptyResponses)
{
    const auto h = noise (5000, 3);
    const auto x = noise (600, 4);
    const std::vector<float> zeros (x.size(), 0.0f);

    fftconvolver::ImprovConv conv;
    conv.init (128, h.data(), h.size());
    run (conv, x, { 64 }, false);
    conv.reset();
    EXPECT_EQ (run (conv, x, { 64 }, false), zeros);

    const std::vector<float> tiny (300, 1e-7f);
    conv.init (128, tiny.data(), tiny.size());
    EXPECT_EQ (run (conv, x, { 1, 64 }, false), zeros);
    conv.init (128, nullptr, 0);
    EXPECT_EQ (run (conv, x, { 0 }, true), zeros);

    fftconvolver::Convolver plain;
    EXPECT_EQ (run (plain, x, { 5 }, false), zeros);   // never initialised
    EXPECT_FALSE (plain.init (0, h.data(), h.size()));
    EXPECT_EQ (run (plain, x, { 5 }, false), zeros);

    // Block size 0 is taken as 1 by the two-stage convolver.
    EXPECT_TRUE (conv.init (0, h.data(), 10));
    EXPECT_EQ (conv.getHeadBlockSize(), 1u);
    const auto ref = directConvolution (x, std::vector<float> (h.begin(), h.begin() + 10));
    EXPECT_LT (maxError (run (conv, x, { 3 }, false), ref), 1e-5);
}

TEST (FFTConvolver, ArrayOperationsMatchScalarForm)
{
    const auto a = noise (11, 1), b = noise (11, 2), c = noise (11, 3), d = noise (11, 4);
    std::vector<float> re = noise (11, 5), im = noise (11, 6);
    auto re0 = re, im0 = im;
    fftconvolver::multiplyAccumulate (re.data(), im.data(), a.data(), b.data(), c.data(), d.data(), 11);
    for (std::size_t k = 0; k < 11; ++k)
    {
        EXPECT_EQ (re[k], (a[k] * c[k] - b[k] * d[k]) + re0[k]);
        EXPECT_EQ (im[k], (a[k] * d[k] + b[k] * c[k]) + im0[k]);
    }
    std::vector<float> out (11);
    fftconvolver::addBuffers (out.data(), a.data(), b.data(), 11);
    for (std::size_t k = 0; k < 11; ++k)
        EXPECT_EQ (out[k], a[k] + b[k]);
}

TEST (FFTConvolver, WideAndNarrowSumsGiveIdenticalOutput)
{
    // The sums over older partitions run 256 bits wide where the processor
    // has AVX and 128 bits wide elsewhere; both must give the same bits. A
    // response with many partitions and some silent ones, any chunking.
    auto h = noise (3000, 21, 0.001f);
    std::fill (h.begin() + 700, h.begin() + 1100, 0.0f);
    const auto x = noise (5000, 22);
    std::vector<float> outputs[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        widevectors::allow (pass == 0);
        fftconvolver::ImprovConv conv;
        conv.init (128, h.data(), h.size());
        outputs[pass].assign (x.size(), 0.0f);
        for (std::size_t pos = 0, step = 1; pos < x.size(); pos += step, step = step * 3 % 251 + 1)
        {
            const std::size_t n = std::min (step, x.size() - pos);
            conv.process (x.data() + pos, outputs[pass].data() + pos, n);
        }
    }
    widevectors::allow (true);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (outputs[0][i], outputs[1][i]) << i;
}

// Two channels through processStereo give, at every vector width (512, 256 and
// 128 bits, as far as the processor has them), exactly what each channel gives
// alone through process() at 128 bits: with silent partitions, an appended
// first tail, more partitions than one group of the sums, and any chunking;
// calls of several whole blocks (whose sums run in one pass) among them.
TEST (FFTConvolver, StereoGivesEachChannelsOwnOutputAtEveryWidth)
{
    struct Case
    {
        std::size_t block, irLength;
        bool wholeBlocks;   // calls mostly of whole blocks, else of any length
        std::size_t silentFrom, silentTo;   // a silent stretch of the response
    };
    // The silent end of the head (3000 ... 4095) leaves silent partitions
    // between the head's and its appended first tail's.
    for (const Case c : { Case { 128, 8000, false, 700, 1100 }, Case { 32, 3000, false, 700, 1100 },
                          Case { 128, 4100, true, 0, 0 }, Case { 128, 8000, true, 700, 1100 },
                          Case { 128, 8000, true, 3000, 4096 }, Case { 16, 200, true, 0, 0 },
                          Case { 64, 64, true, 0, 0 } })
    {
        auto h = noise (c.irLength, 31, 0.001f);
        std::fill (h.begin() + std::ptrdiff_t (c.silentFrom), h.begin() + std::ptrdiff_t (c.silentTo), 0.0f);
        const auto xl = noise (6000, 32), xr = noise (6000, 33);
        // In whole blocks: 2 to 9 blocks a call, with a call of a few samples
        // now and then that leaves the following calls off the block start.
        const std::size_t wholeSteps[] = { 4, 2, 3, 9, 0, 4, 5, 0, 4, 8, 1, 2 };
        const auto chunks = [&] (auto run)
        {
            std::size_t pos = 0, step = 1, call = 0;
            while (pos < xl.size())
            {
                if (c.wholeBlocks)
                {
                    const std::size_t blocks = wholeSteps[call++ % std::size (wholeSteps)];
                    step = blocks > 0 ? blocks * c.block : 3;
                }
                const std::size_t n = std::min (step, xl.size() - pos);
                run (pos, n);
                pos += n;
                if (! c.wholeBlocks)
                    step = step * 3 % 251 + 1;
            }
        };

        widevectors::allow (false);
        std::vector<float> el = xl, er = xr;
        {
            fftconvolver::ImprovConv l, r;
            l.init (c.block, h.data(), h.size());
            r.init (c.block, h.data(), h.size());
            chunks ([&] (std::size_t pos, std::size_t n) {
                l.process (el.data() + pos, el.data() + pos, n);
                r.process (er.data() + pos, er.data() + pos, n);
            });
        }

        for (int width : { 512, 256, 128 })
        {
            widevectors::allow (width > 128);
            widevectors::allow512 (width > 256);
            fftconvolver::ImprovConv l, r;
            l.init (c.block, h.data(), h.size());
            r.init (c.block, h.data(), h.size());
            std::vector<float> yl = xl, yr = xr;
            chunks ([&] (std::size_t pos, std::size_t n) {
                fftconvolver::ImprovConv::processStereo (l, r, yl.data() + pos, yr.data() + pos, n);
            });
            for (std::size_t i = 0; i < xl.size(); ++i)
            {
                ASSERT_EQ (yl[i], el[i]) << "block " << c.block << " width " << width << " left " << i;
                ASSERT_EQ (yr[i], er[i]) << "block " << c.block << " width " << width << " right " << i;
            }
        }
        widevectors::allow (true);
        widevectors::allow512 (true);
    }
}
