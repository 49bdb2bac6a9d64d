#include "dsp/WideReads.h"

#if DRN_SSE2 && DRN_WIDE_VECTORS
#include "dsp/Interpolation.h"

#include <immintrin.h>

#include <type_traits>

namespace widereads
{
using namespace interpolation;

namespace
{
// The 128-bit kernels eight lanes wide, with the same operations in the same
// order: each lane computes what the scalar expression computes.
#define DRN_AVX __attribute__ ((target ("avx"), always_inline)) inline

DRN_AVX __m256 wideOf (__m128 low, __m128 high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1);
}

DRN_AVX __m256 wideOf (Lanes l) noexcept { return wideOf (l.v, l.v); }

// loadFourFrames for two reads at once: a's frames in the low half, c's in
// the high half, converted as sampleValue converts them.
DRN_AVX void loadFourFramesWide (const float* a, const float* c, __m256& f01, __m256& f23) noexcept
{
    f01 = wideOf (_mm_loadu_ps (a), _mm_loadu_ps (c));
    f23 = wideOf (_mm_loadu_ps (a + 4), _mm_loadu_ps (c + 4));
}

DRN_AVX void loadFourFramesWide (const std::int16_t* a, const std::int16_t* c, __m256& f01, __m256& f23) noexcept
{
    const __m128i xa = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (a));
    const __m128i xc = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (c));
    const __m128i la = _mm_srai_epi32 (_mm_unpacklo_epi16 (xa, xa), 16), ha = _mm_srai_epi32 (_mm_unpackhi_epi16 (xa, xa), 16);
    const __m128i lc = _mm_srai_epi32 (_mm_unpacklo_epi16 (xc, xc), 16), hc = _mm_srai_epi32 (_mm_unpackhi_epi16 (xc, xc), 16);
    const __m256 scale = _mm256_set1_ps (1.0f / 32768.0f);
    f01 = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_insertf128_si256 (_mm256_castsi128_si256 (la), lc, 1)), scale);
    f23 = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_insertf128_si256 (_mm256_castsi128_si256 (ha), hc, 1)), scale);
}

template <int mode>
DRN_AVX __m256 interpolateWide (__m256 x, __m256 y0, __m256 y1, __m256 y2, __m256 y3) noexcept
{
    const KernelConstants& k = kernelConstants;
    if constexpr (mode == 0)
    {
        (void) k;
        (void) y0;
        (void) y3;
        return _mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (y2, y1), x), y1);
    }
    else if constexpr (mode == 1)
    {
        const __m256 half = wideOf (k.half), two = wideOf (k.two), three = wideOf (k.three), five = wideOf (k.five);
        const __m256 c1 = _mm256_mul_ps (half, _mm256_sub_ps (y2, y0));
        const __m256 c2 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (two, y2), y0),
                                         _mm256_mul_ps (half, _mm256_add_ps (_mm256_mul_ps (five, y1), y3)));
        const __m256 c3 = _mm256_mul_ps (half, _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (three, _mm256_sub_ps (y1, y2)), y0), y3));
        return _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, x), c2), x), c1), x), y1);
    }
    else
    {
        const __m256 z = _mm256_sub_ps (x, wideOf (k.half));
        const __m256 even1 = _mm256_add_ps (y1, y2), odd1 = _mm256_sub_ps (y2, y1);
        const __m256 even2 = _mm256_add_ps (y0, y3), odd2 = _mm256_sub_ps (y3, y0);
        const __m256 c0 = _mm256_add_ps (_mm256_mul_ps (wideOf (k.e1), even1), _mm256_mul_ps (wideOf (k.e2), even2));
        const __m256 c1 = _mm256_add_ps (_mm256_mul_ps (wideOf (k.o1), odd1), _mm256_mul_ps (wideOf (k.o2), odd2));
        const __m256 c2 = _mm256_sub_ps (_mm256_mul_ps (wideOf (k.f1), even2), _mm256_mul_ps (wideOf (k.f2), even1));
        const __m256 c3 = _mm256_sub_ps (_mm256_mul_ps (wideOf (k.g1), odd2), _mm256_mul_ps (wideOf (k.g2), odd1));
        return _mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (c3, z), c2), z), c1), z), c0);
    }
}

