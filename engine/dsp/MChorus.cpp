#include "dsp/MChorus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/Simd.h"

// The chunk's delays run 256 bits wide where the processor has AVX.
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kInverseTwoPi = 0.15915494309189533576888376337251;
constexpr double kPi = 3.1415926535897932384626433832795;
constexpr double kHalfPi = 1.5707963267948966192313216916398;
// Phases beyond this many radians are reduced by the C library's sine.
constexpr double kPolynomialLimit = 64.0;

// Odd Taylor coefficients of the sine from x^3 to x^19, (-1)^k / (2k + 1)!; on
// |x| <= pi/2 the first term left out is below 3e-16.
constexpr double kSine[] = {
    -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0, 1.0 / 6227020800.0,
    -1.0 / 1307674368000.0, 1.0 / 355687428096000.0, -1.0 / 121645100408832000.0
};

// The whole turns taken off, folded onto -pi/2 ... pi/2, then the polynomial.
float sineOf (float phase) noexcept
{
    const double x = phase;
    if (! (std::fabs (x) <= kPolynomialLimit))
        return (float) std::sin (x);
    const double k = std::nearbyint (x * kInverseTwoPi);
    double r = x - k * kTwoPi;
    if (r > kHalfPi)
        r = kPi - r;
    else if (r < -kHalfPi)
        r = -kPi - r;
    // The polynomial in z = r^2 by pairs of terms (a short dependency chain),
    // the same grouping as the vector form below.
    const double z = r * r, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const double q0 = kSine[0] + kSine[1] * z, q1 = kSine[2] + kSine[3] * z;
    const double q2 = kSine[4] + kSine[5] * z, q3 = kSine[6] + kSine[7] * z;
    const double p = ((q0 + q1 * z2) + (q2 + q3 * z2) * z4) + kSine[8] * z8;
    return (float) (r + (r * z) * p);
}

#if DRN_WIDE_VECTORS

// delaysOf for two samples at a time in 256-bit registers, lanes (left i,
// right i, left i + 1, right i + 1), every lane with the operations of the
// scalar form in its order. Starts at sample start; stops before a pair with
// a phase beyond the polynomial's range and returns the first sample not done.
__attribute__ ((target ("avx")))
int delaysOfAvx (const float* depth, const float* phaseLeft, const float* phaseRight, float baseLeft, float baseRight,
                 float* delayLeft, float* delayRight, int n, int start) noexcept
{
    const __m256d limit = _mm256_set1_pd (kPolynomialLimit), signMask = _mm256_set1_pd (-0.0);
    const __m256d inverseTwoPi = _mm256_set1_pd (kInverseTwoPi), twoPi = _mm256_set1_pd (kTwoPi);
    const __m256d pi = _mm256_set1_pd (kPi), halfPi = _mm256_set1_pd (kHalfPi);
    const __m256d negPi = _mm256_set1_pd (-kPi), negHalfPi = _mm256_set1_pd (-kHalfPi);
    const __m256d offset = _mm256_set1_pd (1.01), hundred = _mm256_set1_pd (100.0);
    const __m256d small = _mm256_setr_pd (0.002, 0.0015, 0.002, 0.0015);
    const __m128 base = _mm_setr_ps (baseLeft, baseRight, baseLeft, baseRight);
    __m256d term[9];
    for (int j = 0; j < 9; ++j)
        term[j] = _mm256_set1_pd (kSine[j]);
    int i = start;
    for (; i + 2 <= n; i += 2)
    {
        const __m256d x = _mm256_setr_pd ((double) phaseLeft[i], (double) phaseRight[i],
                                          (double) phaseLeft[i + 1], (double) phaseRight[i + 1]);
        const __m256d inside = _mm256_cmp_pd (_mm256_andnot_pd (signMask, x), limit, _CMP_LE_OQ);
        if (_mm256_movemask_pd (inside) != 15)
            break;
        const __m256d k = _mm256_cvtepi32_pd (_mm256_cvtpd_epi32 (_mm256_mul_pd (x, inverseTwoPi)));
        __m256d r = _mm256_sub_pd (x, _mm256_mul_pd (k, twoPi));
        const __m256d above = _mm256_cmp_pd (r, halfPi, _CMP_GT_OQ), below = _mm256_cmp_pd (r, negHalfPi, _CMP_LT_OQ);
        const __m256d folded = _mm256_or_pd (_mm256_and_pd (above, _mm256_sub_pd (pi, r)),
                                             _mm256_and_pd (below, _mm256_sub_pd (negPi, r)));
        r = _mm256_or_pd (folded, _mm256_andnot_pd (_mm256_or_pd (above, below), r));
        const __m256d z = _mm256_mul_pd (r, r);
        const __m256d z2 = _mm256_mul_pd (z, z), z4 = _mm256_mul_pd (z2, z2), z8 = _mm256_mul_pd (z4, z4);
        const __m256d q0 = _mm256_add_pd (term[0], _mm256_mul_pd (term[1], z));
        const __m256d q1 = _mm256_add_pd (term[2], _mm256_mul_pd (term[3], z));
        const __m256d q2 = _mm256_add_pd (term[4], _mm256_mul_pd (term[5], z));
        const __m256d q3 = _mm256_add_pd (term[6], _mm256_mul_pd (term[7], z));
        const __m256d low = _mm256_add_pd (q0, _mm256_mul_pd (q1, z2)), high = _mm256_add_pd (q2, _mm256_mul_pd (q3, z2));
        const __m256d p = _mm256_add_pd (_mm256_add_pd (low, _mm256_mul_pd (high, z4)), _mm256_mul_pd (term[8], z8));
        const __m256d sine = _mm256_cvtps_pd (_mm256_cvtpd_ps (_mm256_add_pd (r, _mm256_mul_pd (_mm256_mul_pd (r, z), p))));
        const __m256d depths = _mm256_setr_pd ((double) depth[i], (double) depth[i], (double) depth[i + 1], (double) depth[i + 1]);
        const __m256d swing = _mm256_mul_pd (_mm256_mul_pd (_mm256_add_pd (sine, offset), depths), hundred);
        const __m128 sum = _mm_add_ps (base, _mm256_cvtpd_ps (swing));
        const __m128 delay = _mm256_cvtpd_ps (_mm256_add_pd (_mm256_cvtps_pd (sum), small));
        alignas (16) float out[4];
        _mm_store_ps (out, delay);
        delayLeft[i] = out[0];
        delayRight[i] = out[1];
        delayLeft[i + 1] = out[2];
        delayRight[i + 1] = out[3];
    }
    _mm256_zeroupper();
    return i;
}

