// Bounded multi-producer, single-consumer queue of MIDI events.
//
// Producers (the audio thread, the message thread, the loading job) append
// without a lock and without allocation; when the queue is full the event is
// refused. The single consumer (the render) takes events in the order their
// producers claimed their places. A producer that claimed a place but has not
// yet filled it holds back that event and every event behind it until the
// consumer's next pass.
#pragma once

#include "midi/MMidiEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class MMidiQueue
{
public:
    // capacity is rounded up to a power of two (at least 2).
    explicit MMidiQueue (std::size_t capacity);
    MMidiQueue (const MMidiQueue&) = delete;
    MMidiQueue& operator= (const MMidiQueue&) = delete;

    // False when the queue is full (nothing is stored).
    bool push (const MMidiEvent& event) noexcept;
    // False when no filled event is at the head. Consumer only.
    bool pop (MMidiEvent& event) noexcept;

    std::size_t capacity() const noexcept { return mask + 1; }
    // Approximate number of queued events (exact when no producer is active).
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

private:
    struct Cell
    {
        std::atomic<std::size_t> sequence;
        MMidiEvent event;
    };

    std::unique_ptr<Cell[]> cells;
    std::size_t mask;
    alignas (64) std::atomic<std::size_t> tail { 0 };   // next place a producer claims
    alignas (64) std::atomic<std::size_t> head { 0 };   // next place the consumer reads
};
