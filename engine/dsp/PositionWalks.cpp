#include "dsp/PositionWalks.h"

#include <algorithm>
#include <cstring>

#if DRN_SSE2 && DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace positionwalks
{
namespace
{
// The exponent of the lowest set bit of a positive normal double.
inline int lowestBit (double x) noexcept
{
    std::uint64_t b = 0;
    std::memcpy (&b, &x, sizeof b);
    std::uint64_t significand = (b & ((std::uint64_t { 1 } << 52) - 1u)) | (std::uint64_t { 1 } << 52);
#if defined(__GNUC__) || defined(__clang__)
    const int zeros = __builtin_ctzll (significand);
#else
    int zeros = 0;
    for (; (significand & 1u) == 0; significand >>= 1)
        ++zeros;
#endif
    return (int) (b >> 52) - 1075 + zeros;
}

// 2^e for e within the normal range.
inline double powerOf2 (int e) noexcept
{
    const std::uint64_t b = (std::uint64_t) (e + 1023) << 52;
    double x = 0.0;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// 1.5 x 2^52: a double in [-2^51, 2^51) plus this is rounded to a whole
// number, which then stands in the low bits of the sum's representation.
constexpr double roundingBias = 6755399441055744.0;
constexpr std::int64_t roundingBiasBits = 0x4338000000000000;

// The offset that turns rounding to the nearest whole number into rounding
// down, for positions in [0, 2^51) that are multiples of 2^quantum, fewer
// than 4e15 of them: with c = 1/2 - 2^(quantum - 1), p - c is exact and lies
// strictly within a half of floor(p), so it rounds to floor(p), never to a
// tie. Positions that are whole numbers take c = 0. False where the quanta
// are too fine for c.
inline bool roundingOffset (int quantum, double& c) noexcept
{
    if (quantum < -52)
        return false;
    c = quantum >= 0 ? 0.0 : 0.5 - powerOf2 (quantum - 1);
    return true;
}

// The quantum of the positions first + k x step: the lowest bit of both.
inline int quantumOf (double first, double step) noexcept
{
    const int q = lowestBit (step);
    return first > 0.0 ? std::min (q, lowestBit (first)) : q;
}
} // namespace

#if DRN_SSE2
// The lane operations and the text of PlacementByRounding.inl are inlined
// wherever they are used, also without optimisation: no vector is ever passed
// between functions, so calling conventions and stack alignment play no part.
#if defined(__GNUC__) || defined(__clang__)
#define DRN_LANE_OP __attribute__ ((always_inline))
#else
#define DRN_LANE_OP __forceinline
#endif

// Two lanes of doubles in the 128-bit registers.
namespace lanes128
{
struct Lanes
{
    static constexpr int count = 2;
    using Doubles = __m128d;
    using Words = __m128i;
    DRN_LANE_OP static Doubles broadcast (double x) noexcept { return _mm_set1_pd (x); }
    DRN_LANE_OP static Words broadcastWord (std::int64_t x) noexcept { return _mm_set1_epi64x (x); }
    DRN_LANE_OP static Doubles progression (double x, double step) noexcept { return _mm_set_pd (x + step, x); }
    DRN_LANE_OP static Doubles add (Doubles a, Doubles b) noexcept { return _mm_add_pd (a, b); }
    DRN_LANE_OP static Doubles sub (Doubles a, Doubles b) noexcept { return _mm_sub_pd (a, b); }
    DRN_LANE_OP static Words bits (Doubles a) noexcept { return _mm_castpd_si128 (a); }
    DRN_LANE_OP static Words subtractWords (Words a, Words b) noexcept { return _mm_sub_epi64 (a, b); }
    DRN_LANE_OP static void storeFrames (std::int64_t* to, Words w) noexcept { _mm_storeu_si128 (reinterpret_cast<__m128i*> (to), w); }
    DRN_LANE_OP static void storeFractions (float* to, Doubles f) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (to), _mm_cvtpd_ps (f)); }
};
#include "dsp/PlacementByRounding.inl"
} // namespace lanes128
#endif