// GCC 12's conversion intrinsics pass an undefined value as the unused merge
// source, which its flow analysis reports as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The sine of sineOf for eight phases in one 512-bit register, before its
// rounding to float; lanes outside the polynomial's range are reported in
// outside.
__attribute__ ((target ("avx512f"), always_inline))
inline void sinesAvx512 (const float* phases, __m512d& sine, __mmask8& outside) noexcept
{
    const __m512d x = _mm512_cvtps_pd (_mm256_loadu_ps (phases));
    outside = _mm512_cmp_pd_mask (_mm512_abs_pd (x), _mm512_set1_pd (kPolynomialLimit), _CMP_NLE_UQ);
    // Rounding to an integer in the current mode, as nearbyint.
    const __m512d k = _mm512_roundscale_pd (_mm512_mul_pd (x, _mm512_set1_pd (kInverseTwoPi)), _MM_FROUND_CUR_DIRECTION);
    __m512d r = _mm512_sub_pd (x, _mm512_mul_pd (k, _mm512_set1_pd (kTwoPi)));
    const __mmask8 above = _mm512_cmp_pd_mask (r, _mm512_set1_pd (kHalfPi), _CMP_GT_OQ);
    const __mmask8 below = _mm512_cmp_pd_mask (r, _mm512_set1_pd (-kHalfPi), _CMP_LT_OQ);
    r = _mm512_mask_sub_pd (_mm512_mask_sub_pd (r, above, _mm512_set1_pd (kPi), r), below, _mm512_set1_pd (-kPi), r);
    const __m512d z = _mm512_mul_pd (r, r);
    const __m512d z2 = _mm512_mul_pd (z, z), z4 = _mm512_mul_pd (z2, z2), z8 = _mm512_mul_pd (z4, z4);
    __m512d term[9];
    for (int j = 0; j < 9; ++j)
        term[j] = _mm512_set1_pd (kSine[j]);
    const __m512d q0 = _mm512_add_pd (term[0], _mm512_mul_pd (term[1], z));
    const __m512d q1 = _mm512_add_pd (term[2], _mm512_mul_pd (term[3], z));
    const __m512d q2 = _mm512_add_pd (term[4], _mm512_mul_pd (term[5], z));
    const __m512d q3 = _mm512_add_pd (term[6], _mm512_mul_pd (term[7], z));
    const __m512d low = _mm512_add_pd (q0, _mm512_mul_pd (q1, z2)), high = _mm512_add_pd (q2, _mm512_mul_pd (q3, z2));
    const __m512d p = _mm512_add_pd (_mm512_add_pd (low, _mm512_mul_pd (high, z4)), _mm512_mul_pd (term[8], z8));
    sine = _mm512_add_pd (r, _mm512_mul_pd (_mm512_mul_pd (r, z), p));
}

