// Conversion of little-endian integer PCM (8-bit unsigned, 16/24/32-bit
// signed) into 16-bit integer or float sample memory.
//
//   bytes  int16 output                 float output
//   1      (u - 128) * 256              (u - 128) / 128
//   2      s                            s / 32768
//   3      v / 256 (toward zero)        v / 8388608
//   4      not converted                w / 2147483648
#pragma once

#include <cstddef>
#include <cstdint>

// Converts `samples` samples of `bytesPerSample` bytes each. Returns false (and
// writes nothing) for a sample size that has no conversion into that format.
bool convertPcmToInt16 (const unsigned char* in, std::int16_t* out, std::size_t samples, int bytesPerSample) noexcept;
bool convertPcmToFloat (const unsigned char* in, float* out, std::size_t samples, int bytesPerSample) noexcept;

// True when a sample size can be converted into that format.
inline bool canConvertToInt16 (int bytesPerSample) noexcept { return bytesPerSample >= 1 && bytesPerSample <= 3; }
inline bool canConvertToFloat (int bytesPerSample) noexcept { return bytesPerSample >= 1 && bytesPerSample <= 4; }
