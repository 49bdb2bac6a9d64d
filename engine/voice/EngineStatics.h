// Process-wide machinery shared by every instrument of this module: the
// registry of instruments served by the streaming thread, the streaming thread
// with its semaphore, and the shared tables.
//
// Locks: the registry has a lock of its own. Construction and destruction of
// instruments take it to change the registry, and the streaming thread holds it
// while it serves one instrument, so unregistering an instrument (or
// waitForStreamingService) waits for a service of that instrument already under
// way. Starting and stopping the thread are serialised by a second lock that the
// streaming thread never takes, so the last instrument can join the thread.
#pragma once

#include <cstdint>

class MInstrument;

void registerInstrument (MInstrument* instrument);
void unregisterInstrument (MInstrument* instrument);

// The first instrument of the process starts the streaming thread, fills the
// shared tables and seeds the random source; the last one stops the thread and
// waits for its end. A later first instrument starts a fresh thread.
void initEngineStatics();
void releaseEngineStatics();
int getEngineInstanceCount();

// Wakes the streaming thread for one pass over every registered instrument.
// Never blocks for long: callable from the audio thread. A wake-up beyond the
// semaphore's maximum count is dropped; the requests behind it are served by a
// later pass. Returns false when the wake-up was dropped or no thread runs.
bool signalStreamingThread() noexcept;

// Returns once no streaming service is under way (a service that starts
// afterwards sees whatever the caller changed before calling this).
void waitForStreamingService();

// ---- starving the streaming thread (tests) ------------------------------------------
// While an object of this class lives, the streaming thread serves nothing: its
// constructor waits for a pass under way to end, and the next pass waits until the
// hold ends. Wake-ups meanwhile pile up in the semaphore as they would behind a
// thread that the system does not schedule. Create and destroy it on one thread, and end it
// before the last instrument goes (that instrument waits for the thread's end).
class StreamingThreadHold
{
public:
    StreamingThreadHold();
    ~StreamingThreadHold();
    StreamingThreadHold (const StreamingThreadHold&) = delete;
    StreamingThreadHold& operator= (const StreamingThreadHold&) = delete;
};

// ---- observation (tests, benchmarks) -------------------------------------------
bool isStreamingThreadRunning();
// Streaming threads started since the module was loaded.
std::uint64_t getStreamingThreadStartCount();
// Passes over the registry that the streaming thread has completed.
std::uint64_t getStreamingPassCount() noexcept;
int getRegisteredInstrumentCount();
