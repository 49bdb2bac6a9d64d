#include "voice/EngineStatics.h"

#include "EngineConstants.h"
#include "dsp/EngineTables.h"
#include "instrument/MInstrument.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
// Guards the registry and the streaming thread's walk over it.
plat::Mutex& registryLock()
{
    static plat::Mutex lock;
    return lock;
}

// Registered instruments, in registration order (not owned).
std::vector<MInstrument*>& registry()
{
    static std::vector<MInstrument*> list;
    return list;
}

// Index of the instrument the streaming thread serves next in its current
// pass; kept under the registry lock so that an unregistration in front of it
// does not make the pass skip an instrument.
std::size_t passIndex = 0;

// Serialises the instance count and the start and stop of the thread. The
// streaming thread never takes it.
plat::Mutex& lifecycleLock()
{
    static plat::Mutex lock;
    return lock;
}

// Held by the streaming thread for each pass and by a StreamingThreadHold for its
// life: a hold waits for the pass under way and keeps the next from starting.
plat::Mutex& passGate()
{
    static plat::Mutex gate;
    return gate;
}

int instanceCount = 0;            // under lifecycleLock
std::uint64_t threadStarts = 0;   // under lifecycleLock

// One semaphore for the life of the module; a new first instrument drains what
// an earlier thread left in it.
plat::Semaphore& semaphore()
{
    static plat::Semaphore sem (0, engine::streamingSemaphoreMaximum);
    return sem;
}

std::atomic<bool> quitFlag { false };

// The thread's holder outlives every instrument that is destroyed properly. When
// the process exits with an instrument still alive (a host that never deletes
// its plug-ins), the holder goes with the module's statics: it stops the thread
// the same way the last instrument would, rather than waiting for it forever.
struct StreamingThreadHolder
{
    plat::Thread thread;

    ~StreamingThreadHolder()
    {
        if (thread.isStarted())
        {
            quitFlag.store (true);
            semaphore().release();
            thread.join();
        }
    }
};

plat::Thread& streamingThread()
{
    static StreamingThreadHolder holder;
    return holder.thread;
}
std::atomic<bool> threadRunning { false };
std::atomic<std::uint64_t> passCount { 0 };

void streamingThreadMain (void*)
{
    while (! quitFlag.load())
    {
        semaphore().wait();
        if (quitFlag.load())
            break;

        // A hold keeps the gate while it lasts; the pass keeps it while it runs.
        plat::ScopedLock pass (passGate());

        // One pass: every registered instrument, each under the registry lock,
        // so that construction and destruction never see a half-served instrument.
        {
            plat::ScopedLock lock (registryLock());
            passIndex = 0;
        }

        for (;;)
        {
            plat::ScopedLock lock (registryLock());
            auto& list = registry();
            if (passIndex >= list.size())
                break;
            MInstrument* instrument = list[passIndex++];
            instrument->serviceStreams();
        }

        passCount.fetch_add (1);
    }
}
} // namespace

void registerInstrument (MInstrument* instrument)
{
    if (instrument == nullptr)
        return;
    plat::ScopedLock lock (registryLock());
    registry().push_back (instrument);
}

void unregisterInstrument (MInstrument* instrument)
{
    // Taking the lock waits for a service of this instrument that is under way.
    plat::ScopedLock lock (registryLock());
    auto& list = registry();
    auto it = std::find (list.begin(), list.end(), instrument);
    if (it == list.end())
        return;

    const auto position = (std::size_t) (it - list.begin());
    list.erase (it);
    if (position < passIndex)
        --passIndex;
}

void initEngineStatics()
{
    plat::ScopedLock lock (lifecycleLock());
    if (++instanceCount > 1)
        return;

    quitFlag.store (false);
    while (semaphore().wait (0))
    {
        // wake-ups left from an earlier thread
    }

    // The semaphore exists before the thread, so its first wait is valid.
    if (streamingThread().start (&streamingThreadMain, nullptr))
    {
        threadRunning.store (true);
        ++threadStarts;
    }

    // Each instrument seeds its own random source (MRandom); nothing shared to seed here.
    fillEngineTables();
}

void releaseEngineStatics()
{
    plat::ScopedLock lock (lifecycleLock());
    if (instanceCount <= 0)
        return;
    if (--instanceCount > 0)
        return;

    // The thread finishes the pass it is in, finds the quit flag and returns.
    // It is always waited for: ending it early could leave a voice's buffers
    // half written or a file open.
    // A release refused by a full semaphore needs no retry: the count is then
    // above 0, so the thread does not block in its wait either.
    quitFlag.store (true);
    semaphore().release (1);

    streamingThread().join();
    threadRunning.store (false);
}

StreamingThreadHold::StreamingThreadHold()
{
    passGate().lock();
}

StreamingThreadHold::~StreamingThreadHold()
{
    passGate().unlock();
}

int getEngineInstanceCount()
{
    plat::ScopedLock lock (lifecycleLock());
    return instanceCount;
}

bool signalStreamingThread() noexcept
{
    if (! threadRunning.load (std::memory_order_relaxed))
        return false;
    return semaphore().release (1);
}

void waitForStreamingService()
{
    plat::ScopedLock lock (registryLock());
}

bool isStreamingThreadRunning()
{
    return threadRunning.load();
}

std::uint64_t getStreamingThreadStartCount()
{
    plat::ScopedLock lock (lifecycleLock());
    return threadStarts;
}

std::uint64_t getStreamingPassCount() noexcept
{
    return passCount.load();
}

int getRegisteredInstrumentCount()
{
    plat::ScopedLock lock (registryLock());
    return (int) registry().size();
}
