// How many voices the shared streaming thread keeps fed: every voice streams
// its own 16-bit stereo WAVE file (from the page cache) at 48 kHz, rendered in
// blocks of 64 frames at real-time pace with the default buffer length. All
// voices start together, the hardest case: every voice asks for both of its
// buffers at once. Counters: underruns (buffers not refilled in time), the
// stream buffer memory of one voice, and the share of real time the render took.
//
// And the cost of one streaming voice per stereo voice-sample (block render,
// per-sample render) next to an in-memory voice on the same sample data, for
// each interpolation mode, memory kind and a constant or gliding pitch.
#include "voice/EngineStatics.h"
#include "voice/MDSVoice.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "MemorySound.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int outputRate = 48000;
constexpr int blockFrames = 64;
constexpr int fileFrames = 2 * outputRate;   // looped, so each voice streams for as long as it plays
constexpr double secondsPlayed = 4.0;        // the head and several buffer switches

struct Library
{
    testsupport::TempFolder folder;
    std::vector<std::string> files;

    const std::string& file (int index)
    {
        while ((int) files.size() <= index)
        {
            testsupport::WavDescription wave;
            wave.channels = 2;
            wave.bits = 16;
            wave.sampleRate = outputRate;
            wave.samples.resize ((size_t) fileFrames * 2);
            std::uint32_t seed = 12345u + (std::uint32_t) files.size();
            for (auto& v : wave.samples)
            {
                seed = seed * 1664525u + 1013904223u;
                v = (std::int32_t) ((seed >> 16) & 0x3fff) - 8192;
            }
            wave.writeSampler = true;
            wave.rootKey = 60;
            wave.loops.push_back ({ 1000, fileFrames - 1000 });
            const std::string path = folder.file ("voice" + std::to_string (files.size()) + ".wav");
            testsupport::writeWav (path, wave);
            files.push_back (path);
        }
        return files[(size_t) index];
    }
};

Library& library()
{
    static Library lib;
    return lib;
}

void BM_StreamingVoices (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    for (int i = 0; i < voiceCount; ++i)
        library().file (i);

    double underruns = 0.0, renderShare = 0.0, memoryPerVoice = 0.0;
    for (auto _ : state)
    {
        MInstrument instrument;
        auto& s = instrument.settings;
        s.streaming = 1;
        s.sample16Bit = 1;
        s.voiceCount = voiceCount;   // streamFrames keeps its default
        instrument.createVoices();
        instrument.setSampleRate ((float) outputRate);
        MGroup* group = instrument.getGroup (0);
        for (int i = 0; i < voiceCount; ++i)
        {
            auto* region = new MRegion (&instrument, library().file (i), nullptr, 0);
            region->settings.rootKey = 60;
            group->addRegion (region);
        }
        memoryPerVoice = (double) dynamic_cast<MDSVoice*> (instrument.getVoice (0))->getStreamMemoryBytes();

        for (int i = 0; i < voiceCount; ++i)
            instrument.getVoice (i)->start (group->regions[(size_t) i], 60, 127, 0);

        std::vector<float> left (blockFrames), right (blockFrames);
        const int blocks = (int) (secondsPlayed * outputRate / blockFrames);
        const auto blockTime = std::chrono::nanoseconds (1000000000LL * blockFrames / outputRate);
        const auto began = std::chrono::steady_clock::now();
        std::chrono::nanoseconds busy { 0 };

        for (int b = 0; b < blocks; ++b)
        {
            const auto blockStart = std::chrono::steady_clock::now();
            for (int v = 0; v < voiceCount; ++v)
                instrument.getVoice (v)->renderBlock (left.data(), right.data(), blockFrames);
            busy += std::chrono::steady_clock::now() - blockStart;
            std::this_thread::sleep_until (began + blockTime * (b + 1));
        }

        underruns = (double) instrument.getStreamUnderrunCount();
        renderShare = (double) busy.count() / (double) (blockTime * blocks).count();
        int stillPlaying = 0;
        for (int v = 0; v < voiceCount; ++v)
            stillPlaying += instrument.getVoice (v)->isPlaying() ? 1 : 0;
        state.counters["playing"] = stillPlaying;
    }

    state.counters["underruns"] = underruns;
    state.counters["renderShare"] = renderShare;
    state.counters["streamBytesPerVoice"] = memoryPerVoice;
}
} // namespace

