// Load time of instrument files: a large embedded 16-bit instrument in memory
// mode against one fread of the same bytes, and an instrument of many small
// regions in streaming mode (time per region).
//
// Repeated loads in one process run on warm memory; the first load of a
// process pays for its page faults too. The FreshProcess benchmarks run each
// measurement in a new process of this program (started with DRN_LOAD_TASK
// set) and report the medians of a few runs: the load, one fread of the same
// bytes into a fresh buffer and into a buffer already paged in, and the peak
// memory of the load.
#include "files/KwoWriter.h"
#include "voice/MDSVoice.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

#include "files/SampleMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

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
            region.settings = makeRegionSettings (r % 128, r % 128, 0, 127);
            region.samplePath = "s" + std::to_string (r);
            region.sound.channels = 1;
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
        instrument.embedded = false;
        instrument.settings.storedStreaming = 1;
        KwoGroup group;
        group.name = "Many";
        for (int r = 0; r < 10000; ++r)
        {
            WavDescription wav;
            wav.channels = 1;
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
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes.size());
}
BENCHMARK (BM_ReadLargeFileOneFread)->Unit (benchmark::kMillisecond);

void BM_LoadLargeEmbeddedInMemory (benchmark::State& state)
{
    const auto& path = largeEmbeddedFile();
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
    state.counters["us_per_region"] = benchmark::Counter ((double) state.iterations() * 10000.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_LoadManySmallWaveRegionsStreaming)->Unit (benchmark::kMillisecond);

// ---- first load in a fresh process -----------------------------------------------------

double nowSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKilobytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

// The child's side: one measurement, printed as
// "seconds peakKB baselineKB sampleBytes streamBufferBytes regionMapBytes".
int runTask (const char* task, const char* path)
{
    long baseline = residentKilobytes();
    double seconds = -1.0;
    std::uint64_t sampleBytes = 0, streamBytes = 0, mapBytes = 0;
    if (std::strcmp (task, "load") == 0)
    {
        // The growth is counted from the constructed instrument on: its
        // effects and default voices are there before any file is loaded.
        auto instrument = std::make_unique<MInstrument>();
        baseline = residentKilobytes();
        resetSampleMemoryPeak();
        const double t0 = nowSeconds();
        const bool ok = instrument->loadInstrumentFile (path);
        seconds = nowSeconds() - t0;
        sampleBytes = sampleMemoryPeakBytes();
        for (int v = 0; v < instrument->getNumVoices(); ++v)
            if (auto* voice = dynamic_cast<MDSVoice*> (instrument->getVoice (v)))
                streamBytes += voice->getStreamMemoryBytes();
        for (int g = 0; g < instrument->getNumGroups(); ++g)
            mapBytes += sizeof (MRegionMap) + instrument->getGroup (g)->cells.listBytes();
        if (! ok)
            seconds = -1.0;
    }
    else
    {
        // One fread of the whole file: into fresh memory (not touched
        // before), or into memory that has been written once already.
        std::FILE* f = std::fopen (path, "rb");
        if (f == nullptr)
            return 1;
        std::fseek (f, 0, SEEK_END);
        const auto size = (std::size_t) std::ftell (f);
        std::fseek (f, 0, SEEK_SET);
        char* buffer = static_cast<char*> (std::malloc (size));
        if (buffer == nullptr)
            return 1;
        if (std::strcmp (task, "fread-reused") == 0)
            std::memset (buffer, 1, size);
        const double t0 = nowSeconds();
        const std::size_t got = std::fread (buffer, 1, size, f);
        seconds = nowSeconds() - t0;
        benchmark::DoNotOptimize (buffer);
        if (got != size)
            seconds = -1.0;
        std::fclose (f);
        std::free (buffer);
    }
    std::printf ("%.9f %ld %ld %llu %llu %llu\n", seconds, peakResidentKilobytes(), baseline, (unsigned long long) sampleBytes,
                 (unsigned long long) streamBytes, (unsigned long long) mapBytes);
    return seconds >= 0.0 ? 0 : 1;
}

std::string selfPath()
{
    char buffer[4096];
    const ssize_t n = readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    if (n <= 0)
        return {};
    return std::string (buffer, (size_t) n);
}

struct TaskResult
{
    double seconds = -1.0;
    double peakKilobytes = 0.0, baselineKilobytes = 0.0, sampleBytes = 0.0, streamBytes = 0.0, mapBytes = 0.0;
};

// Runs one task in a new process of this program. Both paths are this
// program's own (its executable and a file it wrote), quoted for the shell.
TaskResult runInFreshProcess (const char* task, const std::string& path)
{
    TaskResult result;
    const std::string command = "DRN_LOAD_TASK=" + std::string (task) + " DRN_LOAD_FILE='" + path + "' '" + selfPath() + "'";
    if (std::FILE* p = popen (command.c_str(), "r"))
    {
        unsigned long long bytes = 0, stream = 0, map = 0;
        if (std::fscanf (p, "%lf %lf %lf %llu %llu %llu", &result.seconds, &result.peakKilobytes, &result.baselineKilobytes, &bytes,
                         &stream, &map) != 6)
            result.seconds = -1.0;
        result.sampleBytes = (double) bytes;
        result.streamBytes = (double) stream;
        result.mapBytes = (double) map;
        pclose (p);
    }
    return result;
}

TaskResult medianOf (const char* task, const std::string& path, int runs)
{
    std::vector<TaskResult> all;
    for (int i = 0; i < runs; ++i)
        all.push_back (runInFreshProcess (task, path));
    std::sort (all.begin(), all.end(), [] (const TaskResult& a, const TaskResult& b) { return a.seconds < b.seconds; });
    return all[all.size() / 2];
}

constexpr int freshRuns = 5;

void BM_FirstLoadLargeEmbeddedFreshProcess (benchmark::State& state)
{
    const auto& path = largeEmbeddedFile();
    for (auto _ : state)
    {
        // Interleaved, so that the page cache and the machine's load treat all three alike.
        std::vector<TaskResult> loads, fresh, reused;
        for (int i = 0; i < freshRuns; ++i)
        {
            loads.push_back (runInFreshProcess ("load", path));
            fresh.push_back (runInFreshProcess ("fread-fresh", path));
            reused.push_back (runInFreshProcess ("fread-reused", path));
        }
        auto median = [] (std::vector<TaskResult> v)
        {
            std::sort (v.begin(), v.end(), [] (const TaskResult& a, const TaskResult& b) { return a.seconds < b.seconds; });
            return v[v.size() / 2];
        };
        const TaskResult load = median (loads), freshRead = median (fresh), reusedRead = median (reused);
        if (load.seconds < 0.0 || freshRead.seconds < 0.0 || reusedRead.seconds < 0.0)
        {
            state.SkipWithError ("a measurement failed");
            return;
        }
        state.SetIterationTime (load.seconds);
        state.counters["load_ms"] = load.seconds * 1e3;
        state.counters["fread_fresh_ms"] = freshRead.seconds * 1e3;
        state.counters["fread_reused_ms"] = reusedRead.seconds * 1e3;
        state.counters["over_fresh_fread"] = load.seconds / freshRead.seconds;
        state.counters["over_reused_fread"] = load.seconds / reusedRead.seconds;
        state.counters["peak_MB"] = (load.peakKilobytes - load.baselineKilobytes) / 1024.0;
        state.counters["sample_MB"] = load.sampleBytes / 1048576.0;
    }
}
BENCHMARK (BM_FirstLoadLargeEmbeddedFreshProcess)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_FirstLoadManySmallRegionsFreshProcess (benchmark::State& state)
{
    const std::string& path = state.range (0) == 0 ? manyRegionsFile() : manyWaveRegionsFile();
    for (auto _ : state)
    {
        const TaskResult load = medianOf ("load", path, freshRuns);
        if (load.seconds < 0.0)
        {
            state.SkipWithError ("the load failed");
            return;
        }
        state.SetIterationTime (load.seconds);
        state.counters["us_per_region"] = load.seconds * 1e6 / 10000.0;
        // The audio: 10,000 sounds of 256 frames, one channel, as loaded (16-bit).
        const double audioBytes = 10000.0 * 256.0 * 2.0;
        const double grown = (load.peakKilobytes - load.baselineKilobytes) * 1024.0;
        state.counters["peak_growth_MB"] = grown / 1048576.0;
        state.counters["audio_MB"] = audioBytes / 1048576.0;
        state.counters["sample_memory_MB"] = load.sampleBytes / 1048576.0;
        // Beside the audio: the structures of each region (record, sound, its
        // entry in the group's key and velocity map). The voices' stream
        // buffers exist before the load (the load's voices replace them); their
        // size follows the voice count and stream length, not the regions.
        state.counters["stream_buffers_MB"] = load.streamBytes / 1048576.0;
        state.counters["region_map_KB"] = load.mapBytes / 1024.0;
        state.counters["peak_over_3x_audio_MB"] = (grown - 3.0 * audioBytes) / 1048576.0;
        state.counters["rest_per_region_bytes"] = (grown - audioBytes) / 10000.0;
    }
}
BENCHMARK (BM_FirstLoadManySmallRegionsFreshProcess)->ArgName ("wave")->Arg (0)->Arg (1)
    ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    if (const char* task = std::getenv ("DRN_LOAD_TASK"))
    {
        const char* file = std::getenv ("DRN_LOAD_FILE");
        return file != nullptr ? runTask (task, file) : 1;
    }
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