#if DRN_SSE2 && DRN_WIDE_VECTORS
// Four lanes of doubles in the 256-bit registers, with the 64-bit integer
// subtraction of AVX2.
// Every function from here to the pop below takes the target, as the text
// included for the lanes must.
#if defined(__clang__)
#pragma clang attribute push (__attribute__ ((target ("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target ("avx2")
#endif
namespace lanesAvx2
{
struct Lanes
{
    static constexpr int count = 4;
    using Doubles = __m256d;
    using Words = __m256i;
    DRN_LANE_OP static Doubles broadcast (double x) noexcept { return _mm256_set1_pd (x); }
    DRN_LANE_OP static Words broadcastWord (std::int64_t x) noexcept { return _mm256_set1_epi64x (x); }
    DRN_LANE_OP static Doubles progression (double x, double step) noexcept
    {
        return _mm256_setr_pd (x, x + step, x + 2.0 * step, x + 3.0 * step);
    }
    DRN_LANE_OP static Doubles add (Doubles a, Doubles b) noexcept { return _mm256_add_pd (a, b); }
    DRN_LANE_OP static Doubles sub (Doubles a, Doubles b) noexcept { return _mm256_sub_pd (a, b); }
    DRN_LANE_OP static Words bits (Doubles a) noexcept { return _mm256_castpd_si256 (a); }
    DRN_LANE_OP static Words subtractWords (Words a, Words b) noexcept { return _mm256_sub_epi64 (a, b); }
    DRN_LANE_OP static void storeFrames (std::int64_t* to, Words w) noexcept { _mm256_storeu_si256 (reinterpret_cast<__m256i*> (to), w); }
    DRN_LANE_OP static void storeFractions (float* to, Doubles f) noexcept { _mm_storeu_ps (to, _mm256_cvtpd_ps (f)); }
};
#include "dsp/PlacementByRounding.inl"
} // namespace lanesAvx2

template <bool rebased>
int placeExactAvx2 (double first, double step, int i, int sure, std::int64_t* frames, float* fractions, std::int64_t base) noexcept
{
    double c = 0.0;
    if (! (first >= 0.0) || ! roundingOffset (quantumOf (first, step), c))
        return i;
    i = lanesAvx2::placeRounded<rebased> (first, step, c, i, sure, frames, fractions, base);
    _mm256_zeroupper();
    return i;
}

template int placeExactAvx2<false> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExactAvx2<true> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if DRN_SSE2 && DRN_WIDE_VECTORS
// The AVX-512 instructions on 256-bit registers (conversions between doubles
// and 64-bit integers, lane shifts with zeros) run where the processor has
// them and the AVX-512 forms are allowed. They keep to 256-bit registers:
// the 512-bit ones slow the clock more than they save here.
namespace
{
const bool hasNarrowAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0
                              && __builtin_cpu_supports ("avx512dq") != 0 && __builtin_cpu_supports ("avx512vl") != 0);
} // namespace

bool narrowAvx512() noexcept
{
    return hasNarrowAvx512 && widevectors::enabled512();
}

namespace
{
const bool hasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports ("avx2") != 0);
} // namespace

bool wideAvx2() noexcept
{
    return hasAvx2 && widevectors::enabled();
}

