#include "dsp/AudioFFT.h"

#include <cmath>

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace audiofft
{

FFTAbstract::~FFTAbstract() = default;

R4Fft::~R4Fft() = default;

// Layout of w for N = 2M: for each butterfly stage of length L = 8 ... M the
// L/2 twiddles exp(-2 pi i j / L) as (cos, sin) pairs, then the same for the
// inverse direction, then cos and sin of 2 pi k / N for k = 0 ... M/2 (the
// real-to-complex split).
void R4Fft::init (std::size_t n)
{
    if (n == size)
        return;

    size = n;
    if (n < 2)
    {
        // Length 0 (and the degenerate length 1) keep no tables.
        ip.clear(); ip.shrink_to_fit();
        swaps.clear(); swaps.shrink_to_fit();
        w.clear(); w.shrink_to_fit();
        butterflyTwiddles.clear(); butterflyTwiddles.shrink_to_fit();
        pairTwiddles.clear(); pairTwiddles.shrink_to_fit();
        buffer.assign (n, 0.0);
        return;
    }

    const std::size_t m = n / 2;
    buffer.assign (n, 0.0);
    ip.assign (m, 0);

    // Bit reversal of log2(m) bits.
    std::size_t bits = 0;
    while ((std::size_t (1) << bits) < m)
        ++bits;
    for (std::size_t k = 0; k < m; ++k)
    {
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b)
            if (k & (std::size_t (1) << b))
                r |= std::size_t (1) << (bits - 1 - b);
        ip[k] = static_cast<std::int32_t> (r);
    }
    swaps.clear();
    for (std::size_t k = 0; k < m; ++k)
        if (std::size_t (ip[k]) > k)
        {
            swaps.push_back (static_cast<std::int32_t> (k));
            swaps.push_back (ip[k]);
        }

    std::size_t stageEntries = 0;
    for (std::size_t len = 8; len <= m; len <<= 1)
        stageEntries += len;   // len/2 complex values
    stageTwiddles = stageEntries;
    w.assign (2 * stageEntries + 2 * (m / 2 + 1), 0.0);

    const double twoPi = 6.283185307179586476925286766559;
    double* fwd = w.data();
    double* inv = w.data() + stageEntries;
    for (std::size_t len = 8; len <= m; len <<= 1)
    {
        for (std::size_t j = 0; j < len / 2; ++j)
        {
            const double angle = twoPi * double (j) / double (len);
            const double c = std::cos (angle), s = std::sin (angle);
            fwd[2 * j] = c;
            fwd[2 * j + 1] = -s;
            inv[2 * j] = c;
            inv[2 * j + 1] = s;
        }
        fwd += len;
        inv += len;
    }
    butterflyTwiddles.assign (4 * stageEntries, 0.0);
    for (std::size_t k = 0; k < stageEntries; ++k)   // both directions: 2 stageEntries doubles, stageEntries complex values
    {
        const double wr = w[2 * k], wi = w[2 * k + 1];
        double* b = butterflyTwiddles.data() + 4 * k;
        b[0] = wr;
        b[1] = wr;
        b[2] = -wi;
        b[3] = wi;
    }
    // Every stage starts at an even twiddle and has an even number of them
    // (len/2 with len >= 8), so the pairs never straddle two stages.
    pairTwiddles.assign (4 * stageEntries, 0.0);
    for (std::size_t k = 0; k + 1 < stageEntries; k += 2)
    {
        const double* a = butterflyTwiddles.data() + 4 * k;
        double* p = pairTwiddles.data() + 4 * k;
        p[0] = a[0];
        p[1] = a[1];
        p[2] = a[4];
        p[3] = a[5];
        p[4] = a[2];
        p[5] = a[3];
        p[6] = a[6];
        p[7] = a[7];
    }
    double* split = w.data() + 2 * stageEntries;
    for (std::size_t k = 0; k <= m / 2; ++k)
    {
        const double angle = twoPi * double (k) / double (n);
        split[2 * k] = std::cos (angle);
        split[2 * k + 1] = std::sin (angle);
    }
}