namespace
{
constexpr int voiceBlock = 256;
constexpr int voiceSampleFrames = 1 << 20;

// One voice on a long looping stereo region, streamed or in memory. The
// streamed rig's instrument is suspended: the bench serves the voice itself
// (untimed) whenever it wants a block, as the streaming thread would in time.
struct VoiceRig
{
    VoiceRig (bool streamed, bool sample16, int interpolation, bool glide)
    {
        auto& s = instrument.settings;
        s.streaming = streamed ? 1 : 0;
        s.sample16Bit = sample16 ? 1 : 0;
        s.interpolation = interpolation;
        s.voiceMode = glide ? 1 : 0;
        s.glideTime = glide ? 1.0e7f : 0.0f;   // the pitch moves for the whole run
        s.voiceCount = 1;
        instrument.lastNote = 40;
        instrument.createVoices();
        if (streamed)
        {
            instrument.setSuspended (true);
            instrument.waitForStreamingIdle();
        }

        std::vector<std::int16_t> samples ((size_t) voiceSampleFrames * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (std::int16_t) std::lrint (15000.0 * std::sin ((double) i * 0.0123));
        region = new MRegion (&instrument, std::make_unique<testsupport::MemorySound> (std::move (samples), 2, 44100));
        region->settings.rootKey = 60;
        region->settings.loopMode = 2;
        region->settings.loopStart = 1000;
        region->settings.loopEnd = (std::uint64_t) voiceSampleFrames - 1000;
        region->clampPoints();
        instrument.getGroup (0)->addRegion (region);
        voice = instrument.getVoice (0);
        streaming = dynamic_cast<MDSVoice*> (voice);
    }

    bool needsService() const
    {
        for (int b = 0; b < 2; ++b)
            if (streaming->getWantedBlock (b) != streaming->getReadyBlock (b))
                return true;
        return false;
    }

    void restartIfStopped()
    {
        if (! voice->isPlaying())
            voice->start (region, 67, 100, 0);   // a fifth up: fractional positions
        if (streaming != nullptr && needsService())
            streaming->serviceRequest();
    }

    MInstrument instrument;
    MRegion* region = nullptr;
    MVoice* voice = nullptr;
    MDSVoice* streaming = nullptr;
};

void runOneVoice (benchmark::State& state, bool streamed, bool block)
{
    VoiceRig rig (streamed, state.range (0) != 0, (int) state.range (1), state.range (2) != 0);
    rig.restartIfStopped();
    std::vector<float> left (voiceBlock), right (voiceBlock);
    for (auto _ : state)
    {
        if (! rig.voice->isPlaying() || (rig.streaming != nullptr && rig.needsService()))
        {
            state.PauseTiming();
            rig.restartIfStopped();
            state.ResumeTiming();
        }
        if (block)
            benchmark::DoNotOptimize (rig.voice->renderBlock (left.data(), right.data(), voiceBlock));
        else
            for (int i = 0; i < voiceBlock; ++i)
                rig.voice->render (left[(size_t) i], right[(size_t) i]);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_voice_sample"] = benchmark::Counter ((double) state.iterations() * voiceBlock,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["underruns"] = (double) rig.instrument.getStreamUnderrunCount();
}

// The ratio in one run: a block of the streaming voice and a block of the
// in-memory voice in turn, each timed, so that a busy machine slows both alike.
void BM_StreamingOverInMemory (benchmark::State& state)
{
    const bool sample16 = state.range (0) != 0;
    const int mode = (int) state.range (1);
    const bool glide = state.range (2) != 0;
    VoiceRig streamed (true, sample16, mode, glide), memory (false, sample16, mode, glide);
    streamed.restartIfStopped();
    memory.restartIfStopped();
    std::vector<float> left (voiceBlock), right (voiceBlock);
    using Clock = std::chrono::steady_clock;
    Clock::duration streamedTime {}, memoryTime {};
    for (auto _ : state)
    {
        if (! streamed.voice->isPlaying() || streamed.needsService() || ! memory.voice->isPlaying())
        {
            state.PauseTiming();
            streamed.restartIfStopped();
            memory.restartIfStopped();
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize (streamed.voice->renderBlock (left.data(), right.data(), voiceBlock));
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize (memory.voice->renderBlock (left.data(), right.data(), voiceBlock));
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        streamedTime += t1 - t0;
        memoryTime += t2 - t1;
    }
    const double samples = (double) state.iterations() * voiceBlock;
    const double s = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (streamedTime).count() / samples;
    const double m = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (memoryTime).count() / samples;
    state.counters["streamed_ns"] = s;
    state.counters["in_memory_ns"] = m;
    state.counters["ratio"] = m > 0.0 ? s / m : 0.0;
    state.counters["underruns"] = (double) streamed.instrument.getStreamUnderrunCount();
}

void BM_StreamingVoiceBlock (benchmark::State& state) { runOneVoice (state, true, true); }
void BM_StreamingVoicePerSample (benchmark::State& state) { runOneVoice (state, true, false); }
void BM_InMemoryVoiceBlock (benchmark::State& state) { runOneVoice (state, false, true); }

// Arguments: 16-bit memory (1) or float (0), interpolation mode, gliding pitch.
void voiceArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "int16", "mode", "glide" });
    for (int sample16 : { 1, 0 })
        for (int mode : { 0, 1, 2 })
            for (int glide : { 0, 1 })
                b->Args ({ sample16, mode, glide });
}
} // namespace

BENCHMARK (BM_StreamingOverInMemory)->Apply (voiceArguments);
BENCHMARK (BM_StreamingVoiceBlock)->Apply (voiceArguments);
BENCHMARK (BM_InMemoryVoiceBlock)->Apply (voiceArguments);
BENCHMARK (BM_StreamingVoicePerSample)->Apply (voiceArguments);

BENCHMARK (BM_StreamingVoices)->Arg (64)->Arg (256)->Arg (512)->Arg (1024)
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