// The glide walk's pitch steps and position sums four samples at a time:
// lane j of the group from i takes the step after glide ratio
// start + (i + j + 1) x increment, the steps are summed within the group (in
// any order, as every sum is exact) and added to the position before it.
// Where `convert`, also the frames and fractions of the samples' read
// positions (each sum less its own step, exactly). Runs while four more steps
// are among the first k; returns the first sample not done.
__attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"))) int glideSumsNarrow (double pos, float base, float bend, bool lfo,
                                                                                float lfoFactor, float start, float increment,
                                                                                int k, bool convert, double* sums,
                                                                                std::int64_t* frames, float* fractions) noexcept
{
    const __m128 baseRatios = _mm_set1_ps (base), bends = _mm_set1_ps (bend), factors = _mm_set1_ps (lfoFactor);
    // The glide ratios after samples i to i + 3, each exact, so that adding
    // 4 x increment (exact too) gives the next four.
    __m128 ratios = _mm_add_ps (_mm_set1_ps (start), _mm_mul_ps (_mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f), _mm_set1_ps (increment)));
    const __m128 fourIncrements = _mm_set1_ps (4.0f * increment);
    const bool bent = bend != 1.0f;   // a bend of 1 leaves the ratios as they are
    const __m256i zero = _mm256_setzero_si256();
    __m256d p = _mm256_set1_pd (pos);
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        __m128 r = bent ? _mm_mul_ps (bends, ratios) : ratios;
        if (lfo)
            r = _mm_mul_ps (r, factors);
        const __m256d d = _mm256_cvtps_pd (_mm_mul_ps (baseRatios, r));
        // Running sums within the group: lane j += lane j - 1, then j - 2.
        __m256d t = _mm256_add_pd (d, _mm256_castsi256_pd (_mm256_alignr_epi64 (_mm256_castpd_si256 (d), zero, 3)));
        t = _mm256_add_pd (t, _mm256_castsi256_pd (_mm256_alignr_epi64 (_mm256_castpd_si256 (t), zero, 2)));
        const __m256d next = _mm256_add_pd (p, t);   // the positions after samples i to i + 3
        _mm256_storeu_pd (sums + i + 1, next);
        if (convert)
        {
            const __m256d v = _mm256_sub_pd (next, d);   // the read positions of samples i to i + 3
            const __m256i b = _mm256_cvttpd_epi64 (v);
            _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (v, _mm256_cvtepi64_pd (b))));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (frames + i), b);
        }
        p = _mm256_add_pd (p, _mm256_permute4x64_pd (t, 0xff));
        ratios = _mm_add_ps (ratios, fourIncrements);
    }
    _mm256_zeroupper();
    return i;
}

// glideSumsNarrow with AVX alone: the lane shifts from 128-bit lane moves
// and in-lane shuffles, the frames through 32-bit conversions (below 2^31,
// as `convert` says).
__attribute__ ((target ("avx"))) int glideSumsWide (double pos, float base, float bend, bool lfo, float lfoFactor, float start,
                                                    float increment, int k, bool convert, double* sums, std::int64_t* frames,
                                                    float* fractions) noexcept
{
    const __m128 baseRatios = _mm_set1_ps (base), bends = _mm_set1_ps (bend), factors = _mm_set1_ps (lfoFactor);
    __m128 ratios = _mm_add_ps (_mm_set1_ps (start), _mm_mul_ps (_mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f), _mm_set1_ps (increment)));
    const __m128 fourIncrements = _mm_set1_ps (4.0f * increment);
    const bool bent = bend != 1.0f;
    const __m128i zeroBits = _mm_setzero_si128();
    __m256d p = _mm256_set1_pd (pos);
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        __m128 r = bent ? _mm_mul_ps (bends, ratios) : ratios;
        if (lfo)
            r = _mm_mul_ps (r, factors);
        const __m256d d = _mm256_cvtps_pd (_mm_mul_ps (baseRatios, r));
        // (0, d0, d1, d2): the low lane zeroed and moved up, then interleaved.
        const __m256d shifted = _mm256_shuffle_pd (_mm256_permute2f128_pd (d, d, 0x08), d, 0x4);
        __m256d t = _mm256_add_pd (d, shifted);
        t = _mm256_add_pd (t, _mm256_permute2f128_pd (t, t, 0x08));   // + (0, 0, t0, t1)
        const __m256d next = _mm256_add_pd (p, t);
        _mm256_storeu_pd (sums + i + 1, next);
        if (convert)
        {
            const __m256d v = _mm256_sub_pd (next, d);
            const __m128i b = _mm256_cvttpd_epi32 (v);
            _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (v, _mm256_cvtepi32_pd (b))));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (b, zeroBits));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_unpackhi_epi32 (b, zeroBits));
        }
        const __m256d high = _mm256_permute2f128_pd (t, t, 0x11);   // (t2, t3, t2, t3)
        p = _mm256_add_pd (p, _mm256_permute_pd (high, 0xf));
        ratios = _mm_add_ps (ratios, fourIncrements);
    }
    _mm256_zeroupper();
    return i;
}