#if DRN_WIDE_VECTORS
namespace
{
// The butterflies of complexTransform's vector form from length 8 on, two
// neighbouring butterflies per 256-bit register: every element gets the same
// multiplies and adds in the same order, so the result is identical.
// tw points at (wr_j, wr_j, wr_j+1, wr_j+1, -wi_j, wi_j, -wi_j+1, wi_j+1).
__attribute__ ((target ("avx"), always_inline))
inline void butterfly (__m256d& lo, __m256d& hi, const double* tw) noexcept
{
    const __m256d wr = _mm256_loadu_pd (tw);
    const __m256d wi = _mm256_loadu_pd (tw + 4);
    const __m256d x = _mm256_add_pd (_mm256_mul_pd (hi, wr), _mm256_mul_pd (_mm256_permute_pd (hi, 5), wi));
    hi = _mm256_sub_pd (lo, x);
    lo = _mm256_add_pd (lo, x);
}

// The lengths 2 and 4 of complexTransform's vector form (twiddles 1 and -+i,
// a swap and a sign change), four points per pass of two 256-bit registers,
// with the same operations per element.
__attribute__ ((target ("avx")))
void wideFirstStages (double* a, std::size_t m, bool inverse) noexcept
{
    // The sign change of -+i on the second point of the upper half.
    const __m256d flip = inverse ? _mm256_setr_pd (0.0, 0.0, -0.0, 0.0) : _mm256_setr_pd (0.0, 0.0, 0.0, -0.0);
    for (std::size_t i = 0; i < 2 * m; i += 8)
    {
        double* p = a + i;
        const __m256d p01 = _mm256_loadu_pd (p), p23 = _mm256_loadu_pd (p + 4);
        const __m256d even = _mm256_permute2f128_pd (p01, p23, 0x20), odd = _mm256_permute2f128_pd (p01, p23, 0x31);
        const __m256d sums = _mm256_add_pd (even, odd);          // (t0, t2)
        const __m256d differences = _mm256_sub_pd (even, odd);   // (t1, t3)
        const __m256d u = _mm256_permute2f128_pd (sums, differences, 0x20);   // (t0, t1)
        const __m256d w = _mm256_permute2f128_pd (sums, differences, 0x31);   // (t2, t3)
        // (t2, x) with x = t3 swapped and its sign changed.
        const __m256d v = _mm256_xor_pd (_mm256_permute_pd (w, 6), flip);
        _mm256_storeu_pd (p, _mm256_add_pd (u, v));
        _mm256_storeu_pd (p + 4, _mm256_sub_pd (u, v));
    }
}

__attribute__ ((target ("avx")))
void wideStages (double* a, std::size_t m, const double* stage) noexcept
{
    std::size_t len = 8;
    for (; len * 2 <= m; len <<= 2)
    {
        const double* first = stage;
        const double* second = stage + 2 * len;
        const std::size_t quarter = len / 2;
        for (std::size_t i = 0; i < m; i += 2 * len)
        {
            double* p = a + 2 * i;
            for (std::size_t j = 0; j < quarter; j += 2)
            {
                double* pa = p + 2 * j;
                double* pb = pa + 2 * quarter;
                double* pc = pa + 2 * len;
                double* pd = pc + 2 * quarter;
                __m256d va = _mm256_loadu_pd (pa), vb = _mm256_loadu_pd (pb);
                __m256d vc = _mm256_loadu_pd (pc), vd = _mm256_loadu_pd (pd);
                butterfly (va, vb, first + 4 * j);
                butterfly (vc, vd, first + 4 * j);
                butterfly (va, vc, second + 4 * j);
                butterfly (vb, vd, second + 4 * (j + quarter));
                _mm256_storeu_pd (pa, va);
                _mm256_storeu_pd (pb, vb);
                _mm256_storeu_pd (pc, vc);
                _mm256_storeu_pd (pd, vd);
            }
        }
        stage += 6 * len;
    }
    if (len <= m)
    {
        const std::size_t half = len / 2;
        for (std::size_t i = 0; i < m; i += len)
        {
            double* lo = a + 2 * i;
            double* hi = lo + 2 * half;
            for (std::size_t j = 0; j < half; j += 2)
            {
                __m256d l = _mm256_loadu_pd (lo + 2 * j), h = _mm256_loadu_pd (hi + 2 * j);
                butterfly (l, h, stage + 4 * j);
                _mm256_storeu_pd (lo + 2 * j, l);
                _mm256_storeu_pd (hi + 2 * j, h);
            }
        }
    }
    _mm256_zeroupper();
}

// GCC 12's 256-to-512-bit cast leaves the upper half undefined, which its
// flow analysis reports as possibly uninitialised; the insert fills it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// wideStages with four neighbouring butterflies per 512-bit register, where
// the processor has AVX-512: the same multiplies and adds per element again.
// The pair twiddles of butterflies j, j + 1 and j + 2, j + 3 sit 8 doubles
// apart; each register takes its halves from both.
__attribute__ ((target ("avx512f"), always_inline))
inline void butterfly4 (__m512d& lo, __m512d& hi, const double* tw) noexcept
{
    const __m512d wr = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_loadu_pd (tw)), _mm256_loadu_pd (tw + 8), 1);
    const __m512d wi = _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_loadu_pd (tw + 4)), _mm256_loadu_pd (tw + 12), 1);
    const __m512d x = _mm512_add_pd (_mm512_mul_pd (hi, wr), _mm512_mul_pd (_mm512_permute_pd (hi, 0x55), wi));
    hi = _mm512_sub_pd (lo, x);
    lo = _mm512_add_pd (lo, x);
}

