// Block render of the instrument: 512 frames at 48 kHz into 32 channels with
// 32 and 128 sounding voices (high-quality interpolation, filter on), and with
// no voice sounding. The counter "realtime" is the share of one core that the
// render takes in real time (1.0 = the whole core).
#include "support/SustainedVoices.h"

#include <benchmark/benchmark.h>


namespace
{
constexpr int blockSize = 512;
constexpr int channelCount = 32;
constexpr double rate = 48000.0;

benchsupport::SustainedVoicesSetup rigSetup (int voiceCount)
{
    benchsupport::SustainedVoicesSetup setup;
    setup.notes = voiceCount;
    setup.soundFrames = 200000;
    setup.interpolation = 2;
    setup.filterType = 1;
    setup.outputs = channelCount;
    setup.blockSize = blockSize;
    setup.sampleRate = (float) rate;
    return setup;
}

void renderBlocks (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    benchsupport::SustainedVoices rig (rigSetup (voiceCount));
    if (voiceCount > 0 && rig.sounding() != voiceCount)
        state.SkipWithError ("not every voice sounds");

    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    // Seconds of audio rendered per iteration; realtime = CPU time / audio time.
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (renderBlocks)->Arg (0)->Arg (32)->Arg (128)->Unit (benchmark::kMicrosecond);
