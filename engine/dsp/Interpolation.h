// The four-point interpolation kernels the voices read their samples with:
// linear (mode 0), third-order Hermite (mode 1) and the optimal third-order
// polynomial for two-times oversampled input (mode 2), in single precision.
// The scalar kernels define the values. The SSE2 kernels below compute the
// same operations in the same order in every lane, so each lane equals the
// scalar kernel bit for bit; the voice's block render runs them, and its
// sample-by-sample render runs the scalar ones.
#pragma once

#include "dsp/Simd.h"

#include <cstdint>
#include <type_traits>

// ---- scalar --------------------------------------------------------------------------

// The value between y1 and y2 at fraction x (0 <= x < 1), y0 the sample
// before y1 and y3 the sample after y2.
inline float interpolateLinear (float x, float y1, float y2) noexcept
{
    return (y2 - y1) * x + y1;
}

// Four-point, third-order Hermite.
inline float interpolateHermite (float x, float y0, float y1, float y2, float y3) noexcept
{
    const float c1 = 0.5f * (y2 - y0);
    const float c2 = (2.0f * y2 + y0) - 0.5f * (5.0f * y1 + y3);
    const float c3 = 0.5f * (3.0f * (y1 - y2) - y0 + y3);
    return ((c3 * x + c2) * x + c1) * x + y1;
}

