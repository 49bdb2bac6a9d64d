// The one path by which host parameter values reach the engine.
//
// A host may change a parameter on any thread, the audio thread included, also
// while a load or a restore rewrites the same fields. A change never writes the
// engine itself: it stores the value in the parameter's slot and marks the slot.
// The marked slots are taken over and written into the engine only where nothing
// else writes it at the same time: at the start of a block on the audio thread,
// by the job thread while processing is suspended (after a load or a restore), or
// by the thread that made the change when it can hold the processor's callback
// lock without waiting and no load runs.
//
// Besides the marks for the engine, every slot written since the last load or
// restore request is remembered: the request's job writes the file's or the saved
// values first and these after them, so a change the host made after the request
// wins, however the job and the host's calls interleave.
//
// Lock-free and allocation-free; every operation may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>

namespace drn
{
class HostParameterHandOver
{
public:
    static constexpr int capacity = 128;

    // Stores a new value for slot and marks it for the engine. Out-of-range slots
    // are ignored.
    void write (int slot, float value) noexcept
    {
        if (! isValidSlot (slot))
            return;
        values[(std::size_t) slot].store (value, std::memory_order_relaxed);
        const std::uint64_t bit = bitOf (slot);
        // The value is published before its marks (release), and read after the
        // marks were taken (acquire): a reader that sees a mark sees this value or a
        // newer one.
        writtenSinceRequest[wordOf (slot)].fetch_or (bit, std::memory_order_release);
        pending[wordOf (slot)].fetch_or (bit, std::memory_order_release);
    }

    // The value last written into slot.
    float value (int slot) const noexcept
    {
        return isValidSlot (slot) ? values[(std::size_t) slot].load (std::memory_order_relaxed) : 0.0f;
    }

    // True when slot has a value the engine has not taken over yet.
    bool isPending (int slot) const noexcept
    {
        return isValidSlot (slot) && (pending[wordOf (slot)].load (std::memory_order_acquire) & bitOf (slot)) != 0;
    }

    // True when slot was written after the last load or restore request.
    bool isWrittenSinceRequest (int slot) const noexcept
    {
        return isValidSlot (slot)
            && (writtenSinceRequest[wordOf (slot)].load (std::memory_order_acquire) & bitOf (slot)) != 0;
    }

    // Takes over every marked slot and calls apply (slot, value) for each, in slot
    // order. A write that races with this either is taken over now or stays marked
    // for the next call; none is lost.
    template <typename Apply>
    void takeOver (Apply&& apply)
    {
        for (std::size_t word = 0; word < numWords; ++word)
        {
            std::uint64_t marks = pending[word].exchange (0, std::memory_order_acquire);
            while (marks != 0)
            {
                const int bitIndex = lowestBit (marks);
                marks &= marks - 1;
                const int slot = (int) word * 64 + bitIndex;
                apply (slot, values[(std::size_t) slot].load (std::memory_order_relaxed));
            }
        }
    }

    // Calls apply (slot, value) for every slot written since the last load or
    // restore request, without taking any mark.
    template <typename Apply>
    void forEachWrittenSinceRequest (Apply&& apply) const
    {
        for (std::size_t word = 0; word < numWords; ++word)
        {
            std::uint64_t marks = writtenSinceRequest[word].load (std::memory_order_acquire);
            while (marks != 0)
            {
                const int bitIndex = lowestBit (marks);
                marks &= marks - 1;
                const int slot = (int) word * 64 + bitIndex;
                apply (slot, values[(std::size_t) slot].load (std::memory_order_relaxed));
            }
        }
    }

    // A load or a restore was requested: the values written before it are
    // superseded by the file's or the saved ones, so nothing stays marked.
    void beginRequest() noexcept
    {
        for (std::size_t word = 0; word < numWords; ++word)
        {
            pending[word].store (0, std::memory_order_relaxed);
            writtenSinceRequest[word].store (0, std::memory_order_relaxed);
        }
    }

private:
    static constexpr std::size_t numWords = (std::size_t) capacity / 64;

    static bool isValidSlot (int slot) noexcept { return slot >= 0 && slot < capacity; }
    static std::size_t wordOf (int slot) noexcept { return (std::size_t) slot / 64; }
    static std::uint64_t bitOf (int slot) noexcept { return std::uint64_t { 1 } << (slot % 64); }
    static int lowestBit (std::uint64_t marks) noexcept
    {
        int index = 0;
        while ((marks & 1) == 0)
        {
            marks >>= 1;
            ++index;
        }
        return index;
    }

    std::array<std::atomic<float>, capacity> values {};
    std::array<std::atomic<std::uint64_t>, numWords> pending {};
    std::array<std::atomic<std::uint64_t>, numWords> writtenSinceRequest {};
};
} // namespace drn