// delaysOf for eight samples at a time, each channel in a 512-bit register of
// its own (no shuffles between the channels), every lane with the operations
// of the scalar form in its order. Two passes, first the sines (rounded to
// float, kept in the outputs), then the rest, so that each pass's dependency
// chain is short enough for the processor to overlap many steps. Stops
// before eight samples with a phase beyond the polynomial's range and
// returns the first sample not done.
__attribute__ ((target ("avx512f")))
int delaysOfAvx512x8 (const float* depth, const float* phaseLeft, const float* phaseRight, float baseLeft, float baseRight,
                      float* delayLeft, float* delayRight, int n) noexcept
{
    int done = 0;
    for (; done + 8 <= n; done += 8)
    {
        __mmask8 outsideLeft, outsideRight;
        __m512d left, right;
        sinesAvx512 (phaseLeft + done, left, outsideLeft);
        sinesAvx512 (phaseRight + done, right, outsideRight);
        if ((outsideLeft | outsideRight) != 0)
            break;
        _mm256_storeu_ps (delayLeft + done, _mm512_cvtpd_ps (left));
        _mm256_storeu_ps (delayRight + done, _mm512_cvtpd_ps (right));
    }

    const __m512d offset = _mm512_set1_pd (1.01), hundred = _mm512_set1_pd (100.0);
    const __m512d smallLeft = _mm512_set1_pd (0.002), smallRight = _mm512_set1_pd (0.0015);
    const __m256 bl = _mm256_set1_ps (baseLeft), br = _mm256_set1_ps (baseRight);
    for (int i = 0; i < done; i += 8)
    {
        const __m512d depths = _mm512_cvtps_pd (_mm256_loadu_ps (depth + i));
        const __m512d left = _mm512_cvtps_pd (_mm256_loadu_ps (delayLeft + i));
        const __m512d right = _mm512_cvtps_pd (_mm256_loadu_ps (delayRight + i));
        const __m256 a = _mm512_cvtpd_ps (_mm512_mul_pd (_mm512_mul_pd (_mm512_add_pd (left, offset), depths), hundred));
        const __m256 b = _mm512_cvtpd_ps (_mm512_mul_pd (_mm512_mul_pd (_mm512_add_pd (right, offset), depths), hundred));
        _mm256_storeu_ps (delayLeft + i, _mm512_cvtpd_ps (_mm512_add_pd (_mm512_cvtps_pd (_mm256_add_ps (bl, a)), smallLeft)));
        _mm256_storeu_ps (delayRight + i, _mm512_cvtpd_ps (_mm512_add_pd (_mm512_cvtps_pd (_mm256_add_ps (b, br)), smallRight)));
    }
    _mm256_zeroupper();
    return done;
}
#pragma GCC diagnostic pop

