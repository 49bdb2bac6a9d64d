// Exact silence: samples whose bits are all zero (+0.0f). The render skips work
// only where skipping provably leaves every output bit as it would have been, so
// "silent" here never means "quiet enough": -0.0f, denormals and tiny tails count
// as sound.
#pragma once

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
    #include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

namespace silence
{
inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &x, 4);
    return b;
}

inline bool isZero (float x) noexcept { return bitsOf (x) == 0; }

#if DRN_WIDE_VECTORS
// The 256-bit form of isSilent's main loop: whether samples[0, count) are all +0,
// count a multiple of 32.
__attribute__ ((target ("avx"))) inline bool isSilentWide (const float* samples, std::int64_t count) noexcept
{
    for (std::int64_t i = 0; i < count; i += 256)
    {
        const std::int64_t end = i + 256 < count ? i + 256 : count;
        __m256 any = _mm256_setzero_ps();
        for (std::int64_t j = i; j < end; j += 32)
            any = _mm256_or_ps (any, _mm256_or_ps (_mm256_or_ps (_mm256_loadu_ps (samples + j), _mm256_loadu_ps (samples + j + 8)),
                                                   _mm256_or_ps (_mm256_loadu_ps (samples + j + 16), _mm256_loadu_ps (samples + j + 24))));
        const __m256i bits = _mm256_castps_si256 (any);
        if (! _mm256_testz_si256 (bits, bits))
            return false;
    }
    return true;
}
#endif

// True when every one of count samples is +0.0f.
inline bool isSilent (const float* samples, std::int64_t count) noexcept
{
    if (count <= 0)
        return true;
    if ((bitsOf (samples[0]) | bitsOf (samples[count - 1])) != 0)
        return false;   // sound at either end: no need to read the rest
    std::int64_t i = 0;
#if DRN_WIDE_VECTORS
    if (count >= 32 && widevectors::enabled())
    {
        i = count & ~(std::int64_t) 31;
        if (! isSilentWide (samples, i))
            return false;
    }
#endif
#if DRN_SSE2
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16)
    {
        const auto* p = reinterpret_cast<const __m128i*> (samples + i);
        any = _mm_or_si128 (any, _mm_or_si128 (_mm_or_si128 (_mm_loadu_si128 (p), _mm_loadu_si128 (p + 1)),
                                               _mm_or_si128 (_mm_loadu_si128 (p + 2), _mm_loadu_si128 (p + 3))));
        if (((i + 16) & 1023) == 0 && _mm_movemask_epi8 (_mm_cmpeq_epi32 (any, _mm_setzero_si128())) != 0xFFFF)
            return false;   // long buffers: stop at the first sound
    }
    if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (any, _mm_setzero_si128())) != 0xFFFF)
        return false;
#endif
    std::uint32_t bits = 0;
    for (; i < count; ++i)
        bits |= bitsOf (samples[i]);
    return bits == 0;
}

// The write position of a ring that writes at w, steps on and wraps to 0 when it
// reaches length, after count writes (the delay lines' rule, also for a position
// left beyond a shortened line).
inline std::int32_t advanceRing (std::int32_t w, std::int32_t length, std::int64_t count) noexcept
{
    if (count <= 0)
        return w;
    if (length <= 0)
        return 0;
    if (w >= length || w < 0)
    {
        w = 0;      // the first write lands beyond the end; its step wraps to 0
        --count;
    }
    return (std::int32_t) (((std::int64_t) w + count) % length);
}
} // namespace silence
