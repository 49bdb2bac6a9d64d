// The 128-bit (SSE2) forms of the voices' block reads: the interpolation
// kernels of dsp/Interpolation.h over a block of prepared frames, fractions
// and envelopes, times each channel's gain, so that every sample equals the
// scalar read bit for bit:
//     out = (float) ((double) (read (x, y0..y3) x envelope) x gain)
// Settled gains are single-precision values: the double product of two floats
// is exact, so rounding it to float gives the float product, and those gains
// are applied in single precision. Otherwise `gains` holds a (left, right)
// pair of doubles per sample.
//
// Each takes groups of samples from i on while a whole group fits below n;
// a group with a read that lacks its four neighbours in memory (frame b with
// b - 1, unsigned, not below plainSpan) goes sample by sample to `scalar`
// (called with the sample's index), and the loop goes on after it. Each
// returns the first sample it did not do, for the scalar loop to finish.
// Header templates, so that the caller's scalar read is inlined into them.
#pragma once

#include "dsp/Interpolation.h"
#include "dsp/Simd.h"

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define DRN_BLOCK_READ inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
#define DRN_BLOCK_READ __forceinline
#else
#define DRN_BLOCK_READ inline
#endif

namespace blockreads
{
#if DRN_SSE2
// Stereo (memory holds interleaved frames), two samples at a time, lanes
// (left a, right a, left b, right b).
template <typename Sample, int mode, bool settled, typename Scalar>
DRN_BLOCK_READ int stereoPairs (const Sample* memory, const std::int64_t* frames,
                                                        const float* fractions, const float* envelopes,
                                                        const double* gains, std::uint64_t plainSpan, float gL,
                                                        float gR, float* __restrict left, float* __restrict right,
                                                        int i, int n, Scalar&& scalar) noexcept
{
    using namespace interpolation;
    const __m128 settledGains = _mm_set_ps (gR, gL, gR, gL);
    for (; i + 1 < n; i += 2)
    {
        const std::int64_t ba = frames[i], bb = frames[i + 1];
        if (! (((std::uint64_t) ba - 1u < plainSpan) & ((std::uint64_t) bb - 1u < plainSpan)))
        {
            scalar (i);
            scalar (i + 1);
            continue;
        }
        const __m128 y = readStereoPair<Sample, mode> (memory + (ba - 1) * 2, memory + (bb - 1) * 2, fractions + i);
        const __m128 v = _mm_mul_ps (y, loadPairSpread (envelopes + i));

        __m128 out;
        if constexpr (settled)
        {
            (void) gains;
            const __m128 o = _mm_mul_ps (v, settledGains);
            out = _mm_shuffle_ps (o, o, _MM_SHUFFLE (3, 1, 2, 0));   // left a, left b, right a, right b
        }
        else
        {
            const __m128d ga = _mm_loadu_pd (gains + 2 * i), gb = _mm_loadu_pd (gains + 2 * i + 2);
            const __m128 oa = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v), ga));
            const __m128 ob = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v, v)), gb));
            out = _mm_unpacklo_ps (oa, ob);   // left a, left b, right a, right b
        }
        _mm_storel_pi (reinterpret_cast<__m64*> (left + i), out);
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + i), out);
    }
    return i;
}

// Mono, four samples at a time, one lane each; both channels carry the one
// interpolated value, each with its own gain.
template <typename Sample, int mode, bool settled, typename Scalar>
DRN_BLOCK_READ int monoQuads (const Sample* memory, const std::int64_t* frames,
                                                      const float* fractions, const float* envelopes,
                                                      const double* gains, std::uint64_t plainSpan, float gL, float gR,
                                                      float* __restrict left, float* __restrict right, int i, int n,
                                                      Scalar&& scalar) noexcept
{
    using namespace interpolation;
    const __m128 settledLeft = _mm_set1_ps (gL), settledRight = _mm_set1_ps (gR);
    for (; i + 3 < n; i += 4)
    {
        const std::int64_t ba = frames[i], bb = frames[i + 1], bc = frames[i + 2], bd = frames[i + 3];
        if (! (((std::uint64_t) ba - 1u < plainSpan) & ((std::uint64_t) bb - 1u < plainSpan)
               & ((std::uint64_t) bc - 1u < plainSpan) & ((std::uint64_t) bd - 1u < plainSpan)))
        {
            for (int j = 0; j < 4; ++j)
                scalar (i + j);
            continue;
        }
        const __m128 y = readMonoQuad<Sample, mode> (memory + (ba - 1), memory + (bb - 1), memory + (bc - 1),
                                                     memory + (bd - 1), fractions + i);
        const __m128 v = _mm_mul_ps (y, _mm_loadu_ps (envelopes + i));

        if constexpr (settled)
        {
            (void) gains;
            _mm_storeu_ps (left + i, _mm_mul_ps (v, settledLeft));
            _mm_storeu_ps (right + i, _mm_mul_ps (v, settledRight));
        }
        else
        {
            // gains holds (left, right) per sample: each sample's value in
            // both halves times its pair of gains.
            const __m128 v01 = _mm_unpacklo_ps (v, v), v23 = _mm_unpackhi_ps (v, v);   // a a b b, c c d d
            const __m128 oa = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v01), _mm_loadu_pd (gains + 2 * i)));
            const __m128 ob = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v01, v01)), _mm_loadu_pd (gains + 2 * i + 2)));
            const __m128 oc = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (v23), _mm_loadu_pd (gains + 2 * i + 4)));
            const __m128 od = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (v23, v23)), _mm_loadu_pd (gains + 2 * i + 6)));
            const __m128 ab = _mm_unpacklo_ps (oa, ob), cd = _mm_unpacklo_ps (oc, od);   // la lb ra rb, lc ld rc rd
            _mm_storeu_ps (left + i, _mm_movelh_ps (ab, cd));
            _mm_storeu_ps (right + i, _mm_movehl_ps (cd, ab));
        }
    }
    return i;
}
#endif
} // namespace blockreads