__attribute__ ((target ("avx512f")))
void wideStages512 (double* a, std::size_t m, const double* stage) noexcept
{
    std::size_t len = 8;
    for (; len * 2 <= m; len <<= 2)
    {
        const double* first = stage;
        const double* second = stage + 2 * len;
        const std::size_t quarter = len / 2;
        for (std::size_t i = 0; i < m; i += 2 * len)
        {
            double* p = a + 2 * i;
            for (std::size_t j = 0; j < quarter; j += 4)
            {
                double* pa = p + 2 * j;
                double* pb = pa + 2 * quarter;
                double* pc = pa + 2 * len;
                double* pd = pc + 2 * quarter;
                __m512d va = _mm512_loadu_pd (pa), vb = _mm512_loadu_pd (pb);
                __m512d vc = _mm512_loadu_pd (pc), vd = _mm512_loadu_pd (pd);
                butterfly4 (va, vb, first + 4 * j);
                butterfly4 (vc, vd, first + 4 * j);
                butterfly4 (va, vc, second + 4 * j);
                butterfly4 (vb, vd, second + 4 * (j + quarter));
                _mm512_storeu_pd (pa, va);
                _mm512_storeu_pd (pb, vb);
                _mm512_storeu_pd (pc, vc);
                _mm512_storeu_pd (pd, vd);
            }
        }
        stage += 6 * len;
    }
    if (len <= m)
    {
        const std::size_t half = len / 2;
        for (std::size_t i = 0; i < m; i += len)
        {
            double* lo = a + 2 * i;
            double* hi = lo + 2 * half;
            for (std::size_t j = 0; j < half; j += 4)
            {
                __m512d l = _mm512_loadu_pd (lo + 2 * j), h = _mm512_loadu_pd (hi + 2 * j);
                butterfly4 (l, h, stage + 4 * j);
                _mm512_storeu_pd (lo + 2 * j, l);
                _mm512_storeu_pd (hi + 2 * j, h);
            }
        }
    }
    _mm256_zeroupper();
}
#pragma GCC diagnostic pop
// Helpers of the 256-bit real-to-complex splits: four complex values in
// interleaved order as separate real and imaginary vectors, the order of the
// four given by two 256-bit loads.
__attribute__ ((target ("avx"), always_inline))
inline void deinterleave (__m256d x0, __m256d x1, __m256d& real, __m256d& imag) noexcept
{
    // x0 = (r0, i0, r1, i1), x1 = (r2, i2, r3, i3).
    const __m256d t0 = _mm256_permute2f128_pd (x0, x1, 0x20), t1 = _mm256_permute2f128_pd (x0, x1, 0x31);
    real = _mm256_unpacklo_pd (t0, t1);
    imag = _mm256_unpackhi_pd (t0, t1);
}

