#include "EngineStatics.h"
#include "MInstrument.h"

#include <gtest/gtest.h>

#include <memory>

// ---- shared streaming thread -------------------------------------------------------

TEST (StreamingThread, FirstInstrumentStartsItLastStopsAndJoinsItNextFirstStartsAFreshOne)
{
    ASSERT_EQ (getEngineInstanceCount(), 0);
    ASSERT_FALSE (isStreamingThreadRunning());
    const auto startsBefore = getStreamingThreadStartCount();

    for (int round = 1; round <= 3; ++round)
    {
        auto first = std::make_unique<MInstrument>();
        EXPECT_TRUE (isStreamingThreadRunning());
        EXPECT_EQ (getStreamingThreadStartCount(), startsBefore + (std::uint64_t) round);

        // A second instance shares the thread and the registry.
        auto second = std::make_unique<MInstrument>();
        EXPECT_EQ (getStreamingThreadStartCount(), startsBefore + (std::uint64_t) round);
        EXPECT_EQ (getEngineInstanceCount(), 2);
        EXPECT_EQ (getRegisteredInstrumentCount(), 2);

        // Wake-ups reach the thread: every one gives a pass over both instruments.
        const auto passes = getStreamingPassCount();
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE (signalStreamingThread());
        for (int wait = 0; wait < 2000 && getStreamingPassCount() < passes + 5; ++wait)
            plat::sleepMilliseconds (1);
        EXPECT_GE (getStreamingPassCount(), passes + 5);

        // Destroying the first leaves the thread running for the second.
        first.reset();
        EXPECT_TRUE (isStreamingThreadRunning());
        EXPECT_EQ (getEngineInstanceCount(), 1);
        EXPECT_EQ (getRegisteredInstrumentCount(), 1);

        // The last one stops the thread and has waited for its end when it returns.
        second.reset();
        EXPECT_FALSE (isStreamingThreadRunning());
        EXPECT_EQ (getEngineInstanceCount(), 0);
        EXPECT_EQ (getRegisteredInstrumentCount(), 0);
        EXPECT_FALSE (signalStreamingThread());
    }
}

TEST (StreamingThread, StopsWhileTheSemaphoreIsFull)
{
    auto instrument = std::make_unique<MInstrument>();
    // Far more wake-ups than the semaphore holds: the extra ones are dropped.
    int accepted = 0;
    for (int i = 0; i < 5000; ++i)
        accepted += signalStreamingThread() ? 1 : 0;
    EXPECT_GT (accepted, 0);
    instrument.reset();
    EXPECT_FALSE (isStreamingThreadRunning());
}