// Optimal four-point, third-order polynomial for two-times oversampled input
// (z-form, centred between y1 and y2).
inline float interpolateOptimal2x (float x, float y0, float y1, float y2, float y3) noexcept
{
    const float z = x - 0.5f;
    const float even1 = y1 + y2, odd1 = y2 - y1;
    const float even2 = y0 + y3, odd2 = y3 - y0;
    const float c0 = 0.45868972f * even1 + 0.041314021f * even2;
    const float c1 = 0.48068026f * odd1 + 0.17577925f * odd2;
    const float c2 = 0.24614027f * even2 - 0.246185f * even1;
    const float c3 = 0.10174986f * odd2 - 0.36030924f * odd1;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

// Interpolation by the instrument's interpolation setting: 0 linear,
// 1 Hermite, 2 optimal 2x; any other mode gives 0.
inline float interpolateSample (float x, float y0, float y1, float y2, float y3, int mode) noexcept
{
    switch (mode)
    {
        case 0:  return interpolateLinear (x, y1, y2);
        case 1:  return interpolateHermite (x, y0, y1, y2, y3);
        case 2:  return interpolateOptimal2x (x, y0, y1, y2, y3);
        default: return 0.0f;
    }
}

namespace interpolation
{
// A stored sample as the voices read it: float as it is, 16-bit scaled to -1..1.
inline float sampleValue (float v) noexcept { return v; }
inline float sampleValue (std::int16_t v) noexcept { return (float) v * (1.0f / 32768.0f); }

// The kernel of a mode chosen at compile time.
template <int mode>
inline float interpolate (float x, float y0, float y1, float y2, float y3) noexcept
{
    static_assert (mode >= 0 && mode <= 2, "interpolation modes are 0, 1 and 2");
    if constexpr (mode == 0)
        return interpolateLinear (x, y1, y2);
    else if constexpr (mode == 1)
        return interpolateHermite (x, y0, y1, y2, y3);
    else
        return interpolateOptimal2x (x, y0, y1, y2, y3);
}

// One read as the voices take it: at a whole position (x == 0) the sample
// itself, else the kernel over the four neighbours.
template <int mode>
inline float read (float x, float y0, float y1, float y2, float y3) noexcept
{
    return x == 0.0f ? y1 : interpolate<mode> (x, y0, y1, y2, y3);
}

#if DRN_SSE2
// Four single-precision lanes with the operators the kernels use; each lane
// computes exactly what the scalar expression computes.
struct Lanes
{
    __m128 v;
};

inline Lanes operator+ (Lanes a, Lanes b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline Lanes operator- (Lanes a, Lanes b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline Lanes operator* (Lanes a, Lanes b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }

// The kernels' constants in every lane.
struct KernelConstants
{
    Lanes half { _mm_set1_ps (0.5f) }, two { _mm_set1_ps (2.0f) }, three { _mm_set1_ps (3.0f) }, five { _mm_set1_ps (5.0f) };
    Lanes e1 { _mm_set1_ps (0.45868972f) }, e2 { _mm_set1_ps (0.041314021f) };
    Lanes o1 { _mm_set1_ps (0.48068026f) }, o2 { _mm_set1_ps (0.17577925f) };
    Lanes f1 { _mm_set1_ps (0.24614027f) }, f2 { _mm_set1_ps (0.246185f) };
    Lanes g1 { _mm_set1_ps (0.10174986f) }, g2 { _mm_set1_ps (0.36030924f) };
    // sampleValue's scale of 16-bit data.
    __m128 wordScale { _mm_set1_ps (1.0f / 32768.0f) };
};

// One shared set, read from memory by the kernels (cheaper than building the
// constants in registers in every iteration).
extern const KernelConstants kernelConstants;

// The three scalar kernels written out with the same operations in the same
// order (a product's operands may swap: that changes no bit).
template <int mode>
inline Lanes interpolateLanes (Lanes x, Lanes y0, Lanes y1, Lanes y2, Lanes y3) noexcept
{
    static_assert (mode >= 0 && mode <= 2, "interpolation modes are 0, 1 and 2");
    const KernelConstants& k = kernelConstants;
    if constexpr (mode == 0)
    {
        (void) k;
        (void) y0;
        (void) y3;
        return (y2 - y1) * x + y1;
    }
    else if constexpr (mode == 1)
    {
        const Lanes c1 = k.half * (y2 - y0);
        const Lanes c2 = (k.two * y2 + y0) - k.half * (k.five * y1 + y3);
        const Lanes c3 = k.half * (k.three * (y1 - y2) - y0 + y3);
        return ((c3 * x + c2) * x + c1) * x + y1;
    }
    else
    {
        const Lanes z = x - k.half;
        const Lanes even1 = y1 + y2, odd1 = y2 - y1;
        const Lanes even2 = y0 + y3, odd2 = y3 - y0;
        const Lanes c0 = k.e1 * even1 + k.e2 * even2;
        const Lanes c1 = k.o1 * odd1 + k.o2 * odd2;
        const Lanes c2 = k.f1 * even2 - k.f2 * even1;
        const Lanes c3 = k.g1 * odd2 - k.g2 * odd1;
        return ((c3 * z + c2) * z + c1) * z + c0;
    }
}

// read<mode> in every lane: lanes whose x is 0 take y1.
template <typename Sample, int mode>
inline __m128 readLanes (Lanes x, Lanes y0, Lanes y1, Lanes y2, Lanes y3) noexcept
{
    const __m128 kernel = interpolateLanes<mode> (x, y0, y1, y2, y3).v;
    if constexpr (mode == 0 && std::is_same<Sample, std::int16_t>::value)
    {
        // Linear at x = 0 gives (y2 - y1) x 0 + y1 = y1 exactly for 16-bit
        // data (finite, never -0): no selection.
        return kernel;
    }
    else
    {
        const __m128 whole = _mm_cmpeq_ps (x.v, _mm_setzero_ps());
        // Reads at whole positions are rare while the pitch moves: the
        // selection only where one lane has one.
        if (_mm_movemask_ps (whole) == 0)
            return kernel;
        return _mm_or_ps (_mm_and_ps (whole, y1.v), _mm_andnot_ps (whole, kernel));
    }
}

// Four stereo frames from p on: frames 0 and 1 as (L0 R0 L1 R1), frames 2
// and 3 as (L2 R2 L3 R3), converted as sampleValue converts them.
inline void loadFourFrames (const float* p, __m128& f01, __m128& f23) noexcept
{
    f01 = _mm_loadu_ps (p);
    f23 = _mm_loadu_ps (p + 4);
}

inline void loadFourFrames (const std::int16_t* p, __m128& f01, __m128& f23) noexcept
{
    const __m128i x = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    const __m128i lo = _mm_srai_epi32 (_mm_unpacklo_epi16 (x, x), 16);
    const __m128i hi = _mm_srai_epi32 (_mm_unpackhi_epi16 (x, x), 16);
    const __m128 scale = _mm_set1_ps (1.0f / 32768.0f);
    f01 = _mm_mul_ps (_mm_cvtepi32_ps (lo), scale);
    f23 = _mm_mul_ps (_mm_cvtepi32_ps (hi), scale);
}

// Two floats from p into lanes (a a b b).
inline __m128 loadPairSpread (const float* p) noexcept
{
    const __m128 x = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)));
    return _mm_unpacklo_ps (x, x);
}

// The neighbours of four mono reads: a, b, c and d each point at four
// consecutive samples (y0 y1 y2 y3 of one read); out come the four reads' y0
// in one register, their y1 in the next, and so on, converted as sampleValue
// converts them.
inline void loadFourReads (const float* a, const float* b, const float* c, const float* d,
                           __m128& y0, __m128& y1, __m128& y2, __m128& y3) noexcept
{
    y0 = _mm_loadu_ps (a);
    y1 = _mm_loadu_ps (b);
    y2 = _mm_loadu_ps (c);
    y3 = _mm_loadu_ps (d);
    _MM_TRANSPOSE4_PS (y0, y1, y2, y3);
}

inline void loadFourReads (const std::int16_t* a, const std::int16_t* b, const std::int16_t* c, const std::int16_t* d,
                           __m128& y0, __m128& y1, __m128& y2, __m128& y3) noexcept
{
    auto load = [] (const std::int16_t* p) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)); };
    const __m128i ab = _mm_unpacklo_epi16 (load (a), load (b));    // a0 b0 a1 b1 a2 b2 a3 b3
    const __m128i cd = _mm_unpacklo_epi16 (load (c), load (d));    // c0 d0 c1 d1 ...
    const __m128i first = _mm_unpacklo_epi32 (ab, cd);             // a0 b0 c0 d0 a1 b1 c1 d1
    const __m128i second = _mm_unpackhi_epi32 (ab, cd);            // a2 b2 c2 d2 a3 b3 c3 d3
    const __m128 scale = _mm_set1_ps (1.0f / 32768.0f);
    auto widen = [&] (__m128i v) { return _mm_mul_ps (_mm_cvtepi32_ps (_mm_srai_epi32 (v, 16)), scale); };
    y0 = widen (_mm_unpacklo_epi16 (first, first));
    y1 = widen (_mm_unpackhi_epi16 (first, first));
    y2 = widen (_mm_unpacklo_epi16 (second, second));
    y3 = widen (_mm_unpackhi_epi16 (second, second));
}

