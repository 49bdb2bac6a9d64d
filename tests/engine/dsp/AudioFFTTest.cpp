/*
 * Checks audiofft::R4Fft, a transform of real signals whose length is a power of two, against a
 * direct DFT, known spectra and its own inverse, and checks its float fft and ifft against its
 * double packed forms. forward() gives fft arrays of n/2+1 bins, bin 0 to Nyquist. The packed form
 * keeps DC in entry 0 and Nyquist in entry 1, then pairs of real part and negated imaginary part.
 * The wide-vector switches are global, so the tests that flip them set them back to allowing
 * everything.
 */
#include "dsp/AudioFFT.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// 2π given to more digits than a double keeps, so the constant is as exact as a double can hold.
constexpr double kTwoPi = 6.283185307179586476925286766559;

struct Spectrum
{
    std::vector<float> re, im;
};

// Both outputs are filled with 99 first, so any bin that fft leaves unwritten fails the
// comparisons.
Spectrum forward (audiofft::R4Fft& fft, const std::vector<float>& x)
{
    Spectrum s;
    s.re.assign (x.size() / 2 + 1, 99.0f);
    s.im.assign (x.size() / 2 + 1, 99.0f);
    fft.fft (x.data(), s.re.data(), s.im.data());
    return s;
}

// A fixed seed gives the same signal on every run, with values uniform in [-1, 1).
std::vector<float> randomSignal (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace

TEST (AudioFFT, MatchesNaiveDftForSeveralSizes)
{
    for (std::size_t n : { 2u, 4u, 8u, 16u, 32u, 64u, 256u, 1024u })
    {
        SCOPED_TRACE (n);
        audiofft::R4Fft fft;
        fft.init (n);
        const auto x = randomSignal (n, static_cast<unsigned> (n));
        const auto s = forward (fft, x);
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            double re = 0.0, im = 0.0;
            for (std::size_t j = 0; j < n; ++j)
            {
                // Taking j*k modulo n keeps the angle below 2π, so cos and sin stay accurate for
                // large products: for n = 1024 and j = k = 512 the angle is 0, not 2π·256.
                const double a = kTwoPi * double ((j * k) % n) / double (n);
                re += x[j] * std::cos (a);
                im -= x[j] * std::sin (a);
            }
            // The tolerance grows with the square root of the length: for n = 1024 it is 1e-5·32 +
            // 1e-6 = 3.21e-4.
            const double tol = 1e-5 * std::sqrt (double (n)) + 1e-6;
            ASSERT_NEAR (s.re[k], re, tol) << "bin " << k;
            ASSERT_NEAR (s.im[k], im, tol) << "bin " << k;
        }
        // With real input, bins 0 and n/2 have no imaginary part, and fft must write exactly zero
        // there.
        EXPECT_EQ (s.im[0], 0.0f);
        EXPECT_EQ (s.im[n / 2], 0.0f);
    }
}

TEST (AudioFFT, KnownSpectra)
{
    const std::size_t n = 64;
    audiofft::R4Fft fft;
    fft.init (n);

    // A unit impulse gives a flat spectrum of 1 in every bin.
    std::vector<float> impulse (n, 0.0f);
    impulse[0] = 1.0f;
    auto s = forward (fft, impulse);
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR (s.re[k], 1.0f, 1e-6f);
        EXPECT_NEAR (s.im[k], 0.0f, 1e-6f);
    }

    // A constant of ones puts everything in DC: bin 0 holds n = 64 and every other bin holds 0.
    s = forward (fft, std::vector<float> (n, 1.0f));
    EXPECT_NEAR (s.re[0], float (n), 1e-4f);
    for (std::size_t k = 1; k <= n / 2; ++k)
    {
        EXPECT_NEAR (s.re[k], 0.0f, 1e-5f);
        EXPECT_NEAR (s.im[k], 0.0f, 1e-5f);
    }

    // One cycle of a cosine gives n/2 = 32 in the real part of bin 1. One cycle of a sine gives
    // -32 in the imaginary part of bin 1, which fixes the sign convention.
    std::vector<float> c (n), sn (n);
    for (std::size_t j = 0; j < n; ++j)
    {
        c[j] = float (std::cos (kTwoPi * double (j) / double (n)));
        sn[j] = float (std::sin (kTwoPi * double (j) / double (n)));
    }
    const auto sc = forward (fft, c);
    const auto ss = forward (fft, sn);
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR (sc.re[k], k == 1 ? n / 2.0f : 0.0f, 1e-5f) << k;
        EXPECT_NEAR (sc.im[k], 0.0f, 1e-5f) << k;
        EXPECT_NEAR (ss.re[k], 0.0f, 1e-5f) << k;
        EXPECT_NEAR (ss.im[k], k == 1 ? -(n / 2.0f) : 0.0f, 1e-5f) << k;
    }
}

TEST (AudioFFT, RoundTripReproducesInput)
{
    for (std::size_t n : { 2u, 4u, 256u, 8192u })
    {
        SCOPED_TRACE (n);
        audiofft::R4Fft fft;
        fft.init (n);
        const auto x = randomSignal (n, 7);
        const auto s = forward (fft, x);
        std::vector<float> back (n, 99.0f);
        // The result is compared with x unscaled, so ifft includes the 1/n factor.
        fft.ifft (back.data(), s.re.data(), s.im.data());
        for (std::size_t j = 0; j < n; ++j)
            ASSERT_NEAR (back[j], x[j], 2e-6f) << j;
    }
}

