// The MIDI queue on its own: capacity, a full queue, wrap-around of its
// positions, order, and several producers with a consumer at the same time.
#include "midi/MMidiQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
MMidiEvent event (std::uint8_t status, std::uint8_t data1, std::int32_t offset)
{
    MMidiEvent e;
    e.statusByte = status;
    e.data1 = data1;
    e.data2 = (std::uint8_t) (data1 ^ 0x55);
    e.sampleOffset = offset;
    return e;
}
} // namespace

TEST (MidiQueue, CapacityIsAPowerOfTwoOfAtLeastTwo)
{
    struct Case { std::size_t requested, capacity; };
    const Case cases[] = { { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 4 }, { 5, 8 }, { 64, 64 }, { 65, 128 } };
    for (const auto& c : cases)
        EXPECT_EQ (MMidiQueue (c.requested).capacity(), c.capacity) << c.requested;
}

// A full queue refuses the event and keeps what it holds; taking one makes room
// for exactly one more.
TEST (MidiQueue, FullQueueRefusesAndKeepsItsEvents)
{
    MMidiQueue queue (8);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (queue.push (event (0x90, (std::uint8_t) i, i)));
    EXPECT_EQ (queue.size(), 8u);
    EXPECT_FALSE (queue.push (event (0xB0, 99, 0)));
    EXPECT_EQ (queue.size(), 8u);

    MMidiEvent e;
    ASSERT_TRUE (queue.pop (e));
    EXPECT_EQ (e.data1, 0);
    EXPECT_TRUE (queue.push (event (0x80, 8, 8)));
    EXPECT_FALSE (queue.push (event (0x80, 9, 9)));

    for (int i = 1; i <= 8; ++i)
    {
        ASSERT_TRUE (queue.pop (e));
        EXPECT_EQ (e.data1, i);
        EXPECT_EQ (e.sampleOffset, i);
    }
    EXPECT_FALSE (queue.pop (e));
    EXPECT_TRUE (queue.empty());
}

// The queue hands events out in the order they were queued, whatever their
// sample offsets say (dispatch decides when each is due), and keeps every field.
TEST (MidiQueue, EventsComeOutInQueueOrderWithTheirOffsets)
{
    MMidiQueue queue (16);
    const std::int32_t offsets[] = { 100, 10, -1, 0, 2147483647, -2147483647 - 1, 10 };
    std::uint8_t n = 0;
    for (std::int32_t offset : offsets)
    {
        MMidiEvent e = event ((std::uint8_t) (0x90 | (n & 15)), n, offset);
        e.command = MMidiEvent::selectGroup;
        ASSERT_TRUE (queue.push (e));
        ++n;
    }
    n = 0;
    MMidiEvent e;
    for (std::int32_t offset : offsets)
    {
        ASSERT_TRUE (queue.pop (e));
        EXPECT_EQ (e.statusByte, 0x90 | (n & 15));
        EXPECT_EQ (e.data1, n);
        EXPECT_EQ (e.data2, n ^ 0x55);
        EXPECT_EQ (e.command, MMidiEvent::selectGroup);
        EXPECT_EQ (e.sampleOffset, offset);
        ++n;
    }
    EXPECT_FALSE (queue.pop (e));
}

// Filling and draining by different amounts moves the head and tail round the
// ring many times; every lap keeps order, size and the full-queue limit.
TEST (MidiQueue, PositionsWrapAroundTheRing)
{
    MMidiQueue queue (4);
    int written = 0, read = 0;
    MMidiEvent e;
    for (int lap = 0; lap < 1000; ++lap)
    {
        const int fill = 1 + lap % 4;
        for (int i = 0; i < fill; ++i)
        {
            const bool room = written - read < 4;
            EXPECT_EQ (queue.push (event (0xB0, (std::uint8_t) (written & 127), written)), room) << lap;
            if (room)
                ++written;
        }
        EXPECT_EQ (queue.size(), (std::size_t) (written - read));
        const int drain = 1 + (lap * 3) % 4;
        for (int i = 0; i < drain && read < written; ++i)
        {
            ASSERT_TRUE (queue.pop (e));
            ASSERT_EQ (e.sampleOffset, read) << lap;
            ++read;
        }
    }
    while (queue.pop (e))
        ASSERT_EQ (e.sampleOffset, read++);
    EXPECT_EQ (read, written);
    EXPECT_GT (written, 1000);
}

// Producers on several threads push into a small queue while the consumer takes
// events out: each event arrives once, and each producer's events keep their
// order. Producers that find the queue full try again; the consumer stops once
// it has every event.
TEST (MidiQueue, ProducersAndConsumerAtTheSameTimeLoseNothing)
{
    MMidiQueue queue (16);
    constexpr int producers = 4, perProducer = 20000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&queue, p] {
            for (int i = 0; i < perProducer; ++i)
                while (! queue.push (event ((std::uint8_t) (0x90 | p), (std::uint8_t) (i & 127), i)))
                    std::this_thread::yield();
        });

    int next[producers] = {};
    int received = 0;
    MMidiEvent e;
    while (received < producers * perProducer)
    {
        if (! queue.pop (e))
        {
            std::this_thread::yield();
            continue;
        }
        // Failures are counted, not returned from: the producers must be able to finish.
        ++received;
        const int p = e.statusByte & 0x0F;
        if (p >= producers)
        {
            ADD_FAILURE() << "unknown producer " << p;
            continue;
        }
        EXPECT_EQ (e.sampleOffset, next[p]) << p;
        EXPECT_EQ (e.data1, next[p] & 127);
        ++next[p];
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE (queue.pop (e));
    for (int p = 0; p < producers; ++p)
        EXPECT_EQ (next[p], perProducer);
}
