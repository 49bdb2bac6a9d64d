// Vector kernels of the voices' position walks: the frames and fractions of
// read positions at a constant pitch step, the steps and position sums of a
// gliding pitch, and the sums of per-sample pitch steps. Each computes, lane
// for lane, what the one-by-one walk computes, where the caller has shown the
// sums to be exact (then their order does not matter). Forms for 128-bit
// registers (SSE2), 256-bit ones (AVX: "Wide") and the AVX-512 instructions on
// 256-bit registers ("Narrow"), and for the constant-step placement an AVX2
// form written with the 128-bit one as one text; each returns the first
// sample it did not do, for a narrower form or the scalar walk to go on from.
#pragma once

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#include <cstdint>

namespace positionwalks
{
// True where the AVX-512 forms run: the processor has the instructions and
// the 512-bit forms are allowed (widevectors::allow512).
bool narrowAvx512() noexcept;

// True where the AVX2 forms run: the processor has AVX2 and the 256-bit forms
// are allowed (widevectors::allow).
bool wideAvx2() noexcept;

// What the step sums saw: the least and most step, whether every step was
// above 1e-30 (a NaN is not), and how many samples they did.
struct StepSums
{
    float least, most;
    bool inside;
    int done;
};

// The steps source[i] x scale (into steps), their running sums from pos
// (sums[i + 1] = pos + the steps up to i, each group of four summed within
// itself first) and the frames and fractions of the read positions (sums[i])
// by the 32-bit conversion, four samples at a time, while four more are among
// the first k. Right only where every sum is exact and the positions are
// below 2^31: the caller checks that from what it returns. Without SSE2 it
// does nothing.
StepSums sumSteps128 (const float* source, float scale, int k, double pos, double* sums, std::int64_t* frames,
                      float* fractions, float* steps) noexcept;

// sumSteps128 where the caller has shown beforehand (from bounds of the
// steps) that pos and every step are whole multiples of 2^quantum, with every
// read position below 4e15 of them: the frames and fractions of the read
// positions from pos on, four samples at a time while four more are among the
// first k, with the sums in whole quanta. Returns the first sample not done,
// with pos then its position. Does nothing where the quantum is outside
// [-31, 0], where the steps' bound `most` reaches 2^29 quanta, or without SSE2.
int placeStepSums128 (const float* source, float scale, int k, int quantum, float most, double& pos, std::int64_t* frames,
                      float* fractions) noexcept;

// The glide walk's pitch steps and position sums four samples at a time,
// from sample i (sums[i] being the position before it) while four more are
// among the first k: lane j of the group from i takes the step after glide
// ratio start + (i + j + 1) x increment, times bend (and the LFO factor where
// `lfo`), times base, the steps are summed within the group and added to the
// position before it (sums[i + 1] on). Where `convert`, also the frames and
// fractions of the read positions by the 32-bit conversion (below 2^31).
// Returns the first sample not done; without SSE2 it does nothing.
int glideSums128 (float base, float bend, bool lfo, float lfoFactor, float start, float increment, int i, int k, bool convert,
                  double* sums, std::int64_t* frames, float* fractions) noexcept;

// The frames and fractions of samples i up to sure at a constant step, two
// at a time, `first` being sample i's position: within `sure` every position
// is first + k x step exactly, and below 2^31. Where `rebased`, the frames are
// given less `base` (at most the first frame). Returns the first sample not
// done; without SSE2 it does nothing. The floors come by rounding (one text
// for every lane width, dsp/PlacementByRounding.inl) where the positions'
// quanta allow, else by conversions.
template <bool rebased>
int placeExact128 (double first, double step, int i, int sure, std::int64_t* frames, float* fractions,
                   std::int64_t base = 0) noexcept;

// placeExact128 from sample 0 by the quickest form that runs here (AVX-512,
// then AVX2 where the quanta allow rounding, then AVX, then 128-bit), each
// narrower form going on from where the one before stopped. Returns the first
// sample not done; without SSE2 it does nothing.
template <bool rebased>
int placeExactBest (double first, double step, int sure, std::int64_t* frames, float* fractions, std::int64_t base = 0) noexcept;

// The frames and fractions of the positions from i up to `to`, two at a time,
// by the 32-bit conversion: every position is to be in [0, 2^31). Returns the
// first not done; without SSE2 it does nothing.
int convertPositions128 (const double* positions, int i, int to, std::int64_t* frames, float* fractions) noexcept;

#if DRN_SSE2 && DRN_WIDE_VECTORS
// The instruction sets of the Wide and Narrow forms, on their declarations
// and definitions alike.
#define DRN_POSITION_WIDE __attribute__ ((target ("avx")))
#define DRN_POSITION_NARROW __attribute__ ((target ("avx2,avx512f,avx512dq,avx512vl")))
#define DRN_POSITION_AVX2 __attribute__ ((target ("avx2")))

// placeExact128 four at a time with AVX2, by rounding only (the same text):
// where the quanta are too fine for it, it does nothing.
template <bool rebased>
DRN_POSITION_AVX2 int placeExactAvx2 (double first, double step, int i, int sure, std::int64_t* frames, float* fractions,
                                      std::int64_t base = 0) noexcept;

DRN_POSITION_WIDE StepSums sumStepsWide (const float* source, float scale, int k, double pos, double* sums, std::int64_t* frames,
                       float* fractions, float* steps) noexcept;
DRN_POSITION_NARROW StepSums sumStepsNarrow (const float* source, float scale, int k, double pos, double* sums, std::int64_t* frames,
                         float* fractions, float* steps) noexcept;

// The glide walk's pitch steps and position sums four samples at a time:
// lane j of the group from i takes the step after glide ratio
// start + (i + j + 1) x increment (times bend, and the LFO factor where
// `lfo`, times base), the steps are summed within the group and added to the
// position before it (sums[i + 1]). Where `convert`, also the frames and
// fractions of the read positions by the 32-bit conversion.
DRN_POSITION_NARROW int glideSumsNarrow (double pos, float base, float bend, bool lfo, float lfoFactor, float start, float increment, int k,
                     bool convert, double* sums, std::int64_t* frames, float* fractions) noexcept;
DRN_POSITION_WIDE int glideSumsWide (double pos, float base, float bend, bool lfo, float lfoFactor, float start, float increment, int k,
                   bool convert, double* sums, std::int64_t* frames, float* fractions) noexcept;

// The frames and fractions of samples i up to sure at a constant step, four
// at a time, `first` being sample i's position: within `sure` every position
// is first + k x step exactly (below 2^31 for the Wide form). Where
// `rebased`, the frames are given less `base`.
template <bool rebased>
DRN_POSITION_NARROW int placeExactNarrow (double first, double step, int i, int sure, std::int64_t* frames, float* fractions,
                      std::int64_t base = 0) noexcept;
template <bool rebased>
DRN_POSITION_WIDE int placeExactWide (double first, double step, int i, int sure, std::int64_t* frames, float* fractions,
                    std::int64_t base = 0) noexcept;
#endif
} // namespace positionwalks