// The same for the mirrored points: x0 holds points 3 and 2, x1 points 1 and 0
// (ascending memory), giving the vectors in the order 0, 1, 2, 3.
__attribute__ ((target ("avx"), always_inline))
inline void deinterleaveMirrored (__m256d x0, __m256d x1, __m256d& real, __m256d& imag) noexcept
{
    const __m256d t0 = _mm256_permute2f128_pd (x1, x0, 0x20), t1 = _mm256_permute2f128_pd (x1, x0, 0x31);
    real = _mm256_unpacklo_pd (t1, t0);
    imag = _mm256_unpackhi_pd (t1, t0);
}

__attribute__ ((target ("avx"), always_inline))
inline __m128 reversed (__m128 v) noexcept
{
    return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
}

// fft's split for k = 1 ... while four points k ... k + 3 and their mirrors
// m - k - 3 ... m - k lie apart below and above m/2; the same operations per
// point as the plain loop. Returns the first k not done.
__attribute__ ((target ("avx")))
std::size_t splitForwardWide (const double* a, const double* split, float* re, float* im, std::size_t m) noexcept
{
    const __m256d half = _mm256_set1_pd (0.5), negHalf = _mm256_set1_pd (-0.5), sign = _mm256_set1_pd (-0.0);
    std::size_t k = 1;
    for (; k + 3 < m / 2; k += 4)
    {
        const std::size_t q = m - k - 3;   // the lowest of the four mirrors
        __m256d ar, ai, br, bi, c, s;
        deinterleave (_mm256_loadu_pd (a + 2 * k), _mm256_loadu_pd (a + 2 * k + 4), ar, ai);
        deinterleaveMirrored (_mm256_loadu_pd (a + 2 * q), _mm256_loadu_pd (a + 2 * q + 4), br, bi);
        bi = _mm256_xor_pd (bi, sign);
        deinterleave (_mm256_loadu_pd (split + 2 * k), _mm256_loadu_pd (split + 2 * k + 4), c, s);
        const __m256d er = _mm256_mul_pd (half, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (half, _mm256_add_pd (ai, bi));
        const __m256d or_ = _mm256_mul_pd (half, _mm256_sub_pd (ai, bi)), oi = _mm256_mul_pd (negHalf, _mm256_sub_pd (ar, br));
        const __m256d tr = _mm256_add_pd (_mm256_mul_pd (c, or_), _mm256_mul_pd (s, oi));
        const __m256d ti = _mm256_sub_pd (_mm256_mul_pd (c, oi), _mm256_mul_pd (s, or_));
        const __m256d packedK = _mm256_xor_pd (_mm256_add_pd (ei, ti), sign);
        _mm_storeu_ps (re + k, _mm256_cvtpd_ps (_mm256_add_pd (er, tr)));
        _mm_storeu_ps (im + k, _mm256_cvtpd_ps (_mm256_xor_pd (packedK, sign)));
        _mm_storeu_ps (re + q, reversed (_mm256_cvtpd_ps (_mm256_sub_pd (er, tr))));
        _mm_storeu_ps (im + q, reversed (_mm256_cvtpd_ps (_mm256_xor_pd (_mm256_sub_pd (ei, ti), sign))));
    }
    _mm256_zeroupper();
    return k;
}

// ifft's inverse split over the same ranges, the points written to their
// bit-reversed places. Returns the first k not done.
__attribute__ ((target ("avx")))
std::size_t splitInverseWide (const float* re, const float* im, const double* split, const std::int32_t* ip,
                              double* a, std::size_t m) noexcept
{
    const __m256d half = _mm256_set1_pd (0.5), sign = _mm256_set1_pd (-0.0);
    std::size_t k = 1;
    for (; k + 3 < m / 2; k += 4)
    {
        const std::size_t q = m - k - 3;
        const __m256d ar = _mm256_cvtps_pd (_mm_loadu_ps (re + k));
        const __m256d ai = _mm256_xor_pd (_mm256_xor_pd (_mm256_cvtps_pd (_mm_loadu_ps (im + k)), sign), sign);
        const __m256d br = _mm256_cvtps_pd (reversed (_mm_loadu_ps (re + q)));
        const __m256d bi = _mm256_xor_pd (_mm256_cvtps_pd (reversed (_mm_loadu_ps (im + q))), sign);
        __m256d c, s;
        deinterleave (_mm256_loadu_pd (split + 2 * k), _mm256_loadu_pd (split + 2 * k + 4), c, s);
        const __m256d er = _mm256_mul_pd (half, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (half, _mm256_add_pd (ai, bi));
        const __m256d pr = _mm256_mul_pd (half, _mm256_sub_pd (ar, br)), pi = _mm256_mul_pd (half, _mm256_sub_pd (ai, bi));
        const __m256d or_ = _mm256_sub_pd (_mm256_mul_pd (pr, c), _mm256_mul_pd (pi, s));
        const __m256d oi = _mm256_add_pd (_mm256_mul_pd (pr, s), _mm256_mul_pd (pi, c));
        double zr[4], zi[4], yr[4], yi[4];
        _mm256_storeu_pd (zr, _mm256_sub_pd (er, oi));
        _mm256_storeu_pd (zi, _mm256_add_pd (ei, or_));
        _mm256_storeu_pd (yr, _mm256_add_pd (er, oi));
        _mm256_storeu_pd (yi, _mm256_add_pd (_mm256_xor_pd (ei, sign), or_));
        for (int j = 0; j < 4; ++j)
        {
            double* z = a + 2 * static_cast<std::size_t> (ip[k + static_cast<std::size_t> (j)]);
            z[0] = zr[j];
            z[1] = zi[j];
            double* y = a + 2 * static_cast<std::size_t> (ip[m - k - static_cast<std::size_t> (j)]);
            y[0] = yr[j];
            y[1] = yi[j];
        }
    }
    _mm256_zeroupper();
    return k;
}
// ifft's last pass, four samples at a time: the same product and rounding
// per sample. Returns the samples done.
__attribute__ ((target ("avx")))
std::size_t scaleToFloatWide (const double* a, double scale, float* data, std::size_t n) noexcept
{
    const __m256d factor = _mm256_set1_pd (scale);
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps (data + j, _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_loadu_pd (a + j), factor)));
    _mm256_zeroupper();
    return j;
}
} // namespace
#endif

