#include "dsp/MReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

const std::int16_t MReverb::combTunings[engine::reverbNumCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
const std::int16_t MReverb::allPassTunings[engine::reverbNumAllPasses] = { 556, 441, 341, 225 };

namespace
{
static_assert (engine::reverbNumCombs % 4 == 0, "combs run in groups of four");

// Filter size for a tuning at 44.1 kHz scaled to an integer rate; at least
// one sample so that very low rates still give working filters.
int scaledSize (std::int64_t rate, int tuning)
{
    const std::int64_t size = rate * tuning / 44100;
    return (int) std::max<std::int64_t> (size, 1);
}

// Runs four comb filters over n samples and adds their outputs, in filter
// order, to out. The filter state lives in locals during the loop so that
// stores into the buffers cannot force it back to memory.
void runCombs (MReverb::CombFilter* c, const float* in, float* out, const float* damp, const float* fb, int n) noexcept
{
    float* b0 = c[0].buffer.get();
    float* b1 = c[1].buffer.get();
    float* b2 = c[2].buffer.get();
    float* b3 = c[3].buffer.get();
    std::int32_t i0 = c[0].index, i1 = c[1].index, i2 = c[2].index, i3 = c[3].index;
    const std::int32_t s0 = c[0].size, s1 = c[1].size, s2 = c[2].size, s3 = c[3].size;
    float z0 = c[0].last, z1 = c[1].last, z2 = c[2].last, z3 = c[3].last;

    for (int i = 0; i < n; ++i)
    {
        const float x = in[i], d = damp[i], f = fb[i], keep = 1.0f - d;
        const float o0 = b0[i0], o1 = b1[i1], o2 = b2[i2], o3 = b3[i3];
        z0 = MReverb::guard (o0 * keep + z0 * d);
        z1 = MReverb::guard (o1 * keep + z1 * d);
        z2 = MReverb::guard (o2 * keep + z2 * d);
        z3 = MReverb::guard (o3 * keep + z3 * d);
        b0[i0] = MReverb::guard (z0 * f + x);
        b1[i1] = MReverb::guard (z1 * f + x);
        b2[i2] = MReverb::guard (z2 * f + x);
        b3[i3] = MReverb::guard (z3 * f + x);
        if (++i0 >= s0) i0 = 0;
        if (++i1 >= s1) i1 = 0;
        if (++i2 >= s2) i2 = 0;
        if (++i3 >= s3) i3 = 0;
        out[i] = (((out[i] + o0) + o1) + o2) + o3;
    }

    c[0].index = i0; c[1].index = i1; c[2].index = i2; c[3].index = i3;
    c[0].last = z0; c[1].last = z1; c[2].last = z2; c[3].last = z3;
}

#if DRN_SSE2
inline __m128 guard4 (__m128 x) noexcept
{
    const __m128 c = _mm_set1_ps (0.1f);
    return _mm_sub_ps (_mm_add_ps (x, c), c);
}

// runCombs for four combs that are each at least n samples long. Then no
// value written during the chunk is read again within it: the chunk's reads
// are gathered first, the four feedback chains run side by side in the lanes
// of one vector (one lane per comb), and the writes go back at the end. Every
// lane does the float operations of CombFilter::process in the same order.
void runCombsWide (MReverb::CombFilter* c, const float* in, float* out, const float* damp, const float* fb, int n) noexcept
{
    alignas (16) float o[4][engine::effectChunkSamples];
    alignas (16) float w[4][engine::effectChunkSamples];

    for (int j = 0; j < 4; ++j)
    {
        const float* b = c[j].buffer.get();
        const int first = std::min (n, (int) (c[j].size - c[j].index));
        std::memcpy (o[j], b + c[j].index, sizeof (float) * (size_t) first);
        std::memcpy (o[j] + first, b, sizeof (float) * (size_t) (n - first));
    }

    __m128 z = _mm_setr_ps (c[0].last, c[1].last, c[2].last, c[3].last);
    const __m128 one = _mm_set1_ps (1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 r0 = _mm_load_ps (o[0] + i), r1 = _mm_load_ps (o[1] + i);
        __m128 r2 = _mm_load_ps (o[2] + i), r3 = _mm_load_ps (o[3] + i);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3); // r<t>: the four combs at time i + t

        const __m128 d = _mm_loadu_ps (damp + i);
        const __m128 keep = _mm_sub_ps (one, d);
        const __m128 f = _mm_loadu_ps (fb + i);
        const __m128 x = _mm_loadu_ps (in + i);

        __m128 w0, w1, w2, w3;
        {
            const __m128 d0 = _mm_shuffle_ps (d, d, 0x00), k0 = _mm_shuffle_ps (keep, keep, 0x00);
            z = guard4 (_mm_add_ps (_mm_mul_ps (r0, k0), _mm_mul_ps (z, d0)));
            w0 = guard4 (_mm_add_ps (_mm_mul_ps (z, _mm_shuffle_ps (f, f, 0x00)), _mm_shuffle_ps (x, x, 0x00)));
            const __m128 d1 = _mm_shuffle_ps (d, d, 0x55), k1 = _mm_shuffle_ps (keep, keep, 0x55);
            z = guard4 (_mm_add_ps (_mm_mul_ps (r1, k1), _mm_mul_ps (z, d1)));
            w1 = guard4 (_mm_add_ps (_mm_mul_ps (z, _mm_shuffle_ps (f, f, 0x55)), _mm_shuffle_ps (x, x, 0x55)));
            const __m128 d2 = _mm_shuffle_ps (d, d, 0xAA), k2 = _mm_shuffle_ps (keep, keep, 0xAA);
            z = guard4 (_mm_add_ps (_mm_mul_ps (r2, k2), _mm_mul_ps (z, d2)));
            w2 = guard4 (_mm_add_ps (_mm_mul_ps (z, _mm_shuffle_ps (f, f, 0xAA)), _mm_shuffle_ps (x, x, 0xAA)));
            const __m128 d3 = _mm_shuffle_ps (d, d, 0xFF), k3 = _mm_shuffle_ps (keep, keep, 0xFF);
            z = guard4 (_mm_add_ps (_mm_mul_ps (r3, k3), _mm_mul_ps (z, d3)));
            w3 = guard4 (_mm_add_ps (_mm_mul_ps (z, _mm_shuffle_ps (f, f, 0xFF)), _mm_shuffle_ps (x, x, 0xFF)));
        }
        _MM_TRANSPOSE4_PS (w0, w1, w2, w3); // back to one comb per vector
        _mm_store_ps (w[0] + i, w0);
        _mm_store_ps (w[1] + i, w1);
        _mm_store_ps (w[2] + i, w2);
        _mm_store_ps (w[3] + i, w3);

        __m128 sum = _mm_loadu_ps (out + i);
        sum = _mm_add_ps (sum, _mm_load_ps (o[0] + i));
        sum = _mm_add_ps (sum, _mm_load_ps (o[1] + i));
        sum = _mm_add_ps (sum, _mm_load_ps (o[2] + i));
        sum = _mm_add_ps (sum, _mm_load_ps (o[3] + i));
        _mm_storeu_ps (out + i, sum);
    }

    alignas (16) float last[4];
    _mm_store_ps (last, z);
    for (; i < n; ++i)
    {
        const float x = in[i], d = damp[i], f = fb[i], keep = 1.0f - d;
        for (int j = 0; j < 4; ++j)
        {
            last[j] = MReverb::guard (o[j][i] * keep + last[j] * d);
            w[j][i] = MReverb::guard (last[j] * f + x);
        }
        out[i] = (((out[i] + o[0][i]) + o[1][i]) + o[2][i]) + o[3][i];
    }

    for (int j = 0; j < 4; ++j)
    {
        float* b = c[j].buffer.get();
        const int first = std::min (n, (int) (c[j].size - c[j].index));
        std::memcpy (b + c[j].index, w[j], sizeof (float) * (size_t) first);
        std::memcpy (b, w[j] + first, sizeof (float) * (size_t) (n - first));
        c[j].index += n;
        if (c[j].index >= c[j].size)
            c[j].index -= c[j].size;
        c[j].last = last[j];
    }
}

// runCombsWide for four groups of four combs at once (the left bank's two
// groups, then the right bank's), each group with its input and its sum. The
// four groups' feedback chains are independent, so stepping them in turn
// lets the processor overlap them. Every lane does the float operations of
// CombFilter::process in the same order, and every sum adds its group's
// outputs in filter order, so the result is identical.
void runCombBanksWide (MReverb::CombFilter* const* c, const float* const* in, float* const* out,
                       const float* damp, const float* fb, int n) noexcept
{
    constexpr int groups = 4;
    alignas (16) float o[groups][4][engine::effectChunkSamples];
    alignas (16) float w[groups][4][engine::effectChunkSamples];

    for (int g = 0; g < groups; ++g)
        for (int j = 0; j < 4; ++j)
        {
            const float* b = c[g][j].buffer.get();
            const int first = std::min (n, (int) (c[g][j].size - c[g][j].index));
            std::memcpy (o[g][j], b + c[g][j].index, sizeof (float) * (size_t) first);
            std::memcpy (o[g][j] + first, b, sizeof (float) * (size_t) (n - first));
        }

    __m128 z[groups];
    for (int g = 0; g < groups; ++g)
        z[g] = _mm_setr_ps (c[g][0].last, c[g][1].last, c[g][2].last, c[g][3].last);
    const __m128 one = _mm_set1_ps (1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 r[groups][4];
        __m128 x[groups];
        for (int g = 0; g < groups; ++g)
        {
            r[g][0] = _mm_load_ps (o[g][0] + i);
            r[g][1] = _mm_load_ps (o[g][1] + i);
            r[g][2] = _mm_load_ps (o[g][2] + i);
            r[g][3] = _mm_load_ps (o[g][3] + i);
            _MM_TRANSPOSE4_PS (r[g][0], r[g][1], r[g][2], r[g][3]); // r[g][t]: the group's combs at time i + t
            x[g] = _mm_loadu_ps (in[g] + i);
        }
        const __m128 d = _mm_loadu_ps (damp + i);
        const __m128 keep = _mm_sub_ps (one, d);
        const __m128 f = _mm_loadu_ps (fb + i);

        __m128 wv[groups][4];
#define DRN_COMB_STEP(t, lane)                                                                                  \
        {                                                                                                       \
            const __m128 dt = _mm_shuffle_ps (d, d, lane), kt = _mm_shuffle_ps (keep, keep, lane);             \
            const __m128 ft = _mm_shuffle_ps (f, f, lane);                                                      \
            for (int g = 0; g < groups; ++g)                                                                    \
            {                                                                                                   \
                z[g] = guard4 (_mm_add_ps (_mm_mul_ps (r[g][t], kt), _mm_mul_ps (z[g], dt)));                   \
                wv[g][t] = guard4 (_mm_add_ps (_mm_mul_ps (z[g], ft), _mm_shuffle_ps (x[g], x[g], lane)));      \
            }                                                                                                   \
        }
        DRN_COMB_STEP (0, 0x00)
        DRN_COMB_STEP (1, 0x55)
        DRN_COMB_STEP (2, 0xAA)
        DRN_COMB_STEP (3, 0xFF)
#undef DRN_COMB_STEP

        for (int g = 0; g < groups; ++g)
        {
            _MM_TRANSPOSE4_PS (wv[g][0], wv[g][1], wv[g][2], wv[g][3]); // back to one comb per vector
            _mm_store_ps (w[g][0] + i, wv[g][0]);
            _mm_store_ps (w[g][1] + i, wv[g][1]);
            _mm_store_ps (w[g][2] + i, wv[g][2]);
            _mm_store_ps (w[g][3] + i, wv[g][3]);

            __m128 sum = _mm_loadu_ps (out[g] + i);
            sum = _mm_add_ps (sum, _mm_load_ps (o[g][0] + i));
            sum = _mm_add_ps (sum, _mm_load_ps (o[g][1] + i));
            sum = _mm_add_ps (sum, _mm_load_ps (o[g][2] + i));
            sum = _mm_add_ps (sum, _mm_load_ps (o[g][3] + i));
            _mm_storeu_ps (out[g] + i, sum);
        }
    }

    alignas (16) float last[groups][4];
    for (int g = 0; g < groups; ++g)
        _mm_store_ps (last[g], z[g]);
    for (; i < n; ++i)
    {
        const float d = damp[i], f = fb[i], keep = 1.0f - d;
        for (int g = 0; g < groups; ++g)
        {
            const float x = in[g][i];
            for (int j = 0; j < 4; ++j)
            {
                last[g][j] = MReverb::guard (o[g][j][i] * keep + last[g][j] * d);
                w[g][j][i] = MReverb::guard (last[g][j] * f + x);
            }
            out[g][i] = (((out[g][i] + o[g][0][i]) + o[g][1][i]) + o[g][2][i]) + o[g][3][i];
        }
    }

    for (int g = 0; g < groups; ++g)
        for (int j = 0; j < 4; ++j)
        {
            MReverb::CombFilter& comb = c[g][j];
            float* b = comb.buffer.get();
            const int first = std::min (n, (int) (comb.size - comb.index));
            std::memcpy (b + comb.index, w[g][j], sizeof (float) * (size_t) first);
            std::memcpy (b, w[g][j] + first, sizeof (float) * (size_t) (n - first));
            comb.index += n;
            if (comb.index >= comb.size)
                comb.index -= comb.size;
            comb.last = last[g][j];
        }
}

#if DRN_WIDE_VECTORS
__attribute__ ((target ("avx"), always_inline))
inline __m256 guard8 (__m256 x) noexcept
{
    const __m256 c = _mm256_set1_ps (0.1f);
    return _mm256_sub_ps (_mm256_add_ps (x, c), c);
}

// Transposes four rows of four within each 128-bit half.
__attribute__ ((target ("avx"), always_inline))
inline void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    r0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    r1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    r2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

// Four samples from at of each of a bank's eight combs, transposed: r[t]
// holds the eight combs at time at + t.
__attribute__ ((target ("avx"), always_inline))
inline void loadTransposed (const float* const* src, int at, __m256 (&r)[4]) noexcept
{
    for (int j = 0; j < 4; ++j)
        r[j] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (src[j] + at)), _mm_loadu_ps (src[j + 4] + at), 1);
    transposeHalves (r[0], r[1], r[2], r[3]);
}

