// Load time of instrument files: a large embedded 16-bit instrument in memory
// mode against one fread of the same bytes, and an instrument of many small
// regions in streaming mode (time per region).
#include "KwoWriter.h"
#include "MInstrument.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using namespace testsupport;

// About 200 MB of 16-bit stereo sample data in 40 regions.
const std::string& largeEmbeddedFile()
{
    // The folder and path live for the whole run. The path stays empty until the file is written,
    // so every later call returns the same file without building it again.
    static TempFolder folder;
    static std::string path;
    if (path.empty())
    {
        KwoInstrument instrument;
        instrument.embedded = true;
        instrument.settings.storedStreaming = 0;
        instrument.settings.storedSample16Bit = 1;
        KwoGroup group;
        group.name = "Large";
        const int regions = 40;
        const int frames = 1250000; // 40 x 1.25 M frames x 2 ch x 2 bytes = 200 MB
        for (int r = 0; r < regions; ++r)
        {
            KwoRegion region;
            region.settings = makeRegionSettings (r, r);
            region.samplePath = "large" + std::to_string (r) + ".wav";
            region.sound.channels = 2;
            // Two channels make 2,500,000 values per region. They are stored as 16-bit because
            // storedSample16Bit is 1, giving the 4 bytes per frame of the size above.
            region.sound.samples.resize ((size_t) frames * 2);
            for (size_t i = 0; i < region.sound.samples.size(); ++i)
                region.sound.samples[i] = 0.5f * std::sin ((float) i * 0.001f * (float) (r + 1));
            group.regions.push_back (std::move (region));
        }
        instrument.groups.push_back (std::move (group));
        path = folder.file ("large.kwo");
        writeKwo (path, instrument);
    }
    return path;
}

// 10,000 small regions of one group, streaming, WAV-less embedded sounds.
const std::string& manyRegionsFile()
{
    static TempFolder folder;
    static std::string path;
    if (path.empty())
    {
        KwoInstrument instrument;
        instrument.embedded = true;
        instrument.settings.storedStreaming = 1;
        KwoGroup group;
        group.name = "Many";
        for (int r = 0; r < 10000; ++r)
        {
            KwoRegion region;
            // Keys wrap at 128, so about 78 regions share each key (10,000 / 128 = 78.125). For
            // example, regions 0, 128 and 256 all sit on key 0.
            region.settings = makeRegionSettings (r % 128, r % 128, 0, 127);
            region.samplePath = "s" + std::to_string (r);
            region.sound.channels = 1;
            // Each embedded sound is 256 mono frames of a constant 0.25, which keeps the file
            // small so the time goes to per-region work.
            region.sound.samples.assign (256, 0.25f);
            group.regions.push_back (std::move (region));
        }
        instrument.groups.push_back (std::move (group));
        path = folder.file ("many.kwo");
        writeKwo (path, instrument);
    }
    return path;
}

// 10,000 small regions of one group, streaming, each naming a WAV file of its
// own beside the instrument.
const std::string& manyWaveRegionsFile()
{
    static TempFolder folder;
    static std::string path;
    if (path.empty())
    {
        KwoInstrument instrument;
        // The instrument is not embedded. Each region instead names one of the WAV files written
        // into the same temporary folder.
        instrument.embedded = false;
        instrument.settings.storedStreaming = 1;
        KwoGroup group;
        group.name = "Many";
        for (int r = 0; r < 10000; ++r)
        {
            WavDescription wav;
            wav.channels = 1;
            // Each WAV holds 256 equal integer samples, 1000 + r % 1000. Region 1234, for example,
            // holds 1234.
            wav.samples.assign (256, 1000 + r % 1000);
            writeWav (folder.file ("w" + std::to_string (r) + ".wav"), wav);
            KwoRegion region;
            region.settings = makeRegionSettings (r % 128, r % 128, 0, 127);
            region.samplePath = "w" + std::to_string (r) + ".wav";
            group.regions.push_back (std::move (region));
        }
        instrument.groups.push_back (std::move (group));
        path = folder.file ("many-wav.kwo");
        writeKwo (path, instrument);
    }
    return path;
}

// This is the baseline for BM_LoadLargeEmbeddedInMemory: the same file read with a single fread,
// with no parsing. The size is found by seeking to the end, and the buffer keeps that size after
// the first iteration.
void BM_ReadLargeFileOneFread (benchmark::State& state)
{
    const auto& path = largeEmbeddedFile();
    std::vector<char> bytes;
    for (auto _ : state)
    {
        std::FILE* f = std::fopen (path.c_str(), "rb");
        std::fseek (f, 0, SEEK_END);
        bytes.resize ((size_t) std::ftell (f));
        std::fseek (f, 0, SEEK_SET);
        benchmark::DoNotOptimize (std::fread (bytes.data(), 1, bytes.size(), f));
        std::fclose (f);
    }
    // bytes.size() is the same in every iteration, so iterations × file size counts every byte
    // read.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.size());
}
BENCHMARK (BM_ReadLargeFileOneFread)->Unit (benchmark::kMillisecond);

void BM_LoadLargeEmbeddedInMemory (benchmark::State& state)
{
    const auto& path = largeEmbeddedFile();
    // The same instrument loads the file in every iteration, so each timed load after the first
    // starts from the state the previous load left.
    auto instrument = std::make_unique<MInstrument>();
    for (auto _ : state)
        benchmark::DoNotOptimize (instrument->loadInstrumentFile (path));
}
BENCHMARK (BM_LoadLargeEmbeddedInMemory)->Unit (benchmark::kMillisecond);

void BM_LoadManySmallRegionsStreaming (benchmark::State& state)
{
    const auto& path = manyRegionsFile();
    auto instrument = std::make_unique<MInstrument>();
    for (auto _ : state)
        benchmark::DoNotOptimize (instrument->loadInstrumentFile (path));
    // With kIsRate and kInvert, iterations × 10,000 regions per second of run time becomes seconds
    // per region. For example, 20 loads in 1 s gives 200,000 regions per second, reported as 5 µs
    // per region.
    state.counters["us_per_region"] = benchmark::Counter ((double) state.iterations() * 10000.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LoadManySmallRegionsStreaming)->Unit (benchmark::kMillisecond);

void BM_LoadManySmallWaveRegionsStreaming (benchmark::State& state)
{
    const auto& path = manyWaveRegionsFile();
    auto instrument = std::make_unique<MInstrument>();
    for (auto _ : state)
        benchmark::DoNotOptimize (instrument->loadInstrumentFile (path));
    // This is the same per-region figure as for the embedded sounds, so the two streaming rows can
    // be compared region for region.
    state.counters["us_per_region"] = benchmark::Counter ((double) state.iterations() * 10000.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LoadManySmallWaveRegionsStreaming)->Unit (benchmark::kMillisecond);
} // namespace