// In-place complex transform of m = size/2 interleaved points. Forward uses
// exp(-2 pi i jk/m), inverse exp(+2 pi i jk/m), neither normalised.
void R4Fft::complexTransform (double* a, bool inverse) noexcept
{
    // Bit reversal: only the listed exchanges, without a test per point.
    const std::int32_t* const swap = swaps.data();
    for (std::size_t s = 0; s < swaps.size(); s += 2)
    {
        const std::size_t k = static_cast<std::size_t> (swap[s]), r = static_cast<std::size_t> (swap[s + 1]);
        const double tr = a[2 * k], ti = a[2 * k + 1];
        a[2 * k] = a[2 * r];
        a[2 * k + 1] = a[2 * r + 1];
        a[2 * r] = tr;
        a[2 * r + 1] = ti;
    }
    complexStages (a, inverse);
}

void R4Fft::complexStages (double* a, bool inverse) noexcept
{
    const std::size_t m = size / 2;
    const double sign = inverse ? 1.0 : -1.0;

#if DRN_SSE2
    if (m >= 8)
    {
        // The same butterflies as the plain form below, with the same float
        // operations in the same order, so the result is identical; two
        // stages at a time are done in registers to halve the passes over
        // the array.
        // tw points at (wr, wr, -wi, wi).
        const auto butterfly = [] (__m128d& lo, __m128d& hi, const double* tw) {
            // (br wr - bi wi, bi wr + br wi)
            const __m128d wr = _mm_loadu_pd (tw);
            const __m128d wi = _mm_loadu_pd (tw + 2);
            const __m128d x = _mm_add_pd (_mm_mul_pd (hi, wr), _mm_mul_pd (_mm_shuffle_pd (hi, hi, 1), wi));
            hi = _mm_sub_pd (lo, x);
            lo = _mm_add_pd (lo, x);
        };

#if DRN_WIDE_VECTORS
        if (widevectors::enabled())
        {
            wideFirstStages (a, m, inverse);
            if (widevectors::enabled512())
                wideStages512 (a, m, pairTwiddles.data() + (inverse ? 2 * stageTwiddles : 0));
            else
                wideStages (a, m, pairTwiddles.data() + (inverse ? 2 * stageTwiddles : 0));
            return;
        }
#endif
        // Lengths 2 and 4: twiddles 1 and -+i (a swap and a sign change, exact).
        const __m128d flip = inverse ? _mm_set_pd (0.0, -0.0) : _mm_set_pd (-0.0, 0.0);
        for (std::size_t i = 0; i < 2 * m; i += 8)
        {
            double* p = a + i;
            const __m128d p0 = _mm_loadu_pd (p), p1 = _mm_loadu_pd (p + 2);
            const __m128d p2 = _mm_loadu_pd (p + 4), p3 = _mm_loadu_pd (p + 6);
            const __m128d t0 = _mm_add_pd (p0, p1), t1 = _mm_sub_pd (p0, p1);
            const __m128d t2 = _mm_add_pd (p2, p3), t3 = _mm_sub_pd (p2, p3);
            const __m128d x = _mm_xor_pd (_mm_shuffle_pd (t3, t3, 1), flip);
            _mm_storeu_pd (p, _mm_add_pd (t0, t2));
            _mm_storeu_pd (p + 4, _mm_sub_pd (t0, t2));
            _mm_storeu_pd (p + 2, _mm_add_pd (t1, x));
            _mm_storeu_pd (p + 6, _mm_sub_pd (t1, x));
        }

        const double* stage = butterflyTwiddles.data() + (inverse ? 2 * stageTwiddles : 0);
        std::size_t len = 8;
        for (; len * 2 <= m; len <<= 2)
        {
            // Lengths len and 2 len over groups of 2 len points.
            const double* first = stage;
            const double* second = stage + 2 * len;
            const std::size_t quarter = len / 2;
            for (std::size_t i = 0; i < m; i += 2 * len)
            {
                double* p = a + 2 * i;
                for (std::size_t j = 0; j < quarter; ++j)
                {
                    double* pa = p + 2 * j;
                    double* pb = pa + 2 * quarter;
                    double* pc = pa + 2 * len;
                    double* pd = pc + 2 * quarter;
                    __m128d va = _mm_loadu_pd (pa), vb = _mm_loadu_pd (pb);
                    __m128d vc = _mm_loadu_pd (pc), vd = _mm_loadu_pd (pd);
                    butterfly (va, vb, first + 4 * j);
                    butterfly (vc, vd, first + 4 * j);
                    butterfly (va, vc, second + 4 * j);
                    butterfly (vb, vd, second + 4 * (j + quarter));
                    _mm_storeu_pd (pa, va);
                    _mm_storeu_pd (pb, vb);
                    _mm_storeu_pd (pc, vc);
                    _mm_storeu_pd (pd, vd);
                }
            }
            stage += 6 * len;
        }
        if (len <= m)
        {
            const std::size_t half = len / 2;
            for (std::size_t i = 0; i < m; i += len)
            {
                double* lo = a + 2 * i;
                double* hi = lo + 2 * half;
                for (std::size_t j = 0; j < half; ++j)
                {
                    __m128d l = _mm_loadu_pd (lo + 2 * j), h = _mm_loadu_pd (hi + 2 * j);
                    butterfly (l, h, stage + 4 * j);
                    _mm_storeu_pd (lo + 2 * j, l);
                    _mm_storeu_pd (hi + 2 * j, h);
                }
            }
        }
        return;
    }
#endif

    // First stage (length 2) needs no twiddles.
    if (m >= 2)
    {
        for (std::size_t i = 0; i < 2 * m; i += 4)
        {
            const double xr = a[i + 2], xi = a[i + 3];
            a[i + 2] = a[i] - xr;
            a[i + 3] = a[i + 1] - xi;
            a[i] += xr;
            a[i + 1] += xi;
        }
    }

    // Second stage (length 4): twiddles 1 and -+i.
    if (m >= 4)
    {
        for (std::size_t i = 0; i < 2 * m; i += 8)
        {
            double* p = a + i;
            // j = 0
            {
                const double xr = p[4], xi = p[5];
                p[4] = p[0] - xr;
                p[5] = p[1] - xi;
                p[0] += xr;
                p[1] += xi;
            }
            // j = 1: twiddle = (0, sign)
            {
                const double br = p[6], bi = p[7];
                const double xr = -sign * bi;
                const double xi = sign * br;
                p[6] = p[2] - xr;
                p[7] = p[3] - xi;
                p[2] += xr;
                p[3] += xi;
            }
        }
    }

    const double* stage = w.data() + (inverse ? stageTwiddles : 0);
    for (std::size_t len = 8; len <= m; len <<= 1)
    {
        const std::size_t half = len / 2;
        for (std::size_t i = 0; i < m; i += len)
        {
            double* lo = a + 2 * i;
            double* hi = lo + 2 * half;
            for (std::size_t j = 0; j < half; ++j)
            {
                const double wr = stage[2 * j];
                const double wi = stage[2 * j + 1];
                const double br = hi[2 * j], bi = hi[2 * j + 1];
                const double xr = br * wr - bi * wi;
                const double xi = bi * wr + br * wi;
                hi[2 * j] = lo[2 * j] - xr;
                hi[2 * j + 1] = lo[2 * j + 1] - xi;
                lo[2 * j] += xr;
                lo[2 * j + 1] += xi;
            }
        }
        stage += len;
    }
}

