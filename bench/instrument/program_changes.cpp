// Program changes in a host whose heap is large and fragmented: the host first
// takes the given number of MiB in small pieces and frees every other one, then
// instruments change between two programs (a streaming one and one held in
// memory) as a host's program changes load them, suspended, with the old voices
// stopped. One iteration is one program change; with threads, every thread changes
// programs on an instrument of its own, as several instances of a host do.
//
// A load's time must not depend on the host's heap: the rows with a 2 GiB heap
// should match the rows without. Meanwhile a host thread allocates and frees small
// pieces; the counter "hostAllocMaxUs" is the longest a single allocation of it
// took, which a load must not stretch by locking the host's allocator.
#include "files/KwoWriter.h"
#include "instrument/MInstrument.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace testsupport;

// Eight regions of two seconds, mono float, embedded.
KwoInstrument program (bool streaming, const std::string& name)
{
    KwoInstrument k;
    k.embedded = true;
    k.name = name;
    k.vendor = "Bench";
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedSample16Bit = streaming ? 0 : 1;
    k.settings.storedVoiceCount = streaming ? 64 : 32;
    KwoGroup group;
    group.name = name;
    group.settings.active = 1;
    for (int r = 0; r < 8; ++r)
    {
        KwoRegion region;
        region.settings = makeRegionSettings (r * 16, r * 16 + 15);
        region.samplePath = name + std::to_string (r);
        region.sound.channels = 1;
        region.sound.samples.resize (88200);
        for (std::size_t i = 0; i < region.sound.samples.size(); ++i)
            region.sound.samples[i] = 0.5f * std::sin ((float) i * 0.01f * (float) (r + 1));
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    return k;
}

const std::vector<std::string>& programFiles()
{
    static TempFolder folder;
    static std::vector<std::string> paths;
    static std::once_flag once;
    std::call_once (once, []
    {
        paths = { folder.file ("streaming.kwo"), folder.file ("memory.kwo") };
        writeKwo (paths[0], program (true, "Streaming"));
        writeKwo (paths[1], program (false, "Memory"));
    });
    return paths;
}

// The host's heap: `megabytes` in pieces of 64 bytes to 12 KiB, every other one
// freed, so that half of it is free in holes no larger than a piece (a host's
// objects, from small strings to audio buffers). Built once, at the size the first
// benchmark that asks for a heap names, and kept for the rest of the run.
struct HostHeap
{
    std::vector<void*> pieces;

    void build (std::size_t megabytes)
    {
        if (! pieces.empty() || megabytes == 0)
            return;
        const std::size_t total = megabytes << 20;
        std::size_t taken = 0;
        for (std::size_t i = 0; taken < total; ++i)
        {
            const std::size_t bytes = (std::size_t) 64 << (i % 8) | (i % 5) * 1024;
            auto* piece = static_cast<char*> (std::malloc (bytes));
            if (piece == nullptr)
                break;
            std::memset (piece, (int) i, bytes);   // touched, so that the heap is really there
            pieces.push_back (piece);
            taken += bytes;
        }
        // Only once all are there: a piece freed at once would be the next one.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i)
        {
            if (i % 2 == 0)
                pieces[kept++] = pieces[i];
            else
                std::free (pieces[i]);
        }
        pieces.resize (kept);
    }
};

HostHeap hostHeap;

// A host thread that allocates and frees small pieces until stopped; the longest
// single allocation it saw.
class HostAllocator
{
public:
    HostAllocator() : thread ([this] { run(); }) {}
    ~HostAllocator() { stop(); }

    double stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return (double) longestNs.load() / 1000.0;
    }

private:
    void run()
    {
        std::vector<void*> held (64, nullptr);
        // The thread's first allocation sets up its share of the allocator: not timed.
        std::free (std::malloc (64));
        std::size_t next = 0;
        while (! done)
        {
            const auto t0 = std::chrono::steady_clock::now();
            void* piece = std::malloc (48 + next % 200);
            const auto ns = (std::int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - t0).count();
            longestNs = std::max (longestNs.load(), ns);
            std::free (held[next % held.size()]);
            held[next % held.size()] = piece;
            ++next;
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
        for (void* p : held)
            std::free (p);
    }

    std::atomic<bool> done { false };
    std::atomic<std::int64_t> longestNs { 0 };
    std::thread thread;
};

void programChanges (benchmark::State& state)
{
    static std::mutex heapLock;
    {
        const std::lock_guard<std::mutex> lock (heapLock);
        hostHeap.build ((std::size_t) state.range (0));
    }
    const auto& paths = programFiles();

    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    HostAllocator host;
    std::size_t next = 0;
    for (auto _ : state)
    {
        instrument.setSuspended (true);
        instrument.stopAllVoices();
        const bool loaded = instrument.loadInstrumentFile (paths[next++ % paths.size()]);
        instrument.setSuspended (false);
        if (! loaded)
        {
            state.SkipWithError ("a program did not load");
            break;
        }
    }
    state.counters["hostAllocMaxUs"] = benchmark::Counter (host.stop(), benchmark::Counter::kAvgThreads);
}
} // namespace

// The rows without a host heap come first: the heap, once built, stays.
BENCHMARK (programChanges)->ArgName ("hostHeapMiB")->Arg (0)->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (programChanges)->ArgName ("hostHeapMiB")->Arg (0)->Threads (4)->Iterations (30)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (programChanges)->ArgName ("hostHeapMiB")->Arg (2048)->Iterations (20)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (programChanges)->ArgName ("hostHeapMiB")->Arg (2048)->Threads (4)->Iterations (30)->UseRealTime()->Unit (benchmark::kMillisecond);