// The frames and fractions of samples i up to sure at a constant step, four
// at a time, `first` being sample i's position (as placeExactWide), with the
// direct conversions between doubles and 64-bit integers. Where `rebased`,
// the frames are given less `base` (a streaming voice's stretch start).
template <bool rebased>
__attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"))) int placeExactNarrow (double first, double step, int i, int sure,
                                                                                 std::int64_t* frames, float* fractions,
                                                                                 std::int64_t base) noexcept
{
    __m256d p = _mm256_setr_pd (first, first + step, first + 2.0 * step, first + 3.0 * step);
    const __m256d fourSteps = _mm256_set1_pd (4.0 * step);
    const __m256i bases = _mm256_set1_epi64x (base);
    for (; i + 3 < sure; i += 4)
    {
        const __m256i b = _mm256_cvttpd_epi64 (p);
        _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (p, _mm256_cvtepi64_pd (b))));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (frames + i), rebased ? _mm256_sub_epi64 (b, bases) : b);
        p = _mm256_add_pd (p, fourSteps);
    }
    _mm256_zeroupper();
    return i;
}


// The frames and fractions of samples i up to sure at a constant step, four
// at a time, `first` being sample i's position: within `sure` every position
// is first + k x step exactly, so the lanes equal the one-by-one walk.
// Returns where it stopped. Where `rebased`, the frames are given less `base`
// (a streaming voice's stretch start, at most the first frame).
template <bool rebased>
__attribute__ ((target ("avx"))) int placeExactWide (double first, double step, int i, int sure, std::int64_t* frames,
                                                    float* fractions, std::int64_t base) noexcept
{
    __m256d p = _mm256_set_pd (first + 3.0 * step, first + 2.0 * step, first + step, first);
    const __m256d fourSteps = _mm256_set1_pd (4.0 * step);
    const __m128i zeroBits = _mm_setzero_si128();
    const __m128i bases = _mm_set1_epi32 ((std::int32_t) base);
    for (; i + 3 < sure; i += 4)
    {
        const __m128i b = _mm256_cvttpd_epi32 (p);
        _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (p, _mm256_cvtepi32_pd (b))));
        const __m128i f = rebased ? _mm_sub_epi32 (b, bases) : b;
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (f, zeroBits));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_unpackhi_epi32 (f, zeroBits));
        p = _mm256_add_pd (p, fourSteps);
    }
    _mm256_zeroupper();
    return i;
}

template int placeExactWide<false> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExactWide<true> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExactNarrow<false> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExactNarrow<true> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
#else
bool narrowAvx512() noexcept
{
    return false;
}

bool wideAvx2() noexcept
{
    return false;
}
#endif

#if DRN_SSE2
namespace
{
// What the step sums saw, from their four lanes of least and most steps and
// of steps inside (128-bit values: the wider forms call it too).
inline StepSums stepSumsOf (__m128 low, __m128 high, __m128 good, int done) noexcept
{
    float lows[4], highs[4];
    _mm_storeu_ps (lows, low);
    _mm_storeu_ps (highs, high);
    return { std::min (std::min (lows[0], lows[1]), std::min (lows[2], lows[3])),
             std::max (std::max (highs[0], highs[1]), std::max (highs[2], highs[3])), _mm_movemask_ps (good) == 0xF, done };
}
} // namespace