// Two stereo reads: a and b point at the first of the four interleaved
// frames around each read (frame b - 1 of a read at frame b), x holds the
// two fractions. Gives (left a, right a, left b, right b).
template <typename Sample, int mode>
inline __m128 readStereoPair (const Sample* a, const Sample* b, const float* x) noexcept
{
    __m128 a01, a23, b01, b23;
    loadFourFrames (a, a01, a23);
    loadFourFrames (b, b01, b23);
    const Lanes y0 { _mm_movelh_ps (a01, b01) }, y1 { _mm_movehl_ps (b01, a01) };
    const Lanes y2 { _mm_movelh_ps (a23, b23) }, y3 { _mm_movehl_ps (b23, a23) };
    return readLanes<Sample, mode> (Lanes { loadPairSpread (x) }, y0, y1, y2, y3);
}

// loadFourReads of 16-bit data without the scale: the four reads' y0, y1, y2
// and y3 as the whole numbers they are. The neighbour pairs (y0 y1) and
// (y2 y3) of the four reads are gathered with 32-bit moves, then each pair
// is split by a multiply-add (the low word of a pair times one) and a shift
// (the high word), which keeps the shuffle unit to four moves.
inline void loadFourWholeReads (const std::int16_t* a, const std::int16_t* b, const std::int16_t* c, const std::int16_t* d,
                                __m128& y0, __m128& y1, __m128& y2, __m128& y3) noexcept
{
    auto load = [] (const std::int16_t* p) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)); };
    const __m128i ab = _mm_unpacklo_epi32 (load (a), load (b));   // (a0 a1) (b0 b1) (a2 a3) (b2 b3)
    const __m128i cd = _mm_unpacklo_epi32 (load (c), load (d));   // (c0 c1) (d0 d1) (c2 c3) (d2 d3)
    const __m128i first = _mm_unpacklo_epi64 (ab, cd);            // (a0 a1) (b0 b1) (c0 c1) (d0 d1)
    const __m128i second = _mm_unpackhi_epi64 (ab, cd);           // (a2 a3) (b2 b3) (c2 c3) (d2 d3)
    const __m128i lowWord = _mm_set1_epi32 (1);
    y0 = _mm_cvtepi32_ps (_mm_madd_epi16 (first, lowWord));
    y1 = _mm_cvtepi32_ps (_mm_srai_epi32 (first, 16));
    y2 = _mm_cvtepi32_ps (_mm_madd_epi16 (second, lowWord));
    y3 = _mm_cvtepi32_ps (_mm_srai_epi32 (second, 16));
}

// Four mono reads: a, b, c and d point at the first of the four samples
// around each read, x holds the four fractions. Gives the four values.
//
// Mode 2 over 16-bit data works on the whole numbers and scales the result
// once: every value the kernel forms is then 2^15 times the one it forms from
// the scaled samples, bit for bit, because a power of two commutes with the
// rounding of every sum and product as long as nothing reaches the subnormal
// range. Nothing does: the sample sums are whole numbers, the kernel's
// constants multiples of 2^-28, z = x - 0.5 a multiple of 2^-26 (or 0), so
// every value formed is 0 or at least 2^-106 in size, and 2^-121 once scaled.
// (Modes 0 and 1 multiply by x itself, which can be as small as a float
// gets: they keep the scaled samples.)
template <typename Sample, int mode>
inline __m128 readMonoQuad (const Sample* a, const Sample* b, const Sample* c, const Sample* d, const float* x) noexcept
{
    __m128 y0, y1, y2, y3;
    if constexpr (mode == 2 && std::is_same<Sample, std::int16_t>::value)
    {
        loadFourWholeReads (a, b, c, d, y0, y1, y2, y3);
        const __m128 whole = readLanes<Sample, mode> (Lanes { _mm_loadu_ps (x) }, Lanes { y0 }, Lanes { y1 }, Lanes { y2 }, Lanes { y3 });
        return _mm_mul_ps (whole, kernelConstants.wordScale);
    }
    else
    {
        loadFourReads (a, b, c, d, y0, y1, y2, y3);
        return readLanes<Sample, mode> (Lanes { _mm_loadu_ps (x) }, Lanes { y0 }, Lanes { y1 }, Lanes { y2 }, Lanes { y3 });
    }
}
#endif
} // namespace interpolation