// delaysOfAvx for four samples at a time in 512-bit registers, lanes (left i,
// right i, left i + 1, right i + 1, ...), every lane again with the operations
// of the scalar form in its order (a lane's fold picks the same value as the
// masks of the narrower forms). Stops before four samples with a phase
// beyond the polynomial's range and returns the first sample not done.
// GCC 12's conversion intrinsics pass an undefined value as the unused merge
// source, which its flow analysis reports as possibly uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__ ((target ("avx512f")))
int delaysOfAvx512 (const float* depth, const float* phaseLeft, const float* phaseRight, float baseLeft, float baseRight,
                    float* delayLeft, float* delayRight, int n, int start) noexcept
{
    const __m512d limit = _mm512_set1_pd (kPolynomialLimit);
    const __m512d inverseTwoPi = _mm512_set1_pd (kInverseTwoPi), twoPi = _mm512_set1_pd (kTwoPi);
    const __m512d pi = _mm512_set1_pd (kPi), halfPi = _mm512_set1_pd (kHalfPi);
    const __m512d negPi = _mm512_set1_pd (-kPi), negHalfPi = _mm512_set1_pd (-kHalfPi);
    const __m512d offset = _mm512_set1_pd (1.01), hundred = _mm512_set1_pd (100.0);
    const __m512d small = _mm512_setr_pd (0.002, 0.0015, 0.002, 0.0015, 0.002, 0.0015, 0.002, 0.0015);
    const __m256 base = _mm256_setr_ps (baseLeft, baseRight, baseLeft, baseRight, baseLeft, baseRight, baseLeft, baseRight);
    // Left values to the low half, right ones to the high half.
    const __m256i split = _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7);
    __m512d term[9];
    for (int j = 0; j < 9; ++j)
        term[j] = _mm512_set1_pd (kSine[j]);
    int i = start;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 pl = _mm_loadu_ps (phaseLeft + i), pr = _mm_loadu_ps (phaseRight + i);
        const __m512d x = _mm512_cvtps_pd (_mm256_set_m128 (_mm_unpackhi_ps (pl, pr), _mm_unpacklo_ps (pl, pr)));
        if (_mm512_cmp_pd_mask (_mm512_abs_pd (x), limit, _CMP_LE_OQ) != 0xff)
            break;
        const __m512d k = _mm512_cvtepi32_pd (_mm512_cvtpd_epi32 (_mm512_mul_pd (x, inverseTwoPi)));
        __m512d r = _mm512_sub_pd (x, _mm512_mul_pd (k, twoPi));
        const __mmask8 above = _mm512_cmp_pd_mask (r, halfPi, _CMP_GT_OQ), below = _mm512_cmp_pd_mask (r, negHalfPi, _CMP_LT_OQ);
        r = _mm512_mask_sub_pd (_mm512_mask_sub_pd (r, above, pi, r), below, negPi, r);
        const __m512d z = _mm512_mul_pd (r, r);
        const __m512d z2 = _mm512_mul_pd (z, z), z4 = _mm512_mul_pd (z2, z2), z8 = _mm512_mul_pd (z4, z4);
        const __m512d q0 = _mm512_add_pd (term[0], _mm512_mul_pd (term[1], z));
        const __m512d q1 = _mm512_add_pd (term[2], _mm512_mul_pd (term[3], z));
        const __m512d q2 = _mm512_add_pd (term[4], _mm512_mul_pd (term[5], z));
        const __m512d q3 = _mm512_add_pd (term[6], _mm512_mul_pd (term[7], z));
        const __m512d low = _mm512_add_pd (q0, _mm512_mul_pd (q1, z2)), high = _mm512_add_pd (q2, _mm512_mul_pd (q3, z2));
        const __m512d p = _mm512_add_pd (_mm512_add_pd (low, _mm512_mul_pd (high, z4)), _mm512_mul_pd (term[8], z8));
        const __m512d sine = _mm512_cvtps_pd (_mm512_cvtpd_ps (_mm512_add_pd (r, _mm512_mul_pd (_mm512_mul_pd (r, z), p))));
        const __m128 d = _mm_loadu_ps (depth + i);
        const __m512d depths = _mm512_cvtps_pd (_mm256_set_m128 (_mm_unpackhi_ps (d, d), _mm_unpacklo_ps (d, d)));
        const __m512d swing = _mm512_mul_pd (_mm512_mul_pd (_mm512_add_pd (sine, offset), depths), hundred);
        const __m256 sum = _mm256_add_ps (base, _mm512_cvtpd_ps (swing));
        const __m256 delay = _mm256_permutevar8x32_ps (_mm512_cvtpd_ps (_mm512_add_pd (_mm512_cvtps_pd (sum), small)), split);
        _mm_storeu_ps (delayLeft + i, _mm256_castps256_ps128 (delay));
        _mm_storeu_ps (delayRight + i, _mm256_extractf128_ps (delay, 1));
    }
    _mm256_zeroupper();
    return i;
}