void R4Fft::forwardPacked (double* a) noexcept
{
    const std::size_t n = size;
    if (n < 2)
        return;
    const std::size_t m = n / 2;

    // The even samples are the real parts, the odd ones the imaginary parts of
    // m complex points: Z = FFT_m(z).
    complexTransform (a, false);

    const double z0r = a[0], z0i = a[1];
    a[0] = z0r + z0i;   // bin 0
    a[1] = z0r - z0i;   // bin N/2

    const double* split = w.data() + 2 * stageTwiddles;
    for (std::size_t k = 1; k <= m / 2; ++k)
    {
        const std::size_t q = m - k;
        const double ar = a[2 * k], ai = a[2 * k + 1];
        const double br = a[2 * q], bi = -a[2 * q + 1];     // conj(Z[m-k])
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        // O = (A - B) / (2i)
        const double or_ = 0.5 * (ai - bi), oi = -0.5 * (ar - br);
        // T = exp(-2 pi i k / N) * O
        const double c = split[2 * k], s = split[2 * k + 1];
        const double tr = c * or_ + s * oi;
        const double ti = c * oi - s * or_;
        // Packed: real part, then the negated imaginary part.
        a[2 * k] = er + tr;
        a[2 * k + 1] = -(ei + ti);
        if (q != k)
        {
            // X[m-k] = conj(E - T)
            a[2 * q] = er - tr;
            a[2 * q + 1] = ei - ti;
        }
    }
}

