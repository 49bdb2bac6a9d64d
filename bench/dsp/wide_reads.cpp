// Cost of the block reads at settled gains, per output sample, by form: the
// 128-bit loops (four mono reads or two stereo reads at a time, as the voice
// runs them where AVX is off) and the 256-bit kernels (eight mono reads or
// four stereo reads at a time), over a block read at a non-integer pitch
// ratio, 16-bit data, mode 2. Frames, fractions and envelopes are prepared
// beforehand, as the block render prepares them.
#include "dsp/Interpolation.h"
#include "dsp/WideReads.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using namespace interpolation;

constexpr int sourceFrames = 4096;
constexpr int outFrames = 2048;

// Holds the 16-bit source and the precomputed positions, plus a constant envelope of 0.7 for every
// output frame. The source keeps four spare frames per channel for the taps from b - 1 to b + 2.
struct Rig
{
    explicit Rig (int channels)
        : source ((size_t) ((sourceFrames + 4) * channels)), frames ((size_t) outFrames), fractions ((size_t) outFrames),
          envelopes ((size_t) outFrames, 0.7f), left ((size_t) outFrames), right ((size_t) outFrames)
    {
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = (std::int16_t) std::lrint (std::sin ((float) i * 0.01f) * 30000.0f);
        // Positions start at 1.0 and step by 1.4983, ending near 3068.02 at the last of 2048
        // frames, so every tap stays inside the source.
        double position = 1.0;
        for (int i = 0; i < outFrames; ++i)
        {
            frames[(size_t) i] = (std::int64_t) position;
            fractions[(size_t) i] = (float) (position - (double) frames[(size_t) i]);
            position += 1.4983;
        }
    }

    std::vector<std::int16_t> source;
    std::vector<std::int64_t> frames;
    std::vector<float> fractions, envelopes;
    std::vector<float> left, right;
};

constexpr float gL = 0.8f, gR = 0.6f;

// The 128-bit loop the wide kernels are measured against: each step reads, scales by the envelope,
// then scales by the left and right gains.
void narrowBlock (Rig& rig, int channels)
{
#if DRN_SSE2
    const std::int16_t* const s = rig.source.data();
    const std::int64_t* const b = rig.frames.data();
    const float* const x = rig.fractions.data();
    const float* const e = rig.envelopes.data();
    float* const l = rig.left.data();
    float* const r = rig.right.data();
    if (channels == 1)
    {
        // Mono reads feed both channels: each quad of outputs is scaled by the envelope once, then
        // stored times gL into l and times gR into r.
        const __m128 gainsLeft = _mm_set1_ps (gL), gainsRight = _mm_set1_ps (gR);
        // Since 2048 is a multiple of four, this loop covers every output frame with no remainder.
        for (int i = 0; i + 3 < outFrames; i += 4)
        {
            const __m128 v = _mm_mul_ps (readMonoQuad<std::int16_t, 2> (s + b[i] - 1, s + b[i + 1] - 1, s + b[i + 2] - 1,
                                                                        s + b[i + 3] - 1, x + i), _mm_loadu_ps (e + i));
            _mm_storeu_ps (l + i, _mm_mul_ps (v, gainsLeft));
            _mm_storeu_ps (r + i, _mm_mul_ps (v, gainsRight));
        }
    }
    else
    {
        // _mm_set_ps lists lanes from high to low, so the lanes run gL, gR, gL, gR from the
        // bottom. This matches the left and right of frames i and i + 1 in the pair.
        const __m128 gains = _mm_set_ps (gR, gL, gR, gL);
        for (int i = 0; i + 1 < outFrames; i += 2)
        {
            const __m128 y = readStereoPair<std::int16_t, 2> (s + (b[i] - 1) * 2, s + (b[i + 1] - 1) * 2, x + i);
            const __m128 o = _mm_mul_ps (_mm_mul_ps (y, loadPairSpread (e + i)), gains);
            // Moves the lefts to the low half and the rights to the high half, so the two 64-bit
            // stores write frames i and i + 1 to l and r.
            const __m128 t = _mm_shuffle_ps (o, o, _MM_SHUFFLE (3, 1, 2, 0));
            _mm_storel_pi (reinterpret_cast<__m64*> (l + i), t);
            _mm_storeh_pi (reinterpret_cast<__m64*> (r + i), t);
        }
    }
#else
    (void) rig;
    (void) channels;
#endif
}

// range(0): 1 mono, 2 stereo; range(1): 1 for the 256-bit kernel.
void settledReads (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const bool wide = state.range (1) != 0;
#if DRN_SSE2 && DRN_WIDE_VECTORS
    // Where wide vectors are compiled in, only the wide form is skipped, and only when the
    // processor lacks it. Otherwise the wide form is always skipped, and both forms are when SSE2
    // is off.
    if (wide && ! widevectors::enabled())
#else
    if (wide || DRN_SSE2 == 0)
#endif
    {
        state.SkipWithError ("this form does not run here");
        return;
    }
    Rig rig (channels);
    // The span handed to the wide kernels is the full source length; the void cast below keeps it
    // used when the wide branch is compiled out.
    const std::uint64_t plainSpan = (std::uint64_t) sourceFrames;
    for (auto _ : state)
    {
#if DRN_SSE2 && DRN_WIDE_VECTORS
        if (wide && channels == 1)
            benchmark::DoNotOptimize (widereads::monoSettledWide<std::int16_t, 2> (
                rig.source.data(), rig.frames.data(), rig.fractions.data(), rig.envelopes.data(), plainSpan, gL, gR,
                rig.left.data(), rig.right.data(), 0, outFrames));
        else if (wide)
            benchmark::DoNotOptimize (widereads::stereoSettledWide<std::int16_t, 2> (
                rig.source.data(), rig.frames.data(), rig.fractions.data(), rig.envelopes.data(), plainSpan, gL, gR,
                rig.left.data(), rig.right.data(), 0, outFrames));
        else
#endif
            narrowBlock (rig, channels);
        (void) plainSpan;
        benchmark::DoNotOptimize (rig.left.data());
        benchmark::DoNotOptimize (rig.right.data());
        benchmark::ClobberMemory();
    }
    // Output frames per iteration over elapsed time, inverted, so the counter reads as time per
    // output sample.
    state.counters["sample"] = benchmark::Counter ((double) outFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

// Mono and stereo, each run first with the 128-bit loop and then with the 256-bit kernel.
BENCHMARK (settledReads)->ArgNames ({ "channels", "wide" })->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 2, 0 })->Args ({ 2, 1 });