// The reads of one line for n samples from their delays, sixteen at a time
// (the points of findPoints, the reads of MDelayLine::readAt), where none of
// them falls on a position that the same n samples write before it is read:
// the line's writes then cannot change what is read, and the reads may all go
// first. The write position of sample i is the line's write position plus i,
// wrapping; a read that lies d = 1 ... n positions behind it could be one of
// those writes, so every point must lie 0 or more than n positions behind.
// Returns false (the line untouched) where that does not hold or where a
// position before wrapping lies outside one line length either side of 0;
// the caller then takes the plain way.
__attribute__ ((target ("avx512f")))
bool readAheadAvx512 (const MDelayLine& line, const float* delays, float* reads, int n) noexcept
{
    const std::int32_t length = line.length;
    const std::int32_t w = line.writeIndex;
    if (! (length > n + 1 && w >= 0 && w < length))
        return false;
    const float* const data = line.data.get();
    const __m512i lengthV = _mm512_set1_epi32 (length), lastIndex = _mm512_set1_epi32 (length - 1);
    const __m512i one = _mm512_set1_epi32 (1), chunk = _mm512_set1_epi32 (n), none = _mm512_setzero_si512();
    const __m512i window = _mm512_set1_epi32 (31);
    const __m512i lanes = _mm512_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 len = _mm512_set1_ps ((float) length), negLen = _mm512_set1_ps (-(float) length);
    const __m512 top = _mm512_set1_ps ((float) (length - 1)), zero = _mm512_setzero_ps();
    const __m512 epsilon = _mm512_set1_ps (1.1920929e-7f);
    for (int i = 0; i < n; i += 16)
    {
        const __mmask16 todo = n - i >= 16 ? (__mmask16) 0xffff : (__mmask16) ((1u << (n - i)) - 1u);
        // The write positions, wrapped (once at most for the lanes in use: w
        // and i + lane are below the length; the other lanes are masked off).
        __m512i at = _mm512_add_epi32 (_mm512_set1_epi32 (w + i), lanes);
        at = _mm512_mask_sub_epi32 (at, _mm512_cmpge_epi32_mask (at, lengthV), at, lengthV);
        const __m512 p = _mm512_sub_ps (_mm512_cvtepi32_ps (at), _mm512_maskz_loadu_ps (todo, delays + i));
        // Inside [-len, len) (false for NaN and infinities), else the plain way.
        const __mmask16 inside = _mm512_mask_cmp_ps_mask (_mm512_cmp_ps_mask (p, negLen, _CMP_GE_OQ), p, len, _CMP_LT_OQ);
        if ((__mmask16) (todo & ~inside) != 0)
            return false;
        // One turn added below 0; the index truncated and kept below the length.
        const __m512 q = _mm512_mask_add_ps (p, _mm512_cmp_ps_mask (p, zero, _CMP_LT_OQ), p, len);
        const __m512 whole = _mm512_min_ps (_mm512_cvtepi32_ps (_mm512_cvttps_epi32 (q)), top);
        const __m512 t = _mm512_sub_ps (q, whole);
        const __mmask16 exact = _mm512_cmp_ps_mask (t, zero, _CMP_EQ_OQ)
                              | _mm512_cmp_ps_mask (_mm512_abs_ps (t), epsilon, _CMP_LT_OQ);
        const __m512i index = _mm512_cvttps_epi32 (whole);
        // The delays change slowly, so the sixteen points usually lie within
        // 32 entries from the first one: two loads and two permutations then
        // give what two gathers would.
        const std::int32_t first = _mm_cvtsi128_si32 (_mm512_castsi512_si128 (index));
        const __m512i offsets = _mm512_sub_epi32 (index, _mm512_set1_epi32 (first));
        __m512 current, following;
        if (first <= length - 32 && _mm512_mask_cmplt_epu32_mask (todo, offsets, window) == todo)
        {
            const __m512 low = _mm512_loadu_ps (data + first), high = _mm512_loadu_ps (data + first + 16);
            current = _mm512_permutex2var_ps (low, offsets, high);
            following = _mm512_permutex2var_ps (low, _mm512_add_epi32 (offsets, one), high);
        }
        else
        {
            const __m512i next = _mm512_maskz_add_epi32 (_mm512_cmpneq_epi32_mask (index, lastIndex), index, one);
            current = _mm512_mask_i32gather_ps (zero, todo, index, data, 4);
            following = _mm512_mask_i32gather_ps (zero, todo, next, data, 4);
        }
        const __m512 blended = _mm512_add_ps (_mm512_mul_ps (_mm512_sub_ps (following, current), t), current);
        _mm512_mask_storeu_ps (reads + i, todo, _mm512_mask_blend_ps (exact, blended, current));
        // Both in [0, length): one turn added below 0 gives how far behind.
        __m512i behind = _mm512_sub_epi32 (at, index);
        behind = _mm512_mask_add_epi32 (behind, _mm512_cmplt_epi32_mask (behind, none), behind, lengthV);
        const __mmask16 clear = _mm512_cmpeq_epi32_mask (behind, none) | _mm512_cmpgt_epi32_mask (behind, chunk);
        if ((__mmask16) (todo & ~clear) != 0)
            return false;
    }
    return true;
}
#pragma GCC diagnostic pop
#endif

