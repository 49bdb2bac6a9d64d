#include "instrument/SavedState.h"

#include "EngineConstants.h"
#include "files/LittleEndian.h"
#include "files/SampleMemory.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/RecordSanitiser.h"

#include <cstring>
#include <new>

static_assert (sizeof (MInstrumentSettings) == 592, "the saved settings record is 592 bytes");
static_assert (sizeof (MGroupSettings) == 580, "a saved group record is 580 bytes");

namespace
{
constexpr std::size_t settingsBytes = sizeof (MInstrumentSettings);
constexpr std::size_t groupBytes = sizeof (MGroupSettings);
constexpr std::size_t countOffset = settingsBytes;            // 592
constexpr std::size_t currentOffset = settingsBytes + 4;      // 596
constexpr std::size_t headBytes = settingsBytes + 8;          // 600

// Byte ranges [begin, end) of the settings record that a restore writes back. The
// streaming and voice set-up, the stored controller-91 depth, the reserved word, the
// colour, the hard clip and the reserved tail keep the loaded file's values.
struct ByteRange { std::size_t begin, end; };
constexpr ByteRange restoredSettings[] = { { 32, 76 }, { 80, 88 }, { 92, 100 }, { 108, 192 } };
} // namespace

SavedStatePath splitStateBlob (const void* data, std::size_t size, std::string& path, std::size_t& blockOffset)
{
    if (data == nullptr || size == 0)
        return SavedStatePath::malformed;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const std::size_t searched = size < engine::savedPathBytes ? size : engine::savedPathBytes;
    const void* zero = std::memchr (bytes, 0, searched);
    if (zero == nullptr)
        return SavedStatePath::malformed;

    const std::size_t length = (std::size_t) (static_cast<const std::uint8_t*> (zero) - bytes);
    if (length == 0)
        return SavedStatePath::noInstrument;

    path.assign (reinterpret_cast<const char*> (bytes), length);
    blockOffset = length + 1;
    return SavedStatePath::instrument;
}

bool readSavedStateBlock (const void* data, std::size_t size, MSavedStateView& out) noexcept
{
    if (data == nullptr || size < headBytes)
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const std::int32_t count = le::getI32 (bytes + countOffset);
    if (count < 0 || (std::size_t) count > (size - headBytes) / groupBytes)
        return false;

    MSavedStateView view;
    std::memcpy (&view.settings, bytes, settingsBytes);
    sanitiseInstrumentSettings (view.settings);
    view.currentGroup = le::getI32 (bytes + currentOffset);
    view.groupCount = count;
    view.records = bytes + headBytes;
    out = view;
    return true;
}

MGroupSettings MSavedStateView::group (std::int32_t i) const noexcept
{
    MGroupSettings g;
    std::memcpy (&g, records + (std::size_t) i * groupBytes, groupBytes);
    sanitiseGroupSettings (g);
    return g;
}

std::size_t MSavedStateView::blockBytes() const noexcept
{
    return headBytes + (std::size_t) (groupCount > 0 ? groupCount : 0) * groupBytes;
}

bool parseSavedStateBlock (const void* data, std::size_t size, MSavedState& out)
{
    MSavedStateView view;
    if (! readSavedStateBlock (data, size, view))
        return false;

    MSavedState state;
    state.settings = view.settings;
    state.currentGroup = view.currentGroup;
    state.groups.reserve ((std::size_t) view.groupCount);
    for (std::int32_t i = 0; i < view.groupCount; ++i)
        state.groups.push_back (view.group (i));

    out = std::move (state);
    return true;
}

// ---- the shared copy ---------------------------------------------------------------------

namespace
{
// Frees the copy and takes its bytes off the count.
struct CountedStateDelete
{
    std::size_t bytes;
    void operator() (const std::uint8_t* p) const noexcept
    {
        delete[] p;
        countSavedStateBytes (-(std::int64_t) bytes);
    }
};
} // namespace