void R4Fft::inversePacked (double* a) noexcept
{
    const std::size_t n = size;
    if (n < 2)
        return;
    const std::size_t m = n / 2;

    const double x0 = a[0], xm = a[1];
    a[0] = 0.5 * (x0 + xm);
    a[1] = 0.5 * (x0 - xm);

    const double* split = w.data() + 2 * stageTwiddles;
    for (std::size_t k = 1; k <= m / 2; ++k)
    {
        const std::size_t q = m - k;
        const double ar = a[2 * k], ai = -a[2 * k + 1];     // X[k]
        const double br = a[2 * q], bi = a[2 * q + 1];      // conj(X[m-k])
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double pr = 0.5 * (ar - br), pi = 0.5 * (ai - bi);
        // O = P * exp(+2 pi i k / N)
        const double c = split[2 * k], s = split[2 * k + 1];
        const double or_ = pr * c - pi * s;
        const double oi = pr * s + pi * c;
        // Z[k] = E + iO, Z[m-k] = conj(E) + i conj(O)
        a[2 * k] = er - oi;
        a[2 * k + 1] = ei + or_;
        if (q != k)
        {
            a[2 * q] = er + oi;
            a[2 * q + 1] = -ei + or_;
        }
    }

    complexTransform (a, true);
}

// fft and ifft compute what forwardPacked and inversePacked compute, with the
// conversions from and to float folded into the passes next to them: the
// input goes straight to its bit-reversed place, and the real-to-complex
// split reads or writes the float bins. Every value gets the same operations,
// so the result is the same.
void R4Fft::fft (const float* data, float* re, float* im)
{
    const std::size_t n = size;
    if (n == 0)
        return;
    if (n == 1)
    {
        re[0] = data[0];
        im[0] = 0.0f;
        re[1] = data[0];
        im[1] = 0.0f;
        return;
    }
    const std::size_t m = n / 2;
    double* a = buffer.data();

    // 1. The samples as m complex points, in bit-reversed order.
    for (std::size_t k = 0; k < m; ++k)
    {
        const std::size_t r = static_cast<std::size_t> (ip[k]);
        a[2 * r] = static_cast<double> (data[2 * k]);
        a[2 * r + 1] = static_cast<double> (data[2 * k + 1]);
    }

    // 2. Z = FFT_m(z).
    complexStages (a, false);

    // 3. The split into the real transform's bins (forwardPacked's packed
    // values, read out as re[k] = X_re, im[k] = -(packed imaginary part)).
    const double z0r = a[0], z0i = a[1];
    const double nyquist = z0r - z0i;
    re[0] = static_cast<float> (z0r + z0i);
    im[0] = 0.0f;
    re[m] = -static_cast<float> (-nyquist);
    im[m] = 0.0f;

    const double* split = w.data() + 2 * stageTwiddles;
    std::size_t first = 1;
#if DRN_WIDE_VECTORS
    if (widevectors::enabled())
        first = splitForwardWide (a, split, re, im, m);
#endif
    for (std::size_t k = first; k <= m / 2; ++k)
    {
        const std::size_t q = m - k;
        const double ar = a[2 * k], ai = a[2 * k + 1];
        const double br = a[2 * q], bi = -a[2 * q + 1];
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double or_ = 0.5 * (ai - bi), oi = -0.5 * (ar - br);
        const double c = split[2 * k], s = split[2 * k + 1];
        const double tr = c * or_ + s * oi;
        const double ti = c * oi - s * or_;
        const double packedK = -(ei + ti);
        re[k] = static_cast<float> (er + tr);
        im[k] = static_cast<float> (-packedK);
        if (q != k)
        {
            re[q] = static_cast<float> (er - tr);
            im[q] = static_cast<float> (-(ei - ti));
        }
    }
}

