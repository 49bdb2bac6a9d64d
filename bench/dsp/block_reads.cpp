// Cost of the 128-bit block reads per output sample (four mono reads or two
// stereo reads at a time), at settled gains and at per-sample gains, over a
// block read at a non-integer pitch ratio, 16-bit data, mode 2. Frames,
// fractions, envelopes and gains are prepared beforehand, as the block render
// prepares them; every read has its neighbours in memory.
#include "dsp/BlockReads.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr int sourceFrames = 4096;
constexpr int outFrames = 2048;

struct Rig
{
    explicit Rig (int channels)
        : source ((size_t) ((sourceFrames + 4) * channels)), frames ((size_t) outFrames), fractions ((size_t) outFrames),
          envelopes ((size_t) outFrames, 0.7f), gains ((size_t) (2 * outFrames)), left ((size_t) outFrames),
          right ((size_t) outFrames)
    {
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = (std::int16_t) std::lrint (std::sin ((float) i * 0.01f) * 30000.0f);
        double position = 1.0;
        for (int i = 0; i < outFrames; ++i)
        {
            frames[(size_t) i] = (std::int64_t) position;
            fractions[(size_t) i] = (float) (position - (double) frames[(size_t) i]);
            position += 1.4983;
            gains[(size_t) (2 * i)] = 0.8 - 1.0e-5 * i;
            gains[(size_t) (2 * i + 1)] = 0.6 + 1.0e-5 * i;
        }
    }

    std::vector<std::int16_t> source;
    std::vector<std::int64_t> frames;
    std::vector<float> fractions, envelopes;
    std::vector<double> gains;
    std::vector<float> left, right;
};

constexpr float gL = 0.8f, gR = 0.6f;

template <int channels, bool settled>
int block (Rig& rig)
{
#if DRN_SSE2
    auto scalar = [] (int) {};
    if constexpr (channels == 1)
        return blockreads::monoQuads<std::int16_t, 2, settled> (rig.source.data(), rig.frames.data(), rig.fractions.data(),
                                                                rig.envelopes.data(), rig.gains.data(), sourceFrames, gL, gR,
                                                                rig.left.data(), rig.right.data(), 0, outFrames, scalar);
    else
        return blockreads::stereoPairs<std::int16_t, 2, settled> (rig.source.data(), rig.frames.data(), rig.fractions.data(),
                                                                  rig.envelopes.data(), rig.gains.data(), sourceFrames, gL,
                                                                  gR, rig.left.data(), rig.right.data(), 0, outFrames, scalar);
#else
    (void) rig;
    return 0;
#endif
}

// range(0): 1 mono, 2 stereo; range(1): 1 at settled gains, 0 at per-sample gains.
void blockReads (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const bool settled = state.range (1) != 0;
    if (DRN_SSE2 == 0)
    {
        state.SkipWithError ("no 128-bit form here");
        return;
    }
    Rig rig (channels);
    for (auto _ : state)
    {
        if (channels == 1)
            benchmark::DoNotOptimize (settled ? block<1, true> (rig) : block<1, false> (rig));
        else
            benchmark::DoNotOptimize (settled ? block<2, true> (rig) : block<2, false> (rig));
        benchmark::DoNotOptimize (rig.left.data());
        benchmark::DoNotOptimize (rig.right.data());
        benchmark::ClobberMemory();
    }
    state.counters["sample"] = benchmark::Counter ((double) outFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (blockReads)->ArgNames ({ "channels", "settled" })->Args ({ 1, 1 })->Args ({ 1, 0 })->Args ({ 2, 1 })->Args ({ 2, 0 });