// The steps source[i] x scale (into steps), their running sums from pos
// (sums[i + 1] = pos + the steps up to i, each group of four summed within
// itself first) and the frames and fractions of the read positions (sums[i])
// by the 32-bit conversion, four samples at a time. Right only where every
// sum is exact and the positions are below 2^31: the caller checks that
// from what it returns.
StepSums sumSteps128 (const float* source, float scale, int k, double pos, double* sums, std::int64_t* frames,
                                float* fractions, float* steps) noexcept
{
    const __m128 scales = _mm_set1_ps (scale), tiny = _mm_set1_ps (1.0e-30f);
    __m128 low = _mm_set1_ps (3.0e38f), high = _mm_setzero_ps(), good = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    __m128d p = _mm_set1_pd (pos);
    const __m128d zero = _mm_setzero_pd();
    const __m128i zeroBits = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        const __m128 f = _mm_mul_ps (_mm_loadu_ps (source + i), scales);
        _mm_storeu_ps (steps + i, f);
        good = _mm_and_ps (good, _mm_cmpgt_ps (f, tiny));
        low = _mm_min_ps (low, f);
        high = _mm_max_ps (high, f);
        const __m128d a = _mm_cvtps_pd (f), b = _mm_cvtps_pd (_mm_movehl_ps (f, f));
        const __m128d a2 = _mm_add_pd (a, _mm_unpacklo_pd (zero, a));   // s0, s0 + s1
        const __m128d b2 = _mm_add_pd (b, _mm_unpacklo_pd (zero, b));   // s2, s2 + s3
        const __m128d b3 = _mm_add_pd (b2, _mm_unpackhi_pd (a2, a2));   // + s0 + s1
        const __m128d pa = _mm_add_pd (p, a2);
        _mm_storeu_pd (sums + i + 1, pa);
        const __m128d q = _mm_add_pd (p, b3);
        _mm_storeu_pd (sums + i + 3, q);
        // The read positions of samples i, i + 1 and i + 2, i + 3: each sum less its own step, exactly.
        const __m128d v0 = _mm_sub_pd (pa, a), v1 = _mm_sub_pd (q, b);
        const __m128i f0 = _mm_cvttpd_epi32 (v0), f1 = _mm_cvttpd_epi32 (v1);
        const __m128 r0 = _mm_cvtpd_ps (_mm_sub_pd (v0, _mm_cvtepi32_pd (f0)));
        const __m128 r1 = _mm_cvtpd_ps (_mm_sub_pd (v1, _mm_cvtepi32_pd (f1)));
        _mm_storeu_ps (fractions + i, _mm_movelh_ps (r0, r1));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (f0, zeroBits));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_unpacklo_epi32 (f1, zeroBits));
        p = _mm_unpackhi_pd (q, q);
    }
    return stepSumsOf (low, high, good, i);
}

// The sums of sumSteps128 where the caller knows beforehand that they are
// exact and how fine they are, in whole quanta: every step and position is
// a whole number of quanta (2^quantum), so the sums are integer additions,
// the frames shifts and the fractions the rest scaled back, each as exact
// as the one-by-one walk's (a power of two commutes with the roundings of
// the step's product and of the fraction's conversion, the values being
// normal). The steps below 2^29 quanta keep a group's sums in 32 bits; a
// quantum of 2^-31 or more keeps the fraction's quanta in 32 bits.
int placeStepSums128 (const float* source, float scale, int k, int quantum, float most, double& pos, std::int64_t* frames,
                      float* fractions) noexcept
{
    if (quantum < -31 || quantum > 0 || ! ((double) most * powerOf2 (-quantum) < 536870912.0) || ! (pos >= 0.0))
        return 0;
    const double start = pos * powerOf2 (-quantum);   // a whole number below 2^53 (the caller's quanta)
    const __m128 scales = _mm_set1_ps (scale * (float) powerOf2 (-quantum));
    const __m128 fractionScale = _mm_set1_ps ((float) powerOf2 (quantum));
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128 (-quantum);
    const __m128i fractionMask = _mm_set1_epi32 ((std::int32_t) ((std::int64_t { 1 } << -quantum) - 1));
    __m128i p = _mm_set1_epi64x ((std::int64_t) start);
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        const __m128i n = _mm_cvttps_epi32 (_mm_mul_ps (_mm_loadu_ps (source + i), scales));   // the steps, in quanta
        const __m128i x = _mm_slli_si128 (n, 4);                                               // 0, n0, n1, n2
        const __m128i y = _mm_add_epi32 (x, _mm_slli_si128 (x, 4));                            // 0, n0, n0 + n1, n1 + n2
        const __m128i before = _mm_add_epi32 (y, _mm_slli_si128 (y, 8));                       // the steps before each sample
        const __m128i lo = _mm_add_epi64 (p, _mm_unpacklo_epi32 (before, zero));               // positions of samples i, i + 1
        const __m128i hi = _mm_add_epi64 (p, _mm_unpackhi_epi32 (before, zero));               // i + 2, i + 3
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_srl_epi64 (lo, shift));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_srl_epi64 (hi, shift));
        const __m128i rest = _mm_and_si128 (_mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (lo), _mm_castsi128_ps (hi),
                                                                               _MM_SHUFFLE (2, 0, 2, 0))), fractionMask);
        _mm_storeu_ps (fractions + i, _mm_mul_ps (_mm_cvtepi32_ps (rest), fractionScale));
        const __m128i all = _mm_shuffle_epi32 (_mm_add_epi32 (before, n), _MM_SHUFFLE (3, 3, 3, 3));
        p = _mm_add_epi64 (p, _mm_unpacklo_epi32 (all, zero));
    }
    std::int64_t whole = 0;
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (&whole), p);
    pos = (double) whole * powerOf2 (quantum);
    return i;
}

