// Cost of the interpolation kernels per output sample, by mode, over a block
// read at a non-integer pitch ratio.
#include "dsp/EngineTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

static void interpolate (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    std::vector<float> source (4096 + 4);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = std::sin ((float) i * 0.01f);
    std::vector<float> out (2048);
    for (auto _ : state)
    {
        double position = 1.0;
        for (float& o : out)
        {
            const auto i = (std::size_t) position;
            const float x = (float) (position - (double) i);
            o = interpolateSample (x, source[i - 1], source[i], source[i + 1], source[i + 2], mode);
            position += 1.4983;
        }
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * (std::int64_t) out.size());
}
BENCHMARK (interpolate)->Arg (0)->Arg (1)->Arg (2);