void R4Fft::ifft (float* data, const float* re, const float* im)
{
    const std::size_t n = size;
    if (n == 0)
        return;
    if (n == 1)
    {
        data[0] = re[0];
        return;
    }
    const std::size_t m = n / 2;
    double* a = buffer.data();

    // 1. The inverse split, reading the float bins (packed: X_re, -X_im) and
    // writing each complex point Z[k] to its bit-reversed place.
    {
        const double x0 = static_cast<double> (re[0]), xm = static_cast<double> (re[m]);
        a[0] = 0.5 * (x0 + xm);   // ip[0] = 0
        a[1] = 0.5 * (x0 - xm);
    }
    const double* split = w.data() + 2 * stageTwiddles;
    std::size_t first = 1;
#if DRN_WIDE_VECTORS
    if (widevectors::enabled())
        first = splitInverseWide (re, im, split, ip.data(), a, m);
#endif
    for (std::size_t k = first; k <= m / 2; ++k)
    {
        const std::size_t q = m - k;
        const double packedK = -static_cast<double> (im[k]);
        const double ar = static_cast<double> (re[k]), ai = -packedK;
        const double br = static_cast<double> (re[q]), bi = -static_cast<double> (im[q]);
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double pr = 0.5 * (ar - br), pi = 0.5 * (ai - bi);
        const double c = split[2 * k], s = split[2 * k + 1];
        const double or_ = pr * c - pi * s;
        const double oi = pr * s + pi * c;
        const std::size_t rk = static_cast<std::size_t> (ip[k]);
        a[2 * rk] = er - oi;
        a[2 * rk + 1] = ei + or_;
        if (q != k)
        {
            const std::size_t rq = static_cast<std::size_t> (ip[q]);
            a[2 * rq] = er + oi;
            a[2 * rq + 1] = -ei + or_;
        }
    }

    // 2. z = IFFT_m(Z), 3. scaled back to samples.
    complexStages (a, true);
    const double scale = 2.0 / double (n);
    std::size_t j = 0;
#if DRN_WIDE_VECTORS
    if (widevectors::enabled())
        j = scaleToFloatWide (a, scale, data, n);
#endif
    for (; j < n; ++j)
        data[j] = static_cast<float> (a[j] * scale);
}

} // namespace audiofft
