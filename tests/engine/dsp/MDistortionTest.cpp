#include "dsp/MDistortion.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
int tableIndex (double x)
{
    return int (std::lround (x * 1000.0)) + 5000;
}

std::vector<float> noise (std::size_t n, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace

TEST (MDistortion, ClipperTableTellingEntries)
{
    const float* t = clipperTable();
    const struct
    {
        double x;
        float y;
    } rows[] = { { 0.001, 0.00056519802f }, { 0.1, 0.045099139f }, { 0.5, 0.096174285f }, { 1.0, 0.1165168f },
                 { 2.0, 0.13592704f },       { 4.5, 0.15791181f },  { 5.0, 0.16073039f },  { -5.0, -0.16073039f } };
    for (const auto& r : rows)
        EXPECT_EQ (t[tableIndex (r.x)], r.y) << "x = " << r.x;
    EXPECT_EQ (t[5000], 0.0f);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (t[i], -t[10000 - i]) << i;
    // The output level is the float nearest to the reciprocal of the last entry.
    EXPECT_EQ (float (1.0 / double (t[10000])), 6.2215986f);
}

TEST (MDistortion, ClipperReadsEntriesAndClampsEveryInput)
{
    const float* t = clipperTable();
    EXPECT_EQ (clipSample (0.5f), t[5500]);         // exactly on an entry: no interpolation
    EXPECT_EQ (clipSample (4.5f), t[9500]);
    EXPECT_EQ (clipSample (100.0f), t[9500]);       // clamped at 4.5
    EXPECT_EQ (clipSample (-1e30f), t[500]);
    EXPECT_EQ (clipSample (std::numeric_limits<float>::infinity()), t[9500]);
    EXPECT_EQ (clipSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    const float between = clipSample (0.5005f);
    EXPECT_GT (between, t[5500]);
    EXPECT_LT (between, t[5501]);
}

TEST (MDistortion, MixZeroPassesInputUnchanged)
{
    MDistortion d;
    d.setMix (0.0f);
    const auto x = noise (2000, 1, 1.0f);
    auto y = x;
    d.process (y.data(), y.size());
    for (std::size_t i = 441; i < x.size(); ++i)
        ASSERT_EQ (y[i], x[i]) << i;
}

TEST (MDistortion, ConstantInputSettlesOnTheStaticCurve)
{
    for (float x : { 0.01f, 0.1f, -0.4f, 1.0f, 3.0f, 10.0f, -50.0f })
    {
        MDistortion d;   // gain and mix head for 1
        float y = 0.0f;
        for (int i = 0; i < 44100; ++i)
        {
            y = x;
            d.process (y);
        }
        const float level = std::min (std::max (1.5f * x, -4.5f), 4.5f);
        const float expected = 0.38f * 6.2215986f * clipSample (level);
        // The float coefficients hold the filters' gain at 0 Hz to about 0.1 %.
        EXPECT_NEAR (y, expected, 2e-3f * std::fabs (expected) + 1e-7f) << "x = " << x;
    }
    // The largest magnitude the distortion can produce at mix 1.
    MDistortion d;
    float y = 0.0f;
    for (int i = 0; i < 44100; ++i)
    {
        y = 3.0f;
        d.process (y);
    }
    EXPECT_NEAR (y, 0.3733f, 5e-4f);
}

TEST (MDistortion, DriveIsClampedAndTheFilterStaysStable)
{
    const auto x = noise (20000, 2, 1.0f);
    auto runWith = [&] (float drive) {
        MDistortion d;
        d.setDrive (drive, 48000.0);
        auto y = x;
        d.process (y.data(), y.size());
        return y;
    };
    const auto atOne = runWith (1.0f);
    const auto beyond = runWith (5.0f);
    const auto slightlyBeyond = runWith (1.003f);
    EXPECT_EQ (beyond, atOne);
    EXPECT_EQ (slightlyBeyond, atOne);
    EXPECT_EQ (runWith (-3.0f), runWith (0.0f));
    EXPECT_EQ (runWith (std::numeric_limits<float>::quiet_NaN()), runWith (0.0f));
    for (float v : beyond)
        ASSERT_TRUE (std::isfinite (v) && std::fabs (v) <= 1.0f + 0.38f);

    // Full drive on a loud input: the output never exceeds the clipper's range.
    MDistortion d;
    d.setDrive (1.0f, 44100.0);
    for (int i = 0; i < 100000; ++i)
    {
        float s = (i / 50) % 2 ? 1.0f : -1.0f;
        d.process (s);
        ASSERT_TRUE (std::isfinite (s));
        if (i >= 441)   // mix 1 once its ramp has run
            ASSERT_LE (std::fabs (s), 0.38f * 6.2215986f * 0.15791181f * 1.01f) << i;
    }
}

TEST (MDistortion, SampleRateChangeWaitsForTheDriveDetector)
{
    MDistortion d;
    EXPECT_EQ (d.getSampleRate(), 44100.0f);
    for (int i = 0; i < 500; ++i)
        d.setDrive (0.9f, 44100.0);   // the detector's ramp runs out
    d.setDrive (0.9f, 96000.0);
    EXPECT_EQ (d.getSampleRate(), 44100.0f);   // unchanged drive: no redesign
    d.setDrive (0.5f, 96000.0);
    EXPECT_EQ (d.getSampleRate(), 96000.0f);
    d.setDrive (0.5f, 48000.0);                // ramp of the earlier change still running
    EXPECT_EQ (d.getSampleRate(), 48000.0f);
}

TEST (MDistortion, StereoBlockEqualsEachUnitSampleBySample)
{
    // Ramps running at the start (fresh units) and again after new targets
    // in the middle; different settings per side; loud, tiny, exact-zero and
    // non-finite inputs; block sizes that split the ramps anywhere.
    auto l = noise (5000, 7, 2.0f), r = noise (5000, 8, 0.3f);
    l[300] = -1e30f;
    // Non-finite input poisons the filter state for good: keep it at the end.
    l[4900] = std::numeric_limits<float>::quiet_NaN();
    r[4950] = std::numeric_limits<float>::infinity();
    for (std::size_t i = 1000; i < 1100; ++i)
        r[i] = 0.0f;
    const std::size_t change = 2500;

    // With the eight-lane clipper (where the processor has AVX) and without.
    struct Restore { ~Restore() { widevectors::allow (true); } } restore;
    for (const bool wide : { true, false })
    for (std::size_t block : { 1u, 7u, 64u, 512u, 5000u })
    {
        widevectors::allow (wide);
        MDistortion refL, refR, blkL, blkR;
        for (MDistortion* d : { &refL, &blkL })
            d->setDrive (1.0f, 48000.0);
        for (MDistortion* d : { &refR, &blkR })
        {
            d->setDrive (0.3f, 48000.0);
            d->setGain (0.4f);
        }
        auto el = l, er = r, bl = l, br = r;
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            if (i == change)
                for (MDistortion* d : { &refL, &refR })
                    d->setMix (0.8f), d->setGain (0.9f);
            refL.process (el[i]);
            refR.process (er[i]);
        }
        for (std::size_t start = 0; start < l.size();)
        {
            const std::size_t end = std::min (start + block, start < change ? change : l.size());
            MDistortion::processStereo (blkL, blkR, bl.data() + start, br.data() + start, end - start);
            start = end;
            if (start == change)
                for (MDistortion* d : { &blkL, &blkR })
                    d->setMix (0.8f), d->setGain (0.9f);
        }
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            // Bit patterns, so that NaN outputs compare too.
            ASSERT_EQ (std::memcmp (&bl[i], &el[i], sizeof (float)), 0) << "wide " << wide << " block " << block << " left " << i << ": " << bl[i] << " vs " << el[i];
            ASSERT_EQ (std::memcmp (&br[i], &er[i], sizeof (float)), 0) << "wide " << wide << " block " << block << " right " << i << ": " << br[i] << " vs " << er[i];
        }
    }
}