// runCombBanksWide with a whole bank of eight combs per 256-bit vector (lane
// j holds comb j): the left bank and the right bank, each with its input and
// its sum, which it writes (from 0, not added to what out holds). Every lane
// does the float operations of CombFilter::process in the same order, and
// each sum adds the bank's outputs to 0 in filter order, so the result is
// identical to the 128-bit and the plain forms. Built into the two forms
// below, for AVX and for AVX-512. With ahead, the next four samples' reads are
// loaded while the current ones' chains run, so that the processor has them at
// hand when the chains get there; that pays where AVX-512's 32 registers hold
// them, not where the 16 of AVX must spill them.
template <bool ahead>
__attribute__ ((target ("avx"), always_inline))
inline void combBanks (MReverb::CombFilter* const* c, const float* const* in, float* const* out,
                       const float* damp, const float* fb, int n) noexcept
{
    constexpr int banks = 2, combs = 8;
    static_assert (engine::reverbNumCombs == combs, "one bank per vector");
    alignas (16) float o[banks][combs][engine::effectChunkSamples];
    alignas (16) float w[banks][combs][engine::effectChunkSamples];

    // 1. Where the chunk's reads of every comb are (no comb is shorter than the
    // chunk): in the comb's own buffer where they do not wrap, and there the
    // writes go straight back too (each position is read before it is
    // written); otherwise gathered into o, the writes collected in w.
    const float* src[banks][combs];
    float* dst[banks][combs];
    for (int b = 0; b < banks; ++b)
        for (int j = 0; j < combs; ++j)
        {
            float* buffer = c[b][j].buffer.get();
            const int first = std::min (n, (int) (c[b][j].size - c[b][j].index));
            if (first == n)
            {
                src[b][j] = dst[b][j] = buffer + c[b][j].index;
                continue;
            }
            std::memcpy (o[b][j], buffer + c[b][j].index, sizeof (float) * (size_t) first);
            std::memcpy (o[b][j] + first, buffer, sizeof (float) * (size_t) (n - first));
            src[b][j] = o[b][j];
            dst[b][j] = w[b][j];
        }

    // 2. The feedback chains, four samples at a time.
    __m256 z[banks];
    for (int b = 0; b < banks; ++b)
        z[b] = _mm256_setr_ps (c[b][0].last, c[b][1].last, c[b][2].last, c[b][3].last,
                               c[b][4].last, c[b][5].last, c[b][6].last, c[b][7].last);
    const __m256 one = _mm256_set1_ps (1.0f);
    // r[b][t]: the bank's eight combs at time i + t.
    __m256 r[banks][4];
    if (ahead && n >= 4)
        for (int b = 0; b < banks; ++b)
            loadTransposed (src[b], 0, r[b]);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        if (! ahead)
            for (int b = 0; b < banks; ++b)
                loadTransposed (src[b], i, r[b]);

        __m256 wv[banks][4];
        for (int t = 0; t < 4; ++t)
        {
            const __m256 d = _mm256_broadcast_ss (damp + i + t);
            const __m256 keep = _mm256_sub_ps (one, d);
            const __m256 f = _mm256_broadcast_ss (fb + i + t);
            for (int b = 0; b < banks; ++b)
            {
                z[b] = guard8 (_mm256_add_ps (_mm256_mul_ps (r[b][t], keep), _mm256_mul_ps (z[b], d)));
                wv[b][t] = guard8 (_mm256_add_ps (_mm256_mul_ps (z[b], f), _mm256_broadcast_ss (in[b] + i + t)));
            }
        }
        // The next reads lie beyond this step's writes.
        if (ahead && i + 8 <= n)
            for (int b = 0; b < banks; ++b)
                loadTransposed (src[b], i + 4, r[b]);

        for (int b = 0; b < banks; ++b)
        {
            // The sum of the reads before the writes may overwrite them.
            __m128 sum = _mm_setzero_ps();
            for (int j = 0; j < combs; ++j)
                sum = _mm_add_ps (sum, _mm_loadu_ps (src[b][j] + i));
            _mm_storeu_ps (out[b] + i, sum);
            transposeHalves (wv[b][0], wv[b][1], wv[b][2], wv[b][3]); // back to one comb per row
            for (int j = 0; j < 4; ++j)
            {
                _mm_storeu_ps (dst[b][j] + i, _mm256_castps256_ps128 (wv[b][j]));
                _mm_storeu_ps (dst[b][j + 4] + i, _mm256_extractf128_ps (wv[b][j], 1));
            }
        }
    }

    float last[banks][combs];
    for (int b = 0; b < banks; ++b)
        _mm256_storeu_ps (last[b], z[b]);
    _mm256_zeroupper();
    for (; i < n; ++i)
    {
        const float d = damp[i], f = fb[i], keep = 1.0f - d;
        for (int b = 0; b < banks; ++b)
        {
            const float x = in[b][i];
            float sum = 0.0f;
            for (int j = 0; j < combs; ++j)
            {
                const float read = src[b][j][i];
                last[b][j] = MReverb::guard (read * keep + last[b][j] * d);
                dst[b][j][i] = MReverb::guard (last[b][j] * f + x);
                sum = sum + read;
            }
            out[b][i] = sum;
        }
    }

    // 3. The collected writes back, and the combs' state.
    for (int b = 0; b < banks; ++b)
        for (int j = 0; j < combs; ++j)
        {
            MReverb::CombFilter& comb = c[b][j];
            float* buffer = comb.buffer.get();
            const int first = std::min (n, (int) (comb.size - comb.index));
            if (dst[b][j] == w[b][j])
            {
                std::memcpy (buffer + comb.index, w[b][j], sizeof (float) * (size_t) first);
                std::memcpy (buffer, w[b][j] + first, sizeof (float) * (size_t) (n - first));
            }
            comb.index += n;
            if (comb.index >= comb.size)
                comb.index -= comb.size;
            comb.last = last[b][j];
        }
}

