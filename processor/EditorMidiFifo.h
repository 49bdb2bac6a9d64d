// MIDI messages on their way from the audio thread to the editor.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace drn
{
// One short MIDI message (at most three bytes) and its sample position in the block
// in which it arrived.
struct EditorMidiEvent
{
    std::uint8_t bytes[3] {};
    std::uint8_t size = 0;
    std::int32_t samplePosition = 0;
};

// A preallocated single-producer, single-consumer queue: the audio thread pushes,
// the message thread pops. Neither side allocates, locks or waits; when the editor
// falls behind, new messages are dropped rather than old ones overwritten.
template <int Capacity>
class EditorMidiFifoOf
{
public:
    static constexpr int capacity = Capacity;

    // Producer side. False (nothing stored) for an empty or longer message, or when full.
    bool push (const std::uint8_t* data, int size, int samplePosition) noexcept
    {
        if (data == nullptr || size < 1 || size > 3)
            return false;

        int start1, size1, start2, size2;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
            return false;

        auto& slot = events[(size_t) (size1 > 0 ? start1 : start2)];
        slot = {};
        for (int i = 0; i < size; ++i)
            slot.bytes[i] = data[i];
        slot.size = (std::uint8_t) size;
        slot.samplePosition = samplePosition;
        fifo.finishedWrite (1);
        return true;
    }

    // Consumer side. False when empty.
    bool pop (EditorMidiEvent& event) noexcept
    {
        int start1, size1, start2, size2;
        fifo.prepareToRead (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
            return false;

        event = events[(size_t) (size1 > 0 ? start1 : start2)];
        fifo.finishedRead (1);
        return true;
    }

    // Consumer side: drops everything queued so far.
    void discardAll() noexcept { fifo.finishedRead (fifo.getNumReady()); }

    int getNumReady() const noexcept { return fifo.getNumReady(); }

private:
    // The abstract FIFO keeps one slot free to tell full from empty.
    juce::AbstractFifo fifo { Capacity + 1 };
    std::array<EditorMidiEvent, (size_t) Capacity + 1> events {};
};
} // namespace drn
