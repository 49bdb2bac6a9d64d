// The one path by which host parameter values reach the engine.
//
// A host may change a parameter on any thread, the audio thread included, also
// while a load or a restore rewrites the same fields. A change never writes the
// engine itself: it stores the value in the parameter's slot and marks the slot.
// The marked slots are taken over and written into the engine only where nothing
// else writes it at the same time: at the start of a block on the audio thread,
// by the job thread while processing is suspended (after a load or a restore), or
// by the thread that made the change when processing is idle (no block has
// started for a while), it can hold the processor's callback lock without waiting
// and no load runs. While blocks flow that thread leaves the lock to them.
//
// Besides the marks for the engine, every slot written since the last load or
// restore request is remembered: the request's job writes the file's or the saved
// values first and these after them, so a change the host made after the request
// wins, however the job and the host's calls interleave.
//
// The editor's controls write the same way: a control bound to a host parameter
// stores its value in that parameter's slot. A control whose value is no host
// parameter (a group beyond the host's ten, a field the host does not see, the
// pitch bend) queues an EditorWrite instead, which the same take-overs apply after
// the slots. A load or restore request drops the writes queued before it: they were
// meant for the records that the request replaces.
//
// Lock-free and allocation-free; every operation may be called from any thread.
#pragma once

#include "files/Records.h"

#include <array>
#include <cstddef>
#include <atomic>
#include <cstdint>

namespace drn
{
// One value an editor control writes into the engine where no host parameter
// carries it. Exactly one target is set for the record kinds.
struct EditorWrite
{
    enum class Kind : std::int32_t { instrumentFloat, instrumentInt, groupFloat, groupInt, pitchBend };

    Kind kind = Kind::instrumentFloat;
    float MInstrumentSettings::* instrumentFloat = nullptr;
    std::int32_t MInstrumentSettings::* instrumentInt = nullptr;
    float MGroupSettings::* groupFloat = nullptr;
    std::int32_t MGroupSettings::* groupInt = nullptr;
    std::int32_t groupIndex = -1;      // the group's index in the instrument's list
    float floatValue = 0.0f;           // the float fields and the pitch bend
    std::int32_t intValue = 0;         // the int32 fields
    bool updateParameters = false;     // the engine's parameter update follows
    bool updateRegions = false;        // the group's region update follows
};
} // namespace drn

namespace drn
{
class HostParameterHandOver
{
public:
    static constexpr int capacity = 128;

    // Room for the editor's writes between two take-overs: several seconds of a
    // fast drag while no block runs (the editor keeps what does not fit).
    static constexpr int editorWriteCapacity = 512;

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

    // True while a marked slot or a queued editor write waits for a take-over.
    bool hasPending() const noexcept
    {
        for (const auto& word : pending)
            if (word.load (std::memory_order_acquire) != 0)
                return true;
        return hasEditorWrites();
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
    // superseded by the file's or the saved ones, so nothing stays marked, and the
    // editor's writes queued before it are dropped when they are taken over.
    void beginRequest() noexcept
    {
        for (std::size_t word = 0; word < numWords; ++word)
        {
            pending[word].store (0, std::memory_order_relaxed);
            writtenSinceRequest[word].store (0, std::memory_order_relaxed);
        }
        requestSerial.fetch_add (1, std::memory_order_acq_rel);
    }

    // The number of the last load or restore request: an editor write queued with
    // an older number is dropped when it is taken over.
    std::uint32_t requestNumber() const noexcept { return requestSerial.load (std::memory_order_acquire); }

    // Queues an editor write made while request number `request` was the last one.
    // One thread at a time queues (the message thread). False when the queue is
    // full: the engine has taken nothing over for a while, and the caller keeps the
    // write until there is room.
    bool queueEditorWrite (const EditorWrite& write, std::uint32_t request) noexcept
    {
        const std::uint32_t tail = editorTail.load (std::memory_order_relaxed);
        if (tail - editorHead.load (std::memory_order_acquire) >= (std::uint32_t) editorWriteCapacity)
            return false;
        auto& entry = editorWrites[tail % (std::uint32_t) editorWriteCapacity];
        entry.write = write;
        entry.serial = request;
        editorTail.store (tail + 1, std::memory_order_release);
        return true;
    }

    // True while editor writes wait for a take-over.
    bool hasEditorWrites() const noexcept
    {
        return editorTail.load (std::memory_order_acquire) != editorHead.load (std::memory_order_acquire);
    }

    // Calls apply (write) for every queued editor write, oldest first, except those
    // queued before the last load or restore request. Only one thread takes over at
    // a time; a second caller meanwhile returns at once and leaves the writes for
    // the next take-over. False when the writes were left so.
    template <typename Apply>
    bool takeOverEditorWrites (Apply&& apply)
    {
        if (editorTakeOver.exchange (true, std::memory_order_acquire))
            return false;
        const std::uint32_t serial = requestSerial.load (std::memory_order_acquire);
        std::uint32_t head = editorHead.load (std::memory_order_relaxed);
        const std::uint32_t tail = editorTail.load (std::memory_order_acquire);
        for (; head != tail; ++head)
        {
            const auto& entry = editorWrites[head % (std::uint32_t) editorWriteCapacity];
            if (entry.serial == serial)
                apply (entry.write);
        }
        editorHead.store (head, std::memory_order_release);
        editorTakeOver.store (false, std::memory_order_release);
        return true;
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

    struct QueuedWrite
    {
        EditorWrite write;
        std::uint32_t serial = 0;
    };
    // A ring of editor writes: the queueing thread owns the tail, the thread taking
    // over the head; both counters run on and wrap, the index is their remainder.
    std::array<QueuedWrite, (std::size_t) editorWriteCapacity> editorWrites {};
    std::atomic<std::uint32_t> editorHead { 0 };
    std::atomic<std::uint32_t> editorTail { 0 };
    std::atomic<bool> editorTakeOver { false };
    std::atomic<std::uint32_t> requestSerial { 0 };
};
} // namespace drn