__attribute__ ((target ("avx")))
void runCombBanksAvx (MReverb::CombFilter* const* c, const float* const* in, float* const* out,
                      const float* damp, const float* fb, int n) noexcept
{
    combBanks<false> (c, in, out, damp, fb, n);
}

__attribute__ ((target ("avx512f,avx512vl")))
void runCombBanksAvx512 (MReverb::CombFilter* const* c, const float* const* in, float* const* out,
                         const float* damp, const float* fb, int n) noexcept
{
    combBanks<true> (c, in, out, damp, fb, n);
}

// Whether the processor has the 256-bit forms of the AVX-512 instructions
// (asked once when the library loads).
const bool vectorLengths = (__builtin_cpu_init(), __builtin_cpu_supports ("avx512vl") != 0);
#endif
#endif

// Four combs over a chunk, the wide form where every comb is long enough.
void runCombGroup (MReverb::CombFilter* c, const float* in, float* out, const float* damp, const float* fb, int n) noexcept
{
#if DRN_SSE2
    if (c[0].size >= n && c[1].size >= n && c[2].size >= n && c[3].size >= n)
    {
        runCombsWide (c, in, out, damp, fb, n);
        return;
    }
#endif
    runCombs (c, in, out, damp, fb, n);
}

#if DRN_WIDE_VECTORS
// One piece of runAllPass (below), sixteen samples at a time, the last ones
// under a mask. Every lane does the float operations of AllPassFilter::process
// in the same order.
__attribute__ ((target ("avx512f")))
void allPassPieceAvx512 (float* b, float* x, int piece) noexcept
{
    const __m512 half = _mm512_set1_ps (0.5f), c = _mm512_set1_ps (0.1f);
    for (int k = 0; k < piece; k += 16)
    {
        const __mmask16 todo = piece - k >= 16 ? (__mmask16) 0xffff : (__mmask16) ((1u << (piece - k)) - 1u);
        const __m512 bv = _mm512_maskz_loadu_ps (todo, b + k), xv = _mm512_maskz_loadu_ps (todo, x + k);
        const __m512 sum = _mm512_add_ps (_mm512_mul_ps (bv, half), xv);
        _mm512_mask_storeu_ps (b + k, todo, _mm512_sub_ps (_mm512_add_ps (sum, c), c));
        _mm512_mask_storeu_ps (x + k, todo, _mm512_sub_ps (bv, xv));
    }
}
#endif

