#include "files/SampleConversion.h"

#include <cstring>

// Sample data is little-endian, as is every host this engine targets.
#if defined (__BYTE_ORDER__)
static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");
#endif

namespace
{
// Assembles a little-endian 24-bit sample into the upper 24 bits of a signed
// 32-bit value.
inline std::int32_t load24 (const unsigned char* p) noexcept
{
    const std::uint32_t u = (std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24;
    return (std::int32_t) u;
}

inline std::int16_t load16 (const unsigned char* p) noexcept
{
    std::int16_t v;
    std::memcpy (&v, p, 2);   // little-endian host
    return v;
}

inline std::int32_t load32 (const unsigned char* p) noexcept
{
    std::int32_t v;
    std::memcpy (&v, p, 4);   // little-endian host
    return v;
}

constexpr float kScale8 = 1.0f / 128.0f;
constexpr float kScale16 = 1.0f / 32768.0f;
constexpr float kScale32 = 1.0f / 2147483648.0f;   // also 24-bit, held in the upper bits
} // namespace

bool convertPcmToInt16 (const unsigned char* in, std::int16_t* out, std::size_t samples, int bytesPerSample) noexcept
{
    switch (bytesPerSample)
    {
        case 1:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (std::int16_t) (((int) in[i] - 128) * 256);
            return true;
        case 2:
            std::memcpy (out, in, samples * 2);   // little-endian host
            return true;
        case 3:
            // The 24-bit value v sits in the upper bits as v * 256; dividing by
            // 65536 gives v / 256 truncated toward zero.
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (std::int16_t) (load24 (in + 3 * i) / 65536);
            return true;
        default:
            return false;
    }
}

bool convertPcmToFloat (const unsigned char* in, float* out, std::size_t samples, int bytesPerSample) noexcept
{
    switch (bytesPerSample)
    {
        case 1:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (float) ((int) in[i] - 128) * kScale8;
            return true;
        case 2:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (float) load16 (in + 2 * i) * kScale16;
            return true;
        case 3:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (float) load24 (in + 3 * i) * kScale32;
            return true;
        case 4:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = (float) load32 (in + 4 * i) * kScale32;
            return true;
        default:
            return false;
    }
}
