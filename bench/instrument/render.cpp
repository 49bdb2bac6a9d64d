// Block render of the instrument: 512 frames at 48 kHz into 32 channels with
// 32 and 128 sounding voices (high-quality interpolation, filter on), and with
// no voice sounding. The counter "realtime" is the share of one core that the
// render takes in real time (1.0 = the whole core).
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "MemorySound.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int channelCount = 32;
constexpr double rate = 48000.0;

struct Rig
{
    explicit Rig (int voiceCount)
    {
        instrument.settings.streaming = 0;
        instrument.settings.sample16Bit = 1;
        instrument.settings.voiceCount = voiceCount < 1 ? 1 : voiceCount;
        instrument.settings.interpolation = 2;
        instrument.settings.filterType = 1;
        instrument.settings.filterCutoff = 0.5f;
        instrument.settings.lfoDepth = 0.0f;
        instrument.createVoices();
        instrument.setSampleRate ((float) rate);
        instrument.updateParameters();

        // A long looping stereo sound over every key.
        const int frames = 200000;
        std::vector<std::int16_t> samples ((size_t) frames * 2);
        for (int i = 0; i < frames; ++i)
        {
            samples[(size_t) i * 2] = (std::int16_t) std::lrint (8000.0 * std::sin (i * 0.031));
            samples[(size_t) i * 2 + 1] = (std::int16_t) std::lrint (8000.0 * std::sin (i * 0.017));
        }
        auto* region = new MRegion (&instrument, std::make_unique<testsupport::MemorySound> (std::move (samples), 2, 44100));
        region->settings.rootKey = 60;
        region->settings.keyLow = 0;
        region->settings.keyHigh = 127;
        region->settings.velocityLow = 0;
        region->settings.velocityHigh = 127;
        region->settings.loopMode = 2;
        region->settings.loopStart = 1000;
        region->settings.loopEnd = (std::uint64_t) frames - 1000;
        region->settings.release = 100.0f;
        instrument.getGroup (0)->addRegion (region);

        for (auto& c : buffers)
            c.assign (blockSize, 0.0f);
        for (int c = 0; c < channelCount; ++c)
            pointers[c] = buffers[c].data();

        for (int v = 0; v < voiceCount; ++v)
            instrument.queueMidiEvent (0x90, 0, (std::uint8_t) (30 + v % 64), 100, 0);
        render();
    }

    void render() { instrument.renderInstrument (pointers, channelCount, blockSize); }

    int sounding() const
    {
        int n = 0;
        for (auto* v : instrument.voiceArray)
            n += v->isPlaying() ? 1 : 0;
        return n;
    }

    MInstrument instrument;
    std::vector<float> buffers[channelCount];
    float* pointers[channelCount];
};

void renderBlocks (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    Rig rig (voiceCount);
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