// One all-pass filter over n samples in place. The chunk is cut where the
// position wraps; within a piece every position is read and written once, in
// time order, so neighbouring samples can be handled at once (sixteen where
// the processor has AVX-512, else four).
void runAllPass (MReverb::AllPassFilter& a, float* io, int n) noexcept
{
#if DRN_WIDE_VECTORS
    const bool wide = widevectors::enabled512();
#endif
    float* const buffer = a.buffer.get();
    const std::int32_t size = a.size;
    std::int32_t index = a.index;
    int i = 0;
    while (i < n)
    {
        const int piece = (int) std::min<std::int32_t> (n - i, size - index);
        float* b = buffer + index;
        float* x = io + i;
        int k = 0;
#if DRN_WIDE_VECTORS
        if (wide)
        {
            allPassPieceAvx512 (b, x, piece);
            k = piece;
        }
#endif
#if DRN_SSE2
        const __m128 half = _mm_set1_ps (0.5f);
        for (; k + 4 <= piece; k += 4)
        {
            const __m128 bv = _mm_loadu_ps (b + k), xv = _mm_loadu_ps (x + k);
            _mm_storeu_ps (b + k, guard4 (_mm_add_ps (_mm_mul_ps (bv, half), xv)));
            _mm_storeu_ps (x + k, _mm_sub_ps (bv, xv));
        }
#endif
        for (; k < piece; ++k)
        {
            const float bufferedValue = b[k];
            b[k] = MReverb::guard (bufferedValue * 0.5f + x[k]);
            x[k] = bufferedValue - x[k];
        }
        i += piece;
        index += piece;
        if (index >= size)
            index = 0;
    }
    a.index = index;
}