// The neighbours of eight mono reads (p[j] points at the four samples around
// read j): their y0 in one register, y1 in the next, and so on, converted as
// sampleValue converts them.
DRN_AVX void loadEightReadsWide (const float* const* p, __m256& y0, __m256& y1, __m256& y2, __m256& y3) noexcept
{
    __m128 a0, a1, a2, a3, b0, b1, b2, b3;
    loadFourReads (p[0], p[1], p[2], p[3], a0, a1, a2, a3);
    loadFourReads (p[4], p[5], p[6], p[7], b0, b1, b2, b3);
    y0 = wideOf (a0, b0);
    y1 = wideOf (a1, b1);
    y2 = wideOf (a2, b2);
    y3 = wideOf (a3, b3);
}

// Two groups of four 16-bit values, each in the high halves of 32-bit
// lanes, as eight floats converted as sampleValue converts them.
DRN_AVX __m256 widenEight (__m128i a, __m128i b) noexcept
{
    const __m256i both = _mm256_insertf128_si256 (_mm256_castsi128_si256 (_mm_srai_epi32 (a, 16)), _mm_srai_epi32 (b, 16), 1);
    return _mm256_mul_ps (_mm256_cvtepi32_ps (both), _mm256_set1_ps (1.0f / 32768.0f));
}

DRN_AVX void loadEightReadsWide (const std::int16_t* const* p, __m256& y0, __m256& y1, __m256& y2, __m256& y3) noexcept
{
    auto load = [] (const std::int16_t* q) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (q)); };
    // Per four reads: (r0 y0, r1 y0, r2 y0, r3 y0, r0 y1, ...), then y2 and y3 alike.
    auto gather = [&] (const std::int16_t* const* q, __m128i& first, __m128i& second)
    {
        const __m128i ab = _mm_unpacklo_epi16 (load (q[0]), load (q[1]));
        const __m128i cd = _mm_unpacklo_epi16 (load (q[2]), load (q[3]));
        first = _mm_unpacklo_epi32 (ab, cd);
        second = _mm_unpackhi_epi32 (ab, cd);
    };
    __m128i firstA, secondA, firstB, secondB;
    gather (p, firstA, secondA);
    gather (p + 4, firstB, secondB);
    y0 = widenEight (_mm_unpacklo_epi16 (firstA, firstA), _mm_unpacklo_epi16 (firstB, firstB));
    y1 = widenEight (_mm_unpackhi_epi16 (firstA, firstA), _mm_unpackhi_epi16 (firstB, firstB));
    y2 = widenEight (_mm_unpacklo_epi16 (secondA, secondA), _mm_unpacklo_epi16 (secondB, secondB));
    y3 = widenEight (_mm_unpackhi_epi16 (secondA, secondA), _mm_unpackhi_epi16 (secondB, secondB));
}
#undef DRN_AVX
} // namespace

