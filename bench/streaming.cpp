// How many voices the shared streaming thread keeps fed: every voice streams
// its own 16-bit stereo WAVE file (from the page cache) at 48 kHz, rendered in
// blocks of 64 frames at real-time pace with the default buffer length. All
// voices start together, the hardest case: every voice asks for both of its
// buffers at once. Counters: underruns (buffers not refilled in time), the
// stream buffer memory of one voice, and the share of real time the render took.
#include "EngineStatics.h"
#include "MDSVoice.h"
#include "MGroup.h"
#include "MInstrument.h"
#include "MRegion.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

BENCHMARK (BM_StreamingVoices)->Arg (64)->Arg (128)->Arg (256)->Arg (384)->Arg (512)
    ->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
