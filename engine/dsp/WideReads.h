// The 256-bit (AVX) forms of the voices' block reads at settled gains: the
// interpolation kernels of dsp/Interpolation.h eight lanes wide, with the same
// operations in the same order, so that every lane equals the scalar read bit
// for bit. Each takes groups of samples from i on while every read of the
// group has its four neighbours in memory (frame b with 1 <= b and b - 1
// below plainSpan) and returns where it stopped, for the 128-bit loop to go
// on from. Only where widevectors::enabled().
#pragma once

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#include <cstdint>

namespace widereads
{
#if DRN_SSE2 && DRN_WIDE_VECTORS
// Stereo (memory holds interleaved frames), four samples at a time: each
// read's two channels times the envelope, times gL into left and gR into right.
template <typename Sample, int mode>
__attribute__ ((target ("avx"))) int stereoSettledWide (const Sample* memory, const std::int64_t* frames, const float* fractions,
                                                        const float* envelopes, std::uint64_t plainSpan, float gL, float gR,
                                                        float* left, float* right, int i, int n) noexcept;

// Mono, eight samples at a time: each read times the envelope, times gL into
// left and gR into right.
template <typename Sample, int mode>
__attribute__ ((target ("avx"))) int monoSettledWide (const Sample* memory, const std::int64_t* frames, const float* fractions,
                                                      const float* envelopes, std::uint64_t plainSpan, float gL, float gR,
                                                      float* left, float* right, int i, int n) noexcept;
#endif
} // namespace widereads