// Settled gains, stereo, reads from memory: four samples at a time, lanes
// (left a, right a, left b, right b | the same for c and d). Takes groups
// from i on while all four reads have their neighbours in memory; returns
// where it stopped, for the 128-bit loop to go on from.
template <typename Sample, int mode>
__attribute__ ((target ("avx"))) int stereoSettledWide (const Sample* memory, const std::int64_t* frames, const float* fractions,
                                                        const float* envelopes, std::uint64_t plainSpan, float gL, float gR,
                                                        float* left, float* right, int i, int n) noexcept
{
    const __m256 gains = _mm256_set_ps (gR, gL, gR, gL, gR, gL, gR, gL);
    const __m256 zero = _mm256_setzero_ps();
    for (; i + 3 < n; i += 4)
    {
        const std::int64_t ba = frames[i], bb = frames[i + 1], bc = frames[i + 2], bd = frames[i + 3];
        if (! (((std::uint64_t) ba - 1u < plainSpan) & ((std::uint64_t) bb - 1u < plainSpan)
               & ((std::uint64_t) bc - 1u < plainSpan) & ((std::uint64_t) bd - 1u < plainSpan)))
            break;
        // (a | c) and (b | d): frames 0 and 1 of each read, then frames 2 and 3.
        __m256 ac01, ac23, bd01, bd23;
        loadFourFramesWide (memory + (ba - 1) * 2, memory + (bc - 1) * 2, ac01, ac23);
        loadFourFramesWide (memory + (bb - 1) * 2, memory + (bd - 1) * 2, bd01, bd23);
        const __m256 y0 = _mm256_shuffle_ps (ac01, bd01, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 y1 = _mm256_shuffle_ps (ac01, bd01, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 y2 = _mm256_shuffle_ps (ac23, bd23, _MM_SHUFFLE (1, 0, 1, 0));
        const __m256 y3 = _mm256_shuffle_ps (ac23, bd23, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 x = wideOf (loadPairSpread (fractions + i), loadPairSpread (fractions + i + 2));

        const __m256 kernel = interpolateWide<mode> (x, y0, y1, y2, y3);
        const __m256 whole = _mm256_cmp_ps (x, zero, _CMP_EQ_OQ);
        const __m256 y = _mm256_or_ps (_mm256_and_ps (whole, y1), _mm256_andnot_ps (whole, kernel));
        const __m256 env = wideOf (loadPairSpread (envelopes + i), loadPairSpread (envelopes + i + 2));
        const __m256 o = _mm256_mul_ps (_mm256_mul_ps (y, env), gains);

        const __m128 lo = _mm256_castps256_ps128 (o), hi = _mm256_extractf128_ps (o, 1);
        _mm_storeu_ps (left + i, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)));
        _mm_storeu_ps (right + i, _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    _mm256_zeroupper();
    return i;
}

// Settled gains, mono, reads from memory: eight samples at a time, one lane
// each, both channels carrying the one value with their own gain. Takes
// groups from i on while all eight reads have their neighbours in memory;
// returns where it stopped, for the 128-bit loop to go on from.
template <typename Sample, int mode>
__attribute__ ((target ("avx"))) int monoSettledWide (const Sample* memory, const std::int64_t* frames, const float* fractions,
                                                      const float* envelopes, std::uint64_t plainSpan, float gL, float gR,
                                                      float* left, float* right, int i, int n) noexcept
{
    const __m256 settledLeft = _mm256_set1_ps (gL), settledRight = _mm256_set1_ps (gR);
    const __m256 zero = _mm256_setzero_ps();
    for (; i + 7 < n; i += 8)
    {
        bool inside = true;
        for (int j = 0; j < 8; ++j)
            inside &= (std::uint64_t) frames[i + j] - 1u < plainSpan;
        if (! inside)
            break;
        const Sample* reads[8];
        for (int j = 0; j < 8; ++j)
            reads[j] = memory + (frames[i + j] - 1);
        __m256 y0, y1, y2, y3;
        loadEightReadsWide (reads, y0, y1, y2, y3);
        const __m256 x = _mm256_loadu_ps (fractions + i);
        __m256 y = interpolateWide<mode> (x, y0, y1, y2, y3);
        // Lanes whose x is 0 take y1 (linear on 16-bit data gives it exactly).
        if constexpr (! (mode == 0 && std::is_same<Sample, std::int16_t>::value))
        {
            const __m256 whole = _mm256_cmp_ps (x, zero, _CMP_EQ_OQ);
            y = _mm256_or_ps (_mm256_and_ps (whole, y1), _mm256_andnot_ps (whole, y));
        }
        const __m256 v = _mm256_mul_ps (y, _mm256_loadu_ps (envelopes + i));
        _mm256_storeu_ps (left + i, _mm256_mul_ps (v, settledLeft));
        _mm256_storeu_ps (right + i, _mm256_mul_ps (v, settledRight));
    }
    _mm256_zeroupper();
    return i;
}

#define DRN_WIDE_READS(Sample, mode)                                                                                     \
    template int stereoSettledWide<Sample, mode> (const Sample*, const std::int64_t*, const float*, const float*,       \
                                                  std::uint64_t, float, float, float*, float*, int, int) noexcept;    \
    template int monoSettledWide<Sample, mode> (const Sample*, const std::int64_t*, const float*, const float*,         \
                                                std::uint64_t, float, float, float*, float*, int, int) noexcept;
DRN_WIDE_READS (std::int16_t, 0)
DRN_WIDE_READS (std::int16_t, 1)
DRN_WIDE_READS (std::int16_t, 2)
DRN_WIDE_READS (float, 0)
DRN_WIDE_READS (float, 1)
DRN_WIDE_READS (float, 2)
#undef DRN_WIDE_READS
} // namespace widereads
#endif