// The wet signals and the dry one mixed into l and r in the order of the
// sample-by-sample form; the gains of sample i at dry[i * step] and so on
// (step 0: the same gains for every sample).
template <int step>
void mixWetAndDry (float* l, float* r, const float* outL, const float* outR, const float* dry, const float* wet1,
                   const float* wet2, int n) noexcept
{
    int i = 0;
#if DRN_SSE2
    const auto gains = [] (const float* g, int at) { return step == 0 ? _mm_set1_ps (*g) : _mm_loadu_ps (g + at); };
    for (; i + 4 <= n; i += 4)
    {
        const __m128 oL = _mm_loadu_ps (outL + i), oR = _mm_loadu_ps (outR + i);
        const __m128 d = gains (dry, i), w1 = gains (wet1, i), w2 = gains (wet2, i);
        _mm_storeu_ps (l + i, _mm_add_ps (_mm_add_ps (_mm_mul_ps (oL, w1), _mm_mul_ps (oR, w2)), _mm_mul_ps (_mm_loadu_ps (l + i), d)));
        _mm_storeu_ps (r + i, _mm_add_ps (_mm_add_ps (_mm_mul_ps (oR, w1), _mm_mul_ps (oL, w2)), _mm_mul_ps (_mm_loadu_ps (r + i), d)));
    }
#endif
    for (; i < n; ++i)
    {
        const float d = dry[i * step], w1 = wet1[i * step], w2 = wet2[i * step];
        l[i] = outL[i] * w1 + outR[i] * w2 + l[i] * d;
        r[i] = outR[i] * w1 + outL[i] * w2 + r[i] * d;
    }
}

} // namespace