TEST (AudioFFT, PackedFormHoldsNyquistInSecondEntry)
{
    const std::size_t n = 16;
    audiofft::R4Fft fft;
    fft.init (n);
    std::vector<double> a (n);
    for (std::size_t j = 0; j < n; ++j)
        a[j] = (j % 2 == 0 ? 1.0 : -1.0) + 0.25;   // Nyquist 16, DC 4
    fft.forwardPacked (a.data());
    EXPECT_NEAR (a[0], 4.0, 1e-12);
    EXPECT_NEAR (a[1], 16.0, 1e-12);
    fft.inversePacked (a.data());
    for (std::size_t j = 0; j < n; ++j)
        EXPECT_NEAR (a[j] * 2.0 / n, (j % 2 == 0 ? 1.0 : -1.0) + 0.25, 1e-12);
}

TEST (AudioFFT, InitKeepsOrRebuildsTables)
{
    audiofft::R4Fft fft;
    EXPECT_EQ (fft.getSize(), 0u);
    fft.init (256);
    const auto x = randomSignal (256, 3);
    const auto first = forward (fft, x);
    fft.init (256);   // same length: tables kept
    EXPECT_EQ (forward (fft, x).re, first.re);
    // After init(0) the size is 0, so the next init(256) has to rebuild the tables, and they must
    // give the first result exactly.
    fft.init (0);
    EXPECT_EQ (fft.getSize(), 0u);
    fft.init (256);
    const auto rebuilt = forward (fft, x);
    EXPECT_EQ (rebuilt.re, first.re);
    EXPECT_EQ (rebuilt.im, first.im);
}

TEST (AudioFFT, WideAndNarrowButterfliesAgreeBitForBit)
{
    // The 512- and 256-bit butterflies (where the processor has them) must
    // give the 128-bit ones' result exactly, in both directions and at every
    // length that reaches them, including the odd count of stages above
    // length 4.
    for (std::size_t n : { 16u, 32u, 64u, 256u, 512u, 8192u })
    {
        const auto x = randomSignal (n, unsigned (n));
        // Index 0 uses 128-bit butterflies only, index 1 also allows 256-bit ones, and index 2
        // also allows 512-bit ones.
        Spectrum spectra[3];
        std::vector<float> back[3];
        for (int wide = 0; wide < 3; ++wide)
        {
            widevectors::allow (wide >= 1);
            widevectors::allow512 (wide == 2);
            audiofft::R4Fft fft;
            fft.init (n);
            spectra[wide] = forward (fft, x);
            back[wide].assign (n, 0.0f);
            fft.ifft (back[wide].data(), spectra[wide].re.data(), spectra[wide].im.data());
        }
        // Both switches are set back before the asserts, so an early return cannot leave the wide
        // paths turned off for later tests.
        widevectors::allow (true);
        widevectors::allow512 (true);
        for (int wide = 1; wide < 3; ++wide)
        {
            ASSERT_EQ (std::memcmp (spectra[0].re.data(), spectra[wide].re.data(), spectra[0].re.size() * sizeof (float)), 0) << n << " " << wide;
            ASSERT_EQ (std::memcmp (spectra[0].im.data(), spectra[wide].im.data(), spectra[0].im.size() * sizeof (float)), 0) << n << " " << wide;
            ASSERT_EQ (std::memcmp (back[0].data(), back[wide].data(), n * sizeof (float)), 0) << n << " " << wide;
        }
    }
}

TEST (AudioFFT, FloatTransformsEqualThePackedFormsBitForBit)
{
    // fft and ifft fold the float conversions and the bit reversal into their
    // passes; they must give exactly the packed forms' values, converted.
    // Both with the 256-bit passes (where the processor has them) and without.
    const auto bits = [] (float v) { std::uint32_t u; std::memcpy (&u, &v, sizeof u); return u; };
    // The destructor turns the wide paths back on even when an ASSERT returns from the test early.
    struct Restore { ~Restore() { widevectors::allow (true); } } restore;
    for (const bool wide : { true, false })
    for (std::size_t n : { 2u, 4u, 8u, 16u, 32u, 64u, 256u, 2048u })
    {
        widevectors::allow (wide);
        const std::size_t m = n / 2;
        auto x = randomSignal (n, unsigned (n) + 5);
        x[0] = -0.0f;
        audiofft::R4Fft fft;
        fft.init (n);

        std::vector<double> packed (x.begin(), x.end());
        fft.forwardPacked (packed.data());
        const Spectrum s = forward (fft, x);
        for (std::size_t k = 1; k < m; ++k)
        {
            // fft's imaginary part is the packed entry with its sign flipped, and the comparison
            // is bit for bit.
            ASSERT_EQ (bits (s.re[k]), bits (float (packed[2 * k]))) << n << " bin " << k;
            ASSERT_EQ (bits (s.im[k]), bits (float (-packed[2 * k + 1]))) << n << " bin " << k;
        }
        ASSERT_EQ (bits (s.re[0]), bits (float (packed[0]))) << n;
        ASSERT_EQ (bits (s.re[m]), bits (float (packed[1]))) << n;
        EXPECT_EQ (s.im[0], 0.0f);
        EXPECT_EQ (s.im[m], 0.0f);

        // The inverse of an arbitrary spectrum (its own bins 0 and N/2 included).
        Spectrum y { randomSignal (m + 1, unsigned (n) + 6), randomSignal (m + 1, unsigned (n) + 7) };
        std::vector<double> p (n);
        for (std::size_t k = 1; k < m; ++k)
        {
            p[2 * k] = y.re[k];
            p[2 * k + 1] = -double (y.im[k]);
        }
        p[0] = y.re[0];
        p[1] = y.re[m];
        fft.inversePacked (p.data());
        std::vector<float> back (n);
        fft.ifft (back.data(), y.re.data(), y.im.data());
        for (std::size_t j = 0; j < n; ++j)
            ASSERT_EQ (bits (back[j]), bits (float (p[j] * (2.0 / double (n))))) << n << " sample " << j;
    }
}
