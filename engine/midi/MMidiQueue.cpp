/*
 * Each cell's sequence number says who may use it: equal to a position p, the cell is free for the
 * producer that claims p; equal to p + 1, it holds p's event for the consumer; after the pop it
 * becomes p + capacity, which frees it for the producer one lap later. Producers race for
 * positions by compare-exchange on tail, while the single consumer advances head alone.
 */
#include "midi/MMidiQueue.h"

namespace
{
std::size_t roundUpToPowerOfTwo (std::size_t n)
{
    // Starting at 2 sets the smallest capacity; a request of 5 gives 8, a request of 0 gives 2,
    // and the power of two lets pos & mask wrap positions onto cells.
    std::size_t p = 2;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

MMidiQueue::MMidiQueue (std::size_t requested)
{
    const std::size_t n = roundUpToPowerOfTwo (requested);
    cells.reset (new Cell[n]);
    mask = n - 1;
    for (std::size_t i = 0; i < n; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

bool MMidiQueue::push (const MMidiEvent& event) noexcept
{
    std::size_t pos = tail.load (std::memory_order_relaxed);
    for (;;)
    {
        Cell& cell = cells[pos & mask];
        const std::size_t seq = cell.sequence.load (std::memory_order_acquire);
        // A signed difference keeps the comparison right when the counters wrap: negative means
        // the cell still holds last lap's event (full), positive means another producer already
        // took pos, so tail is read again.
        const auto diff = (std::ptrdiff_t) seq - (std::ptrdiff_t) pos;
        if (diff == 0)
        {
            // On failure compare_exchange_weak loads the current tail into pos, and the loop
            // retries from there.
            if (tail.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                cell.event = event;
                cell.sequence.store (pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            return false;   // full
        }
        else
        {
            pos = tail.load (std::memory_order_relaxed);
        }
    }
}

bool MMidiQueue::pop (MMidiEvent& event) noexcept
{
    const std::size_t pos = head.load (std::memory_order_relaxed);
    Cell& cell = cells[pos & mask];
    const std::size_t seq = cell.sequence.load (std::memory_order_acquire);
    if ((std::ptrdiff_t) seq - (std::ptrdiff_t) (pos + 1) < 0)
        return false;   // empty, or the producer of this place has not finished

    event = cell.event;
    // With capacity 8, popping position 3 stores 11, so only the producer that claims position 11
    // finds a difference of 0 here.
    cell.sequence.store (pos + mask + 1, std::memory_order_release);
    head.store (pos + 1, std::memory_order_relaxed);
    return true;
}

std::size_t MMidiQueue::size() const noexcept
{
    const std::size_t t = tail.load (std::memory_order_acquire);
    const std::size_t h = head.load (std::memory_order_acquire);
    // Head and tail are read one after the other, so the guard keeps a momentarily newer head from
    // wrapping the subtraction.
    return t >= h ? t - h : 0;
}