MSavedStateBytes MSavedStateBytes::copyOf (const void* data, std::size_t size) noexcept
{
    MSavedStateBytes copy;
    if (data == nullptr || size == 0)
        return copy;

    auto* raw = new (std::nothrow) std::uint8_t[size];
    if (raw == nullptr)
        return copy;
    std::memcpy (raw, data, size);
    countSavedStateBytes ((std::int64_t) size);
    try
    {
        copy.storage = std::shared_ptr<const std::uint8_t> (raw, CountedStateDelete { size });
    }
    catch (...)
    {
        // The shared owner's bookkeeping could not be allocated: the constructor has
        // freed the copy (and its count) through the deleter.
        return MSavedStateBytes();
    }
    copy.start = raw;
    copy.length = size;
    return copy;
}

MSavedStateBytes MSavedStateBytes::from (std::size_t offset) const noexcept
{
    if (offset >= length)
        return MSavedStateBytes();
    MSavedStateBytes part (*this);
    part.start += offset;
    part.length -= offset;
    return part;
}

std::string cutUtf8 (const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;

    // Back off over continuation bytes (10xxxxxx) so that the cut falls in front of
    // the first byte of a character.
    std::size_t end = maxBytes;
    while (end > 0 && ((std::uint8_t) text[end] & 0xC0) == 0x80)
        --end;
    return text.substr (0, end);
}

void appendStateBlob (std::vector<std::uint8_t>& out, const std::string& path, const MSavedState& state)
{
    // A zero byte inside the text would end the path early on reading: the path
    // ends there already.
    std::string text = path.substr (0, path.find ('\0'));
    text = cutUtf8 (text, engine::savedPathBytes - 1);

    out.reserve (out.size() + text.size() + 1 + headBytes + state.groups.size() * groupBytes);
    le::Writer w (out);
    w.bytes (text.data(), text.size());
    w.u8 (0);
    w.bytes (&state.settings, settingsBytes);
    w.i32 ((std::int32_t) state.groups.size());
    w.i32 (state.currentGroup);
    for (const auto& group : state.groups)
        w.bytes (&group, groupBytes);
}

MSavedState captureSavedState (const MInstrument& instrument)
{
    MSavedState state;
    state.settings = instrument.settings;
    state.currentGroup = instrument.getCurrentGroupIndex();
    state.groups.reserve (instrument.groups.size());
    for (const auto* group : instrument.groups)
        state.groups.push_back (group->settings);
    return state;
}

namespace
{
// The settings subset, then (when count matches the instrument) every group record
// as groupAt (i) gives it and the current group.
template <typename GroupAt>
void restoreInto (MInstrument& instrument, const MInstrumentSettings& settings, std::int32_t count,
                  std::int32_t currentGroup, GroupAt&& groupAt)
{
    auto* target = reinterpret_cast<std::uint8_t*> (&instrument.settings);
    const auto* source = reinterpret_cast<const std::uint8_t*> (&settings);
    for (const auto& range : restoredSettings)
        std::memcpy (target + range.begin, source + range.begin, range.end - range.begin);

    instrument.updateParameters();

    if (count != instrument.getNumGroups())
        return;

    instrument.deactivateAllGroups();
    for (std::int32_t i = 0; i < count; ++i)
    {
        MGroup* group = instrument.getGroup (i);
        group->settings = groupAt (i);
        group->updateRegions();
        if (group->settings.active != 0)
        {
            // The flag mirrors membership of the active list: activateGroup sets it.
            group->settings.active = 0;
            instrument.activateGroup (group);
        }
    }
    instrument.setCurrentGroupIndex (currentGroup);
}
} // namespace

void restoreSavedState (MInstrument& instrument, const MSavedState& state)
{
    restoreInto (instrument, state.settings, (std::int32_t) state.groups.size(), state.currentGroup,
                 [&state] (std::int32_t i) -> const MGroupSettings& { return state.groups[(std::size_t) i]; });
}

void restoreSavedState (MInstrument& instrument, const MSavedStateView& state)
{
    // A view without records (never read from a block) restores the settings only.
    const std::int32_t count = state.records != nullptr ? state.groupCount : -1;
    restoreInto (instrument, state.settings, count, state.currentGroup,
                 [&state] (std::int32_t i) { return state.group (i); });
}
