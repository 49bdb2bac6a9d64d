/*
 * Tests plat::Semaphore: the count stays within 0..maximum, a release is accepted only if the
 * whole amount fits and is refused for zero, wait(0) returns at once, a timed wait gives up after
 * its timeout, and wait(-1) blocks until another thread releases.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (Semaphore, CountsUpToItsMaximumAndRefusesMore)
{
    // The semaphore starts at 1 with a maximum of 3, so release(2) fills it exactly and any
    // further release must fail.
    plat::Semaphore sem (1, 3);
    EXPECT_EQ (sem.getCount(), 1);
    EXPECT_TRUE (sem.release (2));
    EXPECT_FALSE (sem.release (1));   // would exceed the maximum: nothing added
    EXPECT_FALSE (sem.release (0));
    EXPECT_EQ (sem.getCount(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (sem.wait (0));
    EXPECT_FALSE (sem.wait (0));
    EXPECT_EQ (sem.getCount(), 0);
    EXPECT_TRUE (sem.release (3));    // room again once taken

    // Initial counts outside 0..maximum are clamped.
    plat::Semaphore high (10, 2), low (-4, 2);
    EXPECT_EQ (high.getCount(), 2);
    EXPECT_FALSE (high.release (1));
    EXPECT_EQ (low.getCount(), 0);
}

TEST (Semaphore, TimedWaitEndsAfterTheTimeoutAndWakesOnRelease)
{
    plat::Semaphore sem (0, 10);
    const auto before = plat::nowMilliseconds();
    EXPECT_FALSE (sem.wait (30));
    EXPECT_GE (plat::nowMilliseconds() - before, 25u);

    std::atomic<int> taken { 0 };
    std::thread waiter ([&]
    {
        // A wait of -1 has no timeout; the 20 ms sleeps let the waiter block before each release.
        if (sem.wait (-1))
            taken.fetch_add (1);
        if (sem.wait (10000))
            taken.fetch_add (1);
    });
    plat::sleepMilliseconds (20);
    EXPECT_TRUE (sem.release (1));
    plat::sleepMilliseconds (20);
    EXPECT_TRUE (sem.release (1));
    waiter.join();
    EXPECT_EQ (taken.load(), 2);
    // The waiter took both released units, so none remain.
    EXPECT_EQ (sem.getCount(), 0);
}
