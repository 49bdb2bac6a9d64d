#include "instrument/SavedState.h"

#include "EngineConstants.h"
#include "files/LittleEndian.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/RecordSanitiser.h"

#include <cstring>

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

bool parseSavedStateBlock (const void* data, std::size_t size, MSavedState& out)
{
    if (data == nullptr || size < headBytes)
        return false;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const std::int32_t count = le::getI32 (bytes + countOffset);
    if (count < 0 || (std::size_t) count > (size - headBytes) / groupBytes)
        return false;

    MSavedState state;
    std::memcpy (&state.settings, bytes, settingsBytes);
    sanitiseInstrumentSettings (state.settings);
    state.currentGroup = le::getI32 (bytes + currentOffset);

    state.groups.resize ((std::size_t) count);
    for (std::size_t i = 0; i < (std::size_t) count; ++i)
    {
        std::memcpy (&state.groups[i], bytes + headBytes + i * groupBytes, groupBytes);
        sanitiseGroupSettings (state.groups[i]);
    }

    out = std::move (state);
    return true;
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

void restoreSavedState (MInstrument& instrument, const MSavedState& state)
{
    auto* target = reinterpret_cast<std::uint8_t*> (&instrument.settings);
    const auto* source = reinterpret_cast<const std::uint8_t*> (&state.settings);
    for (const auto& range : restoredSettings)
        std::memcpy (target + range.begin, source + range.begin, range.end - range.begin);

    instrument.updateParameters();

    const auto count = (std::int32_t) state.groups.size();
    if (count != instrument.getNumGroups())
        return;

    instrument.deactivateAllGroups();
    for (std::int32_t i = 0; i < count; ++i)
    {
        MGroup* group = instrument.getGroup (i);
        group->settings = state.groups[(std::size_t) i];
        group->updateRegions();
        if (group->settings.active != 0)
        {
            // The flag mirrors membership of the active list: activateGroup sets it.
            group->settings.active = 0;
            instrument.activateGroup (group);
        }
    }
    instrument.setCurrentGroupIndex (state.currentGroup);
}