// The ratios from the count of each lane's sample (i + j + 1), so that the
// walk can start anywhere: the progression is exact, so they equal the
// one-by-one ratios.
int glideSums128 (float base, float bend, bool lfo, float lfoFactor, float start, float increment, int i, int k, bool convert,
                  double* sums, std::int64_t* frames, float* fractions) noexcept
{
    const __m128 baseRatios = _mm_set1_ps (base), bends = _mm_set1_ps (bend), factors = _mm_set1_ps (lfoFactor);
    const __m128 starts = _mm_set1_ps (start), increments = _mm_set1_ps (increment), fours = _mm_set1_ps (4.0f);
    __m128 counts = _mm_add_ps (_mm_set_ps (4.0f, 3.0f, 2.0f, 1.0f), _mm_set1_ps ((float) i));   // i + 1 for the four samples
    __m128d p = _mm_set1_pd (sums[i]);
    const __m128d zero = _mm_setzero_pd();
    const __m128i zeroBits = _mm_setzero_si128();
    for (; i + 4 <= k; i += 4)
    {
        __m128 r = _mm_mul_ps (bends, _mm_add_ps (starts, _mm_mul_ps (counts, increments)));
        if (lfo)
            r = _mm_mul_ps (r, factors);
        const __m128 s = _mm_mul_ps (baseRatios, r);
        const __m128d a = _mm_cvtps_pd (s), b = _mm_cvtps_pd (_mm_movehl_ps (s, s));
        const __m128d a2 = _mm_add_pd (a, _mm_unpacklo_pd (zero, a));   // s0, s0 + s1
        const __m128d b2 = _mm_add_pd (b, _mm_unpacklo_pd (zero, b));   // s2, s2 + s3
        const __m128d b3 = _mm_add_pd (b2, _mm_unpackhi_pd (a2, a2));   // + s0 + s1
        const __m128d pa = _mm_add_pd (p, a2);
        _mm_storeu_pd (sums + i + 1, pa);
        const __m128d q = _mm_add_pd (p, b3);
        _mm_storeu_pd (sums + i + 3, q);
        if (convert)
        {
            // The read positions of samples i, i + 1 and i + 2, i + 3: each sum less its own step, exactly.
            const __m128d v0 = _mm_sub_pd (pa, a), v1 = _mm_sub_pd (q, b);
            const __m128i f0 = _mm_cvttpd_epi32 (v0), f1 = _mm_cvttpd_epi32 (v1);
            const __m128 r0 = _mm_cvtpd_ps (_mm_sub_pd (v0, _mm_cvtepi32_pd (f0)));
            const __m128 r1 = _mm_cvtpd_ps (_mm_sub_pd (v1, _mm_cvtepi32_pd (f1)));
            _mm_storeu_ps (fractions + i, _mm_movelh_ps (r0, r1));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (f0, zeroBits));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_unpacklo_epi32 (f1, zeroBits));
        }
        p = _mm_unpackhi_pd (q, q);
        counts = _mm_add_ps (counts, fours);
    }
    return i;
}