// The delays of n samples from the depths and the two oscillators' phases:
// the arithmetic of MChorus::step with the sines of sineOf, the left channel
// in lane 0 and the right one in lane 1, each lane doing the same double and
// float operations in the same order as the scalar form.
void delaysOf (const float* depth, const float* phaseLeft, const float* phaseRight, float baseDelay,
               float* delayLeft, float* delayRight, int n) noexcept
{
    const float baseLeft = baseDelay * 200.0f, baseRight = baseDelay * 220.0f;
    const auto scalar = [&] (int i) {
        const float a = (float) (((double) sineOf (phaseLeft[i]) + 1.01) * (double) depth[i] * 100.0);
        const float b = (float) (((double) sineOf (phaseRight[i]) + 1.01) * (double) depth[i] * 100.0);
        delayLeft[i] = (float) ((double) (baseLeft + a) + 0.002);
        delayRight[i] = (float) ((double) (b + baseRight) + 0.0015);
    };
    int i = 0;
#if DRN_WIDE_VECTORS
    if (widevectors::enabled())
    {
        if (widevectors::enabled512())
        {
            i = delaysOfAvx512x8 (depth, phaseLeft, phaseRight, baseLeft, baseRight, delayLeft, delayRight, n);
            i = delaysOfAvx512 (depth, phaseLeft, phaseRight, baseLeft, baseRight, delayLeft, delayRight, n, i);
        }
        i = delaysOfAvx (depth, phaseLeft, phaseRight, baseLeft, baseRight, delayLeft, delayRight, n, i);
    }
#endif
#if DRN_SSE2
    const __m128d limit = _mm_set1_pd (kPolynomialLimit), signMask = _mm_set1_pd (-0.0);
    const __m128d inverseTwoPi = _mm_set1_pd (kInverseTwoPi), twoPi = _mm_set1_pd (kTwoPi);
    const __m128d pi = _mm_set1_pd (kPi), halfPi = _mm_set1_pd (kHalfPi);
    const __m128d negPi = _mm_set1_pd (-kPi), negHalfPi = _mm_set1_pd (-kHalfPi);
    const __m128d offset = _mm_set1_pd (1.01), hundred = _mm_set1_pd (100.0);
    const __m128d small = _mm_setr_pd (0.002, 0.0015);
    const __m128 base = _mm_setr_ps (baseLeft, baseRight, 0.0f, 0.0f);
    for (; i < n; ++i)
    {
        const __m128d x = _mm_setr_pd ((double) phaseLeft[i], (double) phaseRight[i]);
        // Both inside the limit (false for NaN), or the plain way.
        const __m128d inside = _mm_cmple_pd (_mm_andnot_pd (signMask, x), limit);
        if (_mm_movemask_pd (inside) != 3)
        {
            scalar (i);
            continue;
        }
        // Rounding to the nearest integer, as nearbyint in the default mode.
        const __m128d k = _mm_cvtepi32_pd (_mm_cvtpd_epi32 (_mm_mul_pd (x, inverseTwoPi)));
        __m128d r = _mm_sub_pd (x, _mm_mul_pd (k, twoPi));
        const __m128d above = _mm_cmpgt_pd (r, halfPi), below = _mm_cmplt_pd (r, negHalfPi);
        const __m128d folded = _mm_or_pd (_mm_and_pd (above, _mm_sub_pd (pi, r)), _mm_and_pd (below, _mm_sub_pd (negPi, r)));
        r = _mm_or_pd (folded, _mm_andnot_pd (_mm_or_pd (above, below), r));
        const __m128d z = _mm_mul_pd (r, r);
        const __m128d z2 = _mm_mul_pd (z, z), z4 = _mm_mul_pd (z2, z2), z8 = _mm_mul_pd (z4, z4);
        const auto term = [] (int j) { return _mm_set1_pd (kSine[j]); };
        const __m128d q0 = _mm_add_pd (term (0), _mm_mul_pd (term (1), z));
        const __m128d q1 = _mm_add_pd (term (2), _mm_mul_pd (term (3), z));
        const __m128d q2 = _mm_add_pd (term (4), _mm_mul_pd (term (5), z));
        const __m128d q3 = _mm_add_pd (term (6), _mm_mul_pd (term (7), z));
        const __m128d low = _mm_add_pd (q0, _mm_mul_pd (q1, z2)), high = _mm_add_pd (q2, _mm_mul_pd (q3, z2));
        const __m128d p = _mm_add_pd (_mm_add_pd (low, _mm_mul_pd (high, z4)), _mm_mul_pd (term (8), z8));
        // The sine, narrowed to float and widened again as in the scalar form.
        const __m128d sine = _mm_cvtps_pd (_mm_cvtpd_ps (_mm_add_pd (r, _mm_mul_pd (_mm_mul_pd (r, z), p))));
        const __m128d swing = _mm_mul_pd (_mm_mul_pd (_mm_add_pd (sine, offset), _mm_set1_pd ((double) depth[i])), hundred);
        const __m128 sum = _mm_add_ps (base, _mm_cvtpd_ps (swing));
        const __m128 delay = _mm_cvtpd_ps (_mm_add_pd (_mm_cvtps_pd (sum), small));
        alignas (16) float out[4];
        _mm_store_ps (out, delay);
        delayLeft[i] = out[0];
        delayRight[i] = out[1];
    }
#endif
    for (; i < n; ++i)
        scalar (i);
}

// The read points of count consecutive reads of a line, the first at its
// write index as it stands, each further one after a write has brought the
// index one further (wrapping at the length). Every point is the one
// MDelayLine::pointAt gives. Four at a time where the position before
// wrapping lies within one line length either side of 0, which needs at
// most one wrap; anything else goes the plain way.
#if DRN_SSE2
// The vector form below writes whole points as four 32-bit words.
static_assert (sizeof (MDelayLine::ReadPoint) == 16 && offsetof (MDelayLine::ReadPoint, next) == 4
                   && offsetof (MDelayLine::ReadPoint, fraction) == 8 && offsetof (MDelayLine::ReadPoint, exact) == 12,
               "a read point is index, next, fraction and the flag in four words");
#endif

