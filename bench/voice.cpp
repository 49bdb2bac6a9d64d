// Cost of one voice per output sample: the block render against the
// sample-by-sample render, for each interpolation mode, 16-bit and float
// stereo sample memory, at a constant and at a gliding pitch.
#include "MGroup.h"
#include "MInstrument.h"
#include "MRegion.h"
#include "MVoice.h"
#include "MemorySound.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Frames rendered per benchmark iteration; the items-processed count and the per-sample counter
// both scale with it.
constexpr int blockSize = 256;
constexpr int sampleFrames = 1 << 20;

// One voice of its own, outside the instrument's voice pool, on one looping in-memory stereo
// region, set up once per benchmark run.
struct Rig
{
    Rig (bool sample16, int interpolation, bool glide)
    {
        instrument.settings.streaming = 0;
        instrument.settings.sample16Bit = sample16 ? 1 : 0;
        instrument.settings.interpolation = interpolation;
        instrument.settings.voiceMode = glide ? 1 : 0;
        // A long glide keeps the pitch moving for the whole run.
        instrument.settings.glideTime = glide ? 1.0e7f : 0.0f;
        // The last note differs from the key 67 the voice starts on, so with glide on the pitch
        // has a distance to travel.
        instrument.lastNote = 40;

        // Interleaved stereo: one sine runs over the interleaved index, so a frame's right sample
        // sits one phase step after its left.
        std::vector<std::int16_t> samples ((size_t) sampleFrames * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (std::int16_t) std::lrint (15000.0 * std::sin ((double) i * 0.0123));
        region = new MRegion (&instrument, std::make_unique<testsupport::MemorySound> (std::move (samples), 2, 44100));
        region->settings.rootKey = 60;
        region->settings.loopMode = 2;
        region->settings.loopStart = 1000;
        // With 2^20 frames the loop spans 1000 to 1047576, so seams come rarely.
        region->settings.loopEnd = (std::uint64_t) sampleFrames - 1000;
        instrument.getGroup (0)->addRegion (region);
        voice = std::make_unique<MVoice> (instrument);
    }

    void restartIfStopped()
    {
        // Run before every timed block; a start that happens there is timed too.
        if (! voice->isPlaying())
            voice->start (region, 67, 100, 0);   // a fifth up: fractional positions
    }

    MInstrument instrument;
    MRegion* region = nullptr;
    std::unique_ptr<MVoice> voice;
};

void runVoice (benchmark::State& state, bool block)
{
    const bool sample16 = state.range (0) != 0;
    const int interpolation = (int) state.range (1);
    const bool glide = state.range (2) != 0;
    Rig rig (sample16, interpolation, glide);
    rig.restartIfStopped();

    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        rig.restartIfStopped();
        if (block)
        {
            // Passing the result to DoNotOptimize keeps the call from being discarded.
            benchmark::DoNotOptimize (rig.voice->renderBlock (left.data(), right.data(), blockSize));
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
                rig.voice->render (left[(size_t) i], right[(size_t) i]);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        // Forces the buffer writes to be treated as observable, so neither render path is elided.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    // The inverted rate gives time per voice sample: 1000 iterations of 256 samples in 25.6 ms
    // give 100 ns each.
    state.counters["ns_per_voice_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceBlock (benchmark::State& state) { runVoice (state, true); }
void BM_VoiceReference (benchmark::State& state) { runVoice (state, false); }

// Arguments: 16-bit memory (1) or float (0), interpolation mode, gliding pitch.
void voiceArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "int16", "mode", "glide" });
    // 2 memory kinds × 3 modes × 2 glide settings make 12 argument sets.
    for (int sample16 : { 1, 0 })
        for (int mode : { 0, 1, 2 })
            for (int glide : { 0, 1 })
                b->Args ({ sample16, mode, glide });
}
} // namespace

// Both benchmarks take the same 12 sets, so block and reference times pair up set by set.
BENCHMARK (BM_VoiceBlock)->Apply (voiceArguments);
BENCHMARK (BM_VoiceReference)->Apply (voiceArguments);