template <bool rebased>
int placeExact128 (double first, double step, int i, int sure, std::int64_t* frames, float* fractions, std::int64_t base) noexcept
{
    double c = 0.0;
    if (first >= 0.0 && roundingOffset (quantumOf (first, step), c))
        return lanes128::placeRounded<rebased> (first, step, c, i, sure, frames, fractions, base);
    // Quanta too fine to round by: the 32-bit conversions, two at a time.
    __m128d p = _mm_set_pd (first + step, first);
    const __m128d twoSteps = _mm_set1_pd (2.0 * step);
    const __m128i bases = _mm_set1_epi32 ((std::int32_t) base);
    const __m128i zeroBits = _mm_setzero_si128();
    for (; i + 1 < sure; i += 2)
    {
        const __m128i b = _mm_cvttpd_epi32 (p);
        const __m128 f = _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (b)));
        _mm_storel_pi (reinterpret_cast<__m64*> (fractions + i), f);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (rebased ? _mm_sub_epi32 (b, bases) : b, zeroBits));
        p = _mm_add_pd (p, twoSteps);
    }
    return i;
}

int convertPositions128 (const double* positions, int i, int to, std::int64_t* frames, float* fractions) noexcept
{
    const __m128i zeroBits = _mm_setzero_si128();
    for (; i + 1 < to; i += 2)
    {
        const __m128d p = _mm_loadu_pd (positions + i);
        const __m128i b = _mm_cvttpd_epi32 (p);
        const __m128 f = _mm_cvtpd_ps (_mm_sub_pd (p, _mm_cvtepi32_pd (b)));
        _mm_storel_pi (reinterpret_cast<__m64*> (fractions + i), f);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (b, zeroBits));
    }
    return i;
}
#else
StepSums sumSteps128 (const float*, float, int, double, double*, std::int64_t*, float*, float*) noexcept
{
    return { 3.0e38f, 0.0f, true, 0 };
}

int placeStepSums128 (const float*, float, int, int, float, double&, std::int64_t*, float*) noexcept
{
    return 0;
}

int glideSums128 (float, float, bool, float, float, float, int i, int, bool, double*, std::int64_t*, float*) noexcept
{
    return i;
}

template <bool rebased>
int placeExact128 (double, double, int i, int, std::int64_t*, float*, std::int64_t) noexcept
{
    return i;
}

int convertPositions128 (const double*, int i, int, std::int64_t*, float*) noexcept
{
    return i;
}
#endif

template int placeExact128<false> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExact128<true> (double, double, int, int, std::int64_t*, float*, std::int64_t) noexcept;

template <bool rebased>
int placeExactBest (double first, double step, int sure, std::int64_t* frames, float* fractions, std::int64_t base) noexcept
{
    int i = 0;
#if DRN_SSE2 && DRN_WIDE_VECTORS
    if (narrowAvx512())
        i = placeExactNarrow<rebased> (first, step, 0, sure, frames, fractions, base);
    else
    {
        // The AVX2 placement rounds, where the positions' quanta allow.
        if (wideAvx2())
            i = placeExactAvx2<rebased> (first, step, 0, sure, frames, fractions, base);
        if (i == 0 && widevectors::enabled())
            i = placeExactWide<rebased> (first, step, 0, sure, frames, fractions, base);
    }
#endif
    if (i + 1 < sure)
        i = placeExact128<rebased> (i == 0 ? first : first + (double) i * step, step, i, sure, frames, fractions, base);
    return i;
}

template int placeExactBest<false> (double, double, int, std::int64_t*, float*, std::int64_t) noexcept;
template int placeExactBest<true> (double, double, int, std::int64_t*, float*, std::int64_t) noexcept;