void findPoints (const MDelayLine& line, const float* delays, MDelayLine::ReadPoint* points, int count) noexcept
{
    const std::int32_t length = line.length;
    std::int32_t w = line.writeIndex;
    points[0] = line.pointAt (w, delays[0]);
    if (w >= length)
        w %= length;
    int i = 1;
#if DRN_SSE2
    const float len = (float) length;
    const __m128 lenV = _mm_set1_ps (len), negLen = _mm_set1_ps (-len), zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps ((float) (length - 1));
    const __m128 epsilon = _mm_set1_ps (1.1920929e-7f);
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 ramp = _mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f);
    const __m128i lastIndex = _mm_set1_epi32 (length - 1), one = _mm_set1_epi32 (1);
    for (; i + 4 <= count; i += 4)
    {
        // The four write positions, as floats (exact below 2^24).
        std::int32_t next = w + 4;
        __m128 from;
        if (next < length)
            from = _mm_add_ps (_mm_set1_ps ((float) w), ramp);
        else
        {
            std::int32_t at[4];
            next = w;
            for (int k = 0; k < 4; ++k)
            {
                if (++next >= length)
                    next = 0;
                at[k] = next;
            }
            from = _mm_setr_ps ((float) at[0], (float) at[1], (float) at[2], (float) at[3]);
        }
        const __m128 p = _mm_sub_ps (from, _mm_loadu_ps (delays + i));
        // Inside [-len, len) (false for NaN and infinities).
        const __m128 inside = _mm_and_ps (_mm_cmpge_ps (p, negLen), _mm_cmplt_ps (p, lenV));
        if (_mm_movemask_ps (inside) != 15)
        {
            for (int k = 0; k < 4; ++k)
            {
                if (++w >= length)
                    w = 0;
                points[i + k] = line.pointAt (w, delays[i + k]);
            }
            continue;
        }
        w = next;
        // One turn added below 0; the index truncated and kept below the
        // length (the sum may round up to the length itself).
        const __m128 below = _mm_cmplt_ps (p, zero);
        const __m128 q = _mm_or_ps (_mm_and_ps (below, _mm_add_ps (p, lenV)), _mm_andnot_ps (below, p));
        const __m128 whole = _mm_min_ps (_mm_cvtepi32_ps (_mm_cvttps_epi32 (q)), top);
        const __m128 t = _mm_sub_ps (q, whole);
        const __m128 exact = _mm_or_ps (_mm_cmpeq_ps (t, zero), _mm_cmplt_ps (_mm_and_ps (t, absMask), epsilon));
        // The four points as rows (index, next, fraction, exact as 0 or 1 in
        // the flag's byte, zero in the padding), transposed into place.
        const __m128i index = _mm_cvttps_epi32 (whole);
        const __m128i last = _mm_cmpeq_epi32 (index, lastIndex);
        const __m128i following = _mm_andnot_si128 (last, _mm_add_epi32 (index, one));
        __m128 c0 = _mm_castsi128_ps (index), c1 = _mm_castsi128_ps (following), c2 = t;
        __m128 c3 = _mm_castsi128_ps (_mm_and_si128 (_mm_castps_si128 (exact), one));
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        _mm_storeu_ps (reinterpret_cast<float*> (points + i), c0);
        _mm_storeu_ps (reinterpret_cast<float*> (points + i + 1), c1);
        _mm_storeu_ps (reinterpret_cast<float*> (points + i + 2), c2);
        _mm_storeu_ps (reinterpret_cast<float*> (points + i + 3), c3);
    }
#endif
    for (; i < count; ++i)
    {
        if (++w >= length)
            w = 0;
        points[i] = line.pointAt (w, delays[i]);
    }
}

// The writes of n samples, each the feedback times the other line's read plus
// the input, at the line's write position on (which is below the length), as
// MDelayLine::write puts them. Cut where the position wraps; four at a time.
void writeAll (MDelayLine& line, float feedback, const float* others, const float* in, int n) noexcept
{
    float* const data = line.data.get();
    std::int32_t w = line.writeIndex;
    int i = 0;
    while (i < n)
    {
        const int piece = (int) std::min<std::int32_t> (n - i, line.length - w);
        float* const b = data + w;
        const float* const o = others + i;
        const float* const x = in + i;
        int k = 0;
#if DRN_SSE2
        const __m128 f = _mm_set1_ps (feedback);
        for (; k + 4 <= piece; k += 4)
            _mm_storeu_ps (b + k, _mm_add_ps (_mm_mul_ps (f, _mm_loadu_ps (o + k)), _mm_loadu_ps (x + k)));
#endif
        for (; k < piece; ++k)
            b[k] = feedback * o[k] + x[k];
        i += piece;
        w += piece;
        if (w >= line.length)
            w = 0;
    }
    line.writeIndex = w;
}

} // namespace

float sineOfPhase (float phase) noexcept
{
    return sineOf (phase);
}

void MSineOscillator::updateIncrement() noexcept
{
    increment = frequency * wrap / sampleRate;
    // A frequency or rate that is not usable stops the oscillator rather than
    // filling the phase with infinities.
    if (! std::isfinite (increment))
        increment = 0.0f;
}

void MSineOscillator::setFrequency (float newFrequency) noexcept
{
    frequency = newFrequency;
    updateIncrement();
}