void MReverb::CombFilter::setSize (int newSize)
{
    if (newSize != size)
    {
        index = 0;
        buffer.reset (new float[(size_t) newSize]);
        size = newSize;
    }
    clear();
}

void MReverb::CombFilter::clear() noexcept
{
    last = 0.0f;
    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + size, 0.0f);
}

void MReverb::AllPassFilter::setSize (int newSize)
{
    if (newSize != size)
    {
        index = 0;
        buffer.reset (new float[(size_t) newSize]);
        size = newSize;
    }
    clear();
}

void MReverb::AllPassFilter::clear() noexcept
{
    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + size, 0.0f);
}

MReverb::MReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void MReverb::setParameters (const Parameters& p) noexcept
{
    // Values that are not finite are ignored: the previous parameters stay.
    if (! (std::isfinite (p.roomSize) && std::isfinite (p.damping) && std::isfinite (p.wetLevel)
           && std::isfinite (p.dryLevel) && std::isfinite (p.width) && std::isfinite (p.freezeMode)))
        return;

    const float wetScale = 3.0f;
    const float dryScale = 2.0f;
    const float wet = p.wetLevel * wetScale;
    dryGainRamp.setTargetValue (p.dryLevel * dryScale);
    wetGain1Ramp.setTargetValue ((wet * 0.5f) * (1.0f + p.width));
    wetGain2Ramp.setTargetValue ((wet * 0.5f) * (1.0f - p.width));

    const bool frozen = p.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = p;

    if (frozen)
    {
        dampingRamp.setTargetValue (0.0f);
        feedbackRamp.setTargetValue (1.0f);
    }
    else
    {
        dampingRamp.setTargetValue (p.damping * 0.4f);
        // The room size is limited to 0..1 here so that the comb feedback
        // stays below 1 and the reverberation always decays.
        const float room = std::min (std::max (p.roomSize, 0.0f), 1.0f);
        feedbackRamp.setTargetValue (room * 0.28f + 0.7f);
    }
}

