// Cost of the position walk kernels the voices run, per sample, by form
// (128-bit, 256-bit "wide", AVX-512 on 256-bit registers "narrow", and for the
// placements the AVX2 form, form 3, of the 128-bit form's text): the sums
// of per-sample pitch steps (vibrato, moving bend), the steps and sums of a
// gliding pitch, and the placements at a constant step. Each over one chunk of
// 128 samples at a time; a form the processor lacks is skipped.
#include "dsp/PositionWalks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
using namespace positionwalks;

constexpr int chunk = 128;

enum Form { narrow128, wide, narrow512, avx2 };

// With SSE2 and wide vectors compiled in, the wide, narrow512 and avx2 forms depend on checks made
// on the running processor. Otherwise only the 128-bit form runs, and only where DRN_SSE2 is set.
bool runs (int form)
{
#if DRN_SSE2 && DRN_WIDE_VECTORS
    if (form == wide)
        return widevectors::enabled();
    if (form == narrow512)
        return narrowAvx512();
    if (form == avx2)
        return wideAvx2();
#endif
    return form == narrow128 && DRN_SSE2 != 0;
}

// Counts chunk samples per iteration and inverts the rate, so the counter reads as time per
// sample.
void setPerSample (benchmark::State& state)
{
    state.counters["sample"] = benchmark::Counter ((double) chunk, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0): form.
void stepSums (benchmark::State& state)
{
    const int form = (int) state.range (0);
    if (! runs (form))
    {
        // A form that fails runs() is reported as skipped and times nothing.
        state.SkipWithError ("this form does not run here");
        return;
    }
    float source[chunk], steps[chunk], fractions[chunk];
    // One entry longer than the chunk, the size the kernels are handed.
    double sums[chunk + 1];
    std::int64_t frames[chunk];
    // The per-sample values move between about 0.99 and 1.01 along a slow sine, so no two
    // neighbouring steps are equal.
    for (int i = 0; i < chunk; ++i)
        source[i] = 1.0f + 0.01f * std::sin ((float) i * 0.05f);
    double pos = 1000.0;
    for (auto _ : state)
    {
        StepSums r {};
#if DRN_SSE2 && DRN_WIDE_VECTORS
        // The wide and narrow512 kernels exist only when wide vectors are compiled in; every other
        // case, including builds without them, uses the 128-bit kernel.
        if (form == wide)
            r = sumStepsWide (source, 1.0883f, chunk, pos, sums, frames, fractions, steps);
        else if (form == narrow512)
            r = sumStepsNarrow (source, 1.0883f, chunk, pos, sums, frames, fractions, steps);
        else
#endif
            r = sumSteps128 (source, 1.0883f, chunk, pos, sums, frames, fractions, steps);
        benchmark::DoNotOptimize (r);
        benchmark::DoNotOptimize (sums);
        benchmark::DoNotOptimize (frames);
        benchmark::DoNotOptimize (fractions);
        benchmark::ClobberMemory();
    }
    setPerSample (state);
}

// The step sums where the caller knows their bounds beforehand (128-bit only).
void boundedStepSums (benchmark::State& state)
{
    if (! runs (narrow128))
    {
        state.SkipWithError ("this form does not run here");
        return;
    }
    float source[chunk], fractions[chunk];
    std::int64_t frames[chunk];
    for (int i = 0; i < chunk; ++i)
        source[i] = 1.0f + 0.01f * std::sin ((float) i * 0.05f);
    for (auto _ : state)
    {
        // Reset inside the loop so every pass starts from the same position, whatever the call
        // does to pos.
        double pos = 1000.0;
        // The -24 and 1.1f are the bounds the caller passes beforehand, which the other step-sum
        // kernels do not take.
        const int done = placeStepSums128 (source, 1.0883f, chunk, -24, 1.1f, pos, frames, fractions);
        benchmark::DoNotOptimize (done);
        benchmark::DoNotOptimize (pos);
        benchmark::DoNotOptimize (frames);
        benchmark::DoNotOptimize (fractions);
        benchmark::ClobberMemory();
    }
    setPerSample (state);
}

void glideSums (benchmark::State& state)
{
    const int form = (int) state.range (0);
    if (! runs (form))
    {
        state.SkipWithError ("this form does not run here");
        return;
    }
    double sums[chunk + 1];
    std::int64_t frames[chunk];
    float fractions[chunk];
    for (auto _ : state)
    {
        int done = 0;
#if DRN_SSE2 && DRN_WIDE_VECTORS
        if (form == narrow512)
            done = glideSumsNarrow (1000.0, 1.0883f, 1.02f, true, 1.01f, 0.75f, 1.0f / 8192.0f, chunk, true, sums, frames, fractions);
        else if (form == wide)
            done = glideSumsWide (1000.0, 1.0883f, 1.02f, true, 1.01f, 0.75f, 1.0f / 8192.0f, chunk, true, sums, frames, fractions);
        else
#endif
        {
            // The 128-bit kernel takes its starting sum in sums[0], set here on each pass, while
            // the wide and narrow forms take 1000.0 as an argument.
            sums[0] = 1000.0;
            // The 0 and chunk give the range of samples to fill, the whole chunk.
            done = glideSums128 (1.0883f, 1.02f, true, 1.01f, 0.75f, 1.0f / 8192.0f, 0, chunk, true, sums, frames, fractions);
        }
        benchmark::DoNotOptimize (done);
        benchmark::DoNotOptimize (sums);
        benchmark::DoNotOptimize (frames);
        benchmark::ClobberMemory();
    }
    setPerSample (state);
}

void placeExact (benchmark::State& state)
{
    const int form = (int) state.range (0);
    if (! runs (form))
    {
        state.SkipWithError ("this form does not run here");
        return;
    }
    std::int64_t frames[chunk];
    float fractions[chunk];
    for (auto _ : state)
    {
        int done = 0;
#if DRN_SSE2 && DRN_WIDE_VECTORS
        // Every form gets the same start, step and range of 0 to chunk, so only the kernel differs
        // between the runs.
        if (form == narrow512)
            done = placeExactNarrow<false> (1000.0, 1.0883331298828125, 0, chunk, frames, fractions);
        else if (form == avx2)
            done = placeExactAvx2<false> (1000.0, 1.0883331298828125, 0, chunk, frames, fractions);
        else if (form == wide)
            done = placeExactWide<false> (1000.0, 1.0883331298828125, 0, chunk, frames, fractions);
        else
#endif
            done = placeExact128<false> (1000.0, 1.0883331298828125, 0, chunk, frames, fractions);
        benchmark::DoNotOptimize (done);
        benchmark::DoNotOptimize (frames);
        benchmark::DoNotOptimize (fractions);
        benchmark::ClobberMemory();
    }
    setPerSample (state);
}
} // namespace

// stepSums and glideSums register three forms each. Only placeExact also registers the AVX2 form,
// and boundedStepSums takes no argument because it runs the 128-bit form alone.
BENCHMARK (stepSums)->ArgName ("form")->Arg (narrow128)->Arg (wide)->Arg (narrow512);
BENCHMARK (boundedStepSums);
BENCHMARK (glideSums)->ArgName ("form")->Arg (narrow128)->Arg (wide)->Arg (narrow512);
BENCHMARK (placeExact)->ArgName ("form")->Arg (narrow128)->Arg (wide)->Arg (narrow512)->Arg (avx2);
