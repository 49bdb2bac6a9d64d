// What the editor shows of the engine, published by the processor so that the editor
// never reads the engine's records while another thread writes them, and never takes
// a lock that the audio thread takes.
//
// Two parts:
// - EngineView: the settings record, the groups' records, the current group and the
//   pitch bend. Copied by whoever may read the engine at that moment (the audio
//   thread after a block, the job thread at the end of a load or restore, a thread
//   that has just handed values over between blocks) into a triple buffer: the
//   producer never waits, the editor takes the newest complete copy.
// - InstrumentTexts: the instrument's name, its groups' names and its skin, made
//   by a load (or construction) and replaced as a whole under a lock of its own,
//   which the audio thread never takes.
#pragma once

#include "files/Records.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class MInstrument;

namespace drn
{
struct EngineView
{
    MInstrumentSettings settings {};
    // By group index; only the fields before the records' reserved bytes are copied.
    std::vector<MGroupSettings> groups;
    std::int32_t currentGroup = -1;   // index, -1 for none
    float pitchBend = 0.0f;
    // The instrument (see InstrumentTexts::serial) whose groups these are.
    std::uint64_t instrumentSerial = 0;
    bool valid = false;

    std::int32_t numGroups() const noexcept { return (std::int32_t) groups.size(); }
    const MGroupSettings* group (int index) const noexcept
    {
        return index >= 0 && index < numGroups() ? &groups[(std::size_t) index] : nullptr;
    }

    // The leading fields of a group's record, the part anything shows.
    static void copyGroup (MGroupSettings& to, const MGroupSettings& from) noexcept
    {
        std::memcpy (&to, &from, offsetof (MGroupSettings, reserved96));
    }
};

struct InstrumentTexts
{
    // Counts the instruments a processor has held: a view with the same serial
    // describes the same group list.
    std::uint64_t serial = 0;
    std::string name;
    std::vector<std::string> groupNames;
    std::string skinXml;
    // The instrument's own bytes, shared with the engine; null when it has none.
    std::shared_ptr<const std::vector<std::uint8_t>> skinImage;
    std::int32_t colour = 0;   // the settings record's colour when the texts were made
};

// The texts of an instrument that no other thread changes meanwhile.
std::shared_ptr<const InstrumentTexts> captureInstrumentTexts (const MInstrument& instrument, std::uint64_t serial);

// The settings, groups, current group and pitch bend of an instrument into view.
// Copies at most as many groups as view already holds room for; never allocates.
void fillEngineView (EngineView& view, const MInstrument& instrument, std::uint64_t serial) noexcept;

// Three copies of the view: the producer fills its own, then swaps it with the
// middle one; the reader swaps the middle one with its own when it is newer. Nobody
// waits and nobody reads a copy being written.
class EngineViewBuffer
{
public:
    // Producer side. One producer at a time: a second one gets null and publishes
    // nothing. Never allocates, never waits.
    EngineView* tryBeginPublish() noexcept
    {
        if (producing.test_and_set (std::memory_order_acquire))
            return nullptr;
        return &slots[(std::size_t) back];
    }

    void endPublish() noexcept
    {
        slots[(std::size_t) back].valid = true;
        back = (int) (middle.exchange ((std::uint32_t) back | freshBit, std::memory_order_acq_rel) & indexMask);
        producing.clear (std::memory_order_release);
    }

    // Reader side, one thread at a time: copies the newest view into out (which may
    // allocate: never on the audio thread). False when nothing was published yet.
    bool read (EngineView& out)
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) != 0)
            front = (int) (middle.exchange ((std::uint32_t) front, std::memory_order_acq_rel) & indexMask);
        const auto& view = slots[(std::size_t) front];
        if (! view.valid)
            return false;
        out.settings = view.settings;
        out.groups.assign (view.groups.begin(), view.groups.end());
        out.currentGroup = view.currentGroup;
        out.pitchBend = view.pitchBend;
        out.instrumentSerial = view.instrumentSerial;
        out.valid = true;
        return true;
    }

    // Gives every copy room for count groups. Only while neither a producer nor the
    // reader can be inside (the caller keeps both out).
    void resizeGroups (std::size_t count)
    {
        for (auto& slot : slots)
            slot.groups.resize (count);
    }

private:
    static constexpr std::uint32_t freshBit = 4;
    static constexpr std::uint32_t indexMask = 3;

    std::array<EngineView, 3> slots;
    int back = 0;    // the producers' copy (one producer at a time)
    int front = 2;   // the reader's copy
    std::atomic<std::uint32_t> middle { 1 };
    std::atomic_flag producing = ATOMIC_FLAG_INIT;
};
} // namespace drn