void MSineOscillator::setSampleRate (float newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    updateIncrement();
}

void MSineOscillator::wrapPhase() noexcept
{
    // Subtract whole turns; a phase so large that subtracting a turn would
    // not change it is reduced with a remainder instead.
    if (! std::isfinite (phase))
    {
        phase = 0.0f;
        return;
    }
    if (phase >= wrap * 4.0f)
        phase = std::fmod (phase, wrap);
    while (phase >= wrap)
        phase -= wrap;
}

void MDelayLine::resize (std::int32_t n)
{
    // At least one sample, so the write position's modulo is defined.
    n = std::min (std::max (n, (std::int32_t) 1), engine::chorusMaxLineSamples);
    data.reset (new float[(size_t) n]());
    length = n;
}

MChorus::MChorus()
{
    prepare (44100.0f);
    delayLeft = delayRight = 0.0f;
    depthRamp.reset (engine::effectRampSteps);
    mixRamp.reset (engine::effectRampSteps);
}

void MChorus::prepare (float sampleRate)
{
    double samples = (double) sampleRate * 0.1;
    if (! (samples >= 1.0))
        samples = 1.0;
    samples = std::min (samples, (double) engine::chorusMaxLineSamples);
    lineLeft.resize ((std::int32_t) samples);
    lineRight.resize ((std::int32_t) samples);

    lfoLeft.sampleRate = sampleRate;
    lfoLeft.setFrequency (0.7f);
    lfoRight.sampleRate = sampleRate;
    lfoRight.setFrequency (0.9f);
    delayLeft = delayRight = 0.0f;
}

void MChorus::processBlock (float* left, float* right, int numSamples) noexcept
{
    // Per chunk: the ramp and the phases first, then all delays at once, then
    // the lines' read points and reads. Where no read falls on a position the
    // chunk writes first (the delays longer than the chunk), all reads, then
    // all writes, then the mix; otherwise the lines sample by sample as in
    // process.
    constexpr int chunk = 64;
    alignas (16) float depth[chunk], phaseLeft[chunk], phaseRight[chunk], delaysLeft[chunk], delaysRight[chunk];
    alignas (16) float readsLeft[chunk], readsRight[chunk], mix[chunk];
    MDelayLine::ReadPoint pointsLeft[chunk], pointsRight[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        depthRamp.getNextValues (depth, n);
        MSineOscillator::advance (lfoLeft, lfoRight, phaseLeft, phaseRight, n);
        delaysOf (depth, phaseLeft, phaseRight, baseDelay, delaysLeft, delaysRight, n);

        float* const l = left + start;
        float* const r = right + start;
        bool ahead = false;
#if DRN_WIDE_VECTORS
        if (widevectors::enabled512())
            ahead = readAheadAvx512 (lineLeft, delaysLeft, readsLeft, n)
                 && readAheadAvx512 (lineRight, delaysRight, readsRight, n);
#endif
        if (ahead)
        {
            writeAll (lineLeft, feedback, readsRight, l, n);
            writeAll (lineRight, feedback, readsLeft, r, n);
            mixRamp.getNextValues (mix, n);
            int i = 0;
#if DRN_SSE2
            const __m128 one = _mm_set1_ps (1.0f);
            for (; i + 4 <= n; i += 4)
            {
                const __m128 m = _mm_load_ps (mix + i), dry = _mm_sub_ps (one, m);
                _mm_storeu_ps (l + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (l + i)), _mm_mul_ps (m, _mm_load_ps (readsLeft + i))));
                _mm_storeu_ps (r + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (r + i)), _mm_mul_ps (m, _mm_load_ps (readsRight + i))));
            }
#endif
            for (; i < n; ++i)
            {
                const float m = mix[i];
                l[i] = (1.0f - m) * l[i] + m * readsLeft[i];
                r[i] = (1.0f - m) * r[i] + m * readsRight[i];
            }
        }
        else
        {
            findPoints (lineLeft, delaysLeft, pointsLeft, n);
            findPoints (lineRight, delaysRight, pointsRight, n);
            for (int i = 0; i < n; ++i)
                runLines (l[i], r[i], lineLeft.readAt (pointsLeft[i]), lineRight.readAt (pointsRight[i]));
        }
        delayLeft = delaysLeft[n - 1];
        delayRight = delaysRight[n - 1];
    }
}

void MChorus::setRate (float frequency) noexcept
{
    if (! std::isfinite (frequency))
        return;
    lfoLeft.setFrequency (frequency);
    lfoRight.setFrequency (frequency * 1.2f);
}

void MChorus::setDepth (float depth) noexcept
{
    if (std::isfinite (depth))
        depthRamp.setTargetValue (depth);
}

void MChorus::setMix (float mix) noexcept
{
    if (std::isfinite (mix))
        mixRamp.setTargetValue (mix);
}