#if DRN_SSE2 && DRN_WIDE_VECTORS
// sumSteps128 with the sums four lanes wide.
__attribute__ ((target ("avx"))) StepSums sumStepsWide (const float* source, float scale, int k, double pos, double* sums,
                                                       std::int64_t* frames, float* fractions, float* steps) noexcept
{
    const __m128 scales = _mm_set1_ps (scale), tiny = _mm_set1_ps (1.0e-30f);
    __m128 low = _mm_set1_ps (3.0e38f), high = _mm_setzero_ps(), good = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    __m256d p = _mm256_set1_pd (pos);
    const __m128i zeroBits = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        const __m128 f = _mm_mul_ps (_mm_loadu_ps (source + i), scales);
        _mm_storeu_ps (steps + i, f);
        good = _mm_and_ps (good, _mm_cmpgt_ps (f, tiny));
        low = _mm_min_ps (low, f);
        high = _mm_max_ps (high, f);
        const __m256d d = _mm256_cvtps_pd (f);
        // (0, d0, d1, d2): the low lane zeroed and moved up, then interleaved.
        const __m256d shifted = _mm256_shuffle_pd (_mm256_permute2f128_pd (d, d, 0x08), d, 0x4);
        __m256d t = _mm256_add_pd (d, shifted);
        t = _mm256_add_pd (t, _mm256_permute2f128_pd (t, t, 0x08));   // + (0, 0, t0, t1)
        const __m256d next = _mm256_add_pd (p, t);
        _mm256_storeu_pd (sums + i + 1, next);
        const __m256d v = _mm256_sub_pd (next, d);   // the read positions of samples i to i + 3
        const __m128i b = _mm256_cvttpd_epi32 (v);
        _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (v, _mm256_cvtepi32_pd (b))));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i), _mm_unpacklo_epi32 (b, zeroBits));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (frames + i + 2), _mm_unpackhi_epi32 (b, zeroBits));
        const __m256d top = _mm256_permute2f128_pd (t, t, 0x11);   // (t2, t3, t2, t3)
        p = _mm256_add_pd (p, _mm256_permute_pd (top, 0xf));
    }
    _mm256_zeroupper();
    return stepSumsOf (low, high, good, i);
}

// sumStepsWide with the AVX-512 instructions on 256-bit registers (lane
// shifts with zeros, conversions between doubles and 64-bit integers), as
// glideSumsNarrow.
__attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl"))) StepSums sumStepsNarrow (const float* source, float scale, int k, double pos,
                                                                                    double* sums, std::int64_t* frames,
                                                                                    float* fractions, float* steps) noexcept
{
    const __m128 scales = _mm_set1_ps (scale), tiny = _mm_set1_ps (1.0e-30f);
    __m128 low = _mm_set1_ps (3.0e38f), high = _mm_setzero_ps(), good = _mm_castsi128_ps (_mm_set1_epi32 (-1));
    __m256d p = _mm256_set1_pd (pos);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 4 <= k; i += 4)
    {
        const __m128 f = _mm_mul_ps (_mm_loadu_ps (source + i), scales);
        _mm_storeu_ps (steps + i, f);
        good = _mm_and_ps (good, _mm_cmpgt_ps (f, tiny));
        low = _mm_min_ps (low, f);
        high = _mm_max_ps (high, f);
        const __m256d d = _mm256_cvtps_pd (f);
        // Running sums within the group: lane j += lane j - 1, then j - 2.
        __m256d t = _mm256_add_pd (d, _mm256_castsi256_pd (_mm256_alignr_epi64 (_mm256_castpd_si256 (d), zero, 3)));
        t = _mm256_add_pd (t, _mm256_castsi256_pd (_mm256_alignr_epi64 (_mm256_castpd_si256 (t), zero, 2)));
        const __m256d next = _mm256_add_pd (p, t);
        _mm256_storeu_pd (sums + i + 1, next);
        const __m256d v = _mm256_sub_pd (next, d);   // the read positions of samples i to i + 3
        const __m256i b = _mm256_cvttpd_epi64 (v);
        _mm_storeu_ps (fractions + i, _mm256_cvtpd_ps (_mm256_sub_pd (v, _mm256_cvtepi64_pd (b))));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (frames + i), b);
        p = _mm256_add_pd (p, _mm256_permute4x64_pd (t, 0xff));
    }
    _mm256_zeroupper();
    return stepSumsOf (low, high, good, i);
}
#endif
} // namespace positionwalks