void MReverb::setSampleRate (double sampleRate)
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return;

    const std::int64_t r = (std::int64_t) sampleRate;

    for (int i = 0; i < engine::reverbNumCombs; ++i)
    {
        comb[0][i].setSize (scaledSize (r, combTunings[i]));
        comb[1][i].setSize (scaledSize (r, combTunings[i] + engine::reverbStereoSpread));
    }

    for (int i = 0; i < engine::reverbNumAllPasses; ++i)
    {
        allPass[0][i].setSize (scaledSize (r, allPassTunings[i]));
        allPass[1][i].setSize (scaledSize (r, allPassTunings[i] + engine::reverbStereoSpread));
    }

    const double rampSeconds = 0.01;
    dampingRamp.reset (sampleRate, rampSeconds);
    feedbackRamp.reset (sampleRate, rampSeconds);
    dryGainRamp.reset (sampleRate, rampSeconds);
    wetGain1Ramp.reset (sampleRate, rampSeconds);
    wetGain2Ramp.reset (sampleRate, rampSeconds);
}

void MReverb::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& c : comb[ch])
            c.clear();
        for (auto& a : allPass[ch])
            a.clear();
    }
}

void MReverb::processStereo (float* left, float* right, std::int32_t numSamples) noexcept
{
    // Each filter runs over a whole chunk before the next one starts; every
    // filter sees the same inputs, damping and feedback per sample as in a
    // sample-by-sample loop, and the comb outputs are summed in the same
    // order, so the result is identical. Per chunk, four passes: 1. the
    // ramps and the input gain, 2. the comb banks, 3. the all-passes in
    // series, 4. the wet and dry mix.
    constexpr int chunk = engine::effectChunkSamples;
    alignas (16) float damp[chunk], fb[chunk], inL[chunk], inR[chunk], outL[chunk], outR[chunk];
    alignas (16) float dry[chunk], wet1[chunk], wet2[chunk];

    for (std::int32_t start = 0; start < numSamples; start += chunk)
    {
        const int n = (int) std::min<std::int32_t> (chunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        // 1. Ramps and input gain.
        dampingRamp.getNextValues (damp, n);
        feedbackRamp.getNextValues (fb, n);
        {
            int i = 0;
#if DRN_SSE2
            const __m128 g = _mm_set1_ps (gain);
            for (; i + 4 <= n; i += 4)
            {
                _mm_store_ps (inL + i, _mm_mul_ps (g, _mm_loadu_ps (l + i)));
                _mm_store_ps (inR + i, _mm_mul_ps (g, _mm_loadu_ps (r + i)));
            }
#endif
            for (; i < n; ++i)
            {
                inL[i] = gain * l[i];
                inR[i] = gain * r[i];
            }
        }

        // 2. Comb banks. All sixteen combs share one pass over the chunk
        // where every comb is long enough, so that their feedback chains
        // overlap in the processor (each bank of eight in one 256-bit vector
        // where the processor has AVX); otherwise four combs of a channel at
        // a time.
        bool together = false, summed = false;
#if DRN_SSE2
        static_assert (engine::reverbNumCombs == 8, "two groups of four per channel");
        together = true;
        for (int ch = 0; ch < 2; ++ch)
            for (const auto& c : comb[ch])
                together = together && c.size >= n;
#if DRN_WIDE_VECTORS
        if (together && widevectors::enabled())
        {
            CombFilter* const banks[] = { &comb[0][0], &comb[1][0] };
            const float* const inputs[] = { inL, inR };
            float* const sums[] = { outL, outR };
            if (widevectors::enabled512() && vectorLengths)
                runCombBanksAvx512 (banks, inputs, sums, damp, fb, n);
            else
                runCombBanksAvx (banks, inputs, sums, damp, fb, n);
            summed = true;
        }
#endif
        if (! summed)
        {
            std::fill (outL, outL + n, 0.0f);
            std::fill (outR, outR + n, 0.0f);
        }
        if (together && ! summed)
        {
            CombFilter* const groups[] = { &comb[0][0], &comb[0][4], &comb[1][0], &comb[1][4] };
            const float* const inputs[] = { inL, inL, inR, inR };
            float* const sums[] = { outL, outL, outR, outR };
            runCombBanksWide (groups, inputs, sums, damp, fb, n);
        }
#endif
        if (! together)
        {
            for (int j = 0; j < engine::reverbNumCombs; j += 4)
            {
                runCombGroup (&comb[0][j], inL, outL, damp, fb, n);
                runCombGroup (&comb[1][j], inR, outR, damp, fb, n);
            }
        }

        // 3. All-passes in series.
        for (int j = 0; j < engine::reverbNumAllPasses; ++j)
        {
            runAllPass (allPass[0][j], outL, n);
            runAllPass (allPass[1][j], outR, n);
        }

        // 4. Wet and dry mix, with the gains as constants while they rest.
        if (dryGainRamp.isSmoothing() || wetGain1Ramp.isSmoothing() || wetGain2Ramp.isSmoothing())
        {
            dryGainRamp.getNextValues (dry, n);
            wetGain1Ramp.getNextValues (wet1, n);
            wetGain2Ramp.getNextValues (wet2, n);
            mixWetAndDry<1> (l, r, outL, outR, dry, wet1, wet2, n);
        }
        else
        {
            const float d = dryGainRamp.getTargetValue();
            const float w1 = wetGain1Ramp.getTargetValue(), w2 = wetGain2Ramp.getTargetValue();
            mixWetAndDry<0> (l, r, outL, outR, &d, &w1, &w2, n);
        }
    }
}

void MReverb::processMono (float* samples, std::int32_t numSamples) noexcept
{
    for (std::int32_t i = 0; i < numSamples; ++i)
    {
        const float input = samples[i] * gain;
        const float damp = dampingRamp.getNextValue();
        const float feedbackLevel = feedbackRamp.getNextValue();

        float output = 0.0f;
        for (int j = 0; j < engine::reverbNumCombs; ++j)
            output += comb[0][j].process (input, damp, feedbackLevel);

        for (int j = 0; j < engine::reverbNumAllPasses; ++j)
            output = allPass[0][j].process (output);

        const float dry = dryGainRamp.getNextValue();
        const float wet1 = wetGain1Ramp.getNextValue();
        samples[i] = output * wet1 + samples[i] * dry;
    }
}
