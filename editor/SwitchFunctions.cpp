/*
 * Maps the numeric IDs of skin switches and combo boxes to fields of the instrument's settings and
 * of each group's settings. Changes take one of two paths: applyGroupSwitch, applyEffectSwitch and
 * applyComboValue write straight into a live MInstrument, while comboWrites and groupSwitchWrites
 * only build drn::EditorWrite records that name the field by member pointer and the groups by
 * index. buttonState and comboStoredValue read the same fields back. Switch and combo IDs sit in
 * separate tables, so 200 and 201 name an effect switch in one table and a delay sync combo in the
 * other.
 */
#include "SwitchFunctions.h"

#include "ComboItems.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"

#include <cstring>

namespace switches
{
namespace
{
// The switch field of an effect switch ID, for a record that may be const.
template <typename Settings>
auto* effectField (Settings& s, int id) noexcept
{
    // The settings are taken by a deduced type so that one table serves both const and mutable
    // records; the returned pointer carries the same constness.
    switch (id)
    {
        case 200: return &s.distortionOn;
        case 201: return &s.delayOn;
        case 202: return &s.chorusOn;
        case 203: return &s.reverbOn;
        case 204: return &s.cabinetOn;
        // The null is cast to the field pointer type because every return in an auto function must
        // deduce the same type, and a bare nullptr would deduce std::nullptr_t.
        default:  return static_cast<decltype (&s.distortionOn)> (nullptr);
    }
}
} // namespace

std::int32_t* effectSwitchField (MInstrumentSettings& s, int id) noexcept
{
    return effectField (s, id);
}

int indexOfGroup (const MInstrument& instrument, const MGroup* group)
{
    // A null group never matches, so it gives -1, like a group the instrument does not hold.
    for (std::int32_t i = 0; i < instrument.getNumGroups(); ++i)
        if (group != nullptr && instrument.getGroup (i) == group)
            return i;
    return -1;
}

bool applyGroupSwitch (MInstrument& instrument, const std::vector<MGroup*>& groups, int id, bool on)
{
    // Only the three group switches are handled here; any other ID returns false at once.
    if (id != releaseTriggerSwitch && id != disabledSwitch && id != activeSwitch)
        return false;
    bool any = false;
    for (auto* group : groups)
    {
        if (group == nullptr)
            continue;
        // This becomes true as soon as one non-null group is reached, so an empty or all-null list
        // gives false.
        any = true;
        if (id == releaseTriggerSwitch)
            group->settings.releaseTrigger = on ? 1 : 0;
        else if (id == disabledSwitch)
            group->settings.disabled = on ? 1 : 0;
        else
            instrument.queueGroupActivation (indexOfGroup (instrument, group), on);
    }
    return any;
}

bool applyEffectSwitch (MInstrument& instrument, int id, bool on)
{
    // Only IDs 200 to 204 are handled; for any other ID the instrument is left untouched and false
    // is returned.
    auto* field = effectSwitchField (instrument.settings, id);
    if (field == nullptr)
        return false;
    *field = on ? 1 : 0;
    instrument.updateParameters();
    return true;
}

int buttonState (const MInstrument& instrument, const MGroup* firstGroup, int id)
{
    // The first group stands for the whole selection; without one, the group switches read as -1.
    return buttonState (instrument.settings, firstGroup != nullptr ? &firstGroup->settings : nullptr, id);
}

int buttonState (const MInstrumentSettings& settings, const MGroupSettings* group, int id)
{
    switch (id)
    {
        // The group's own flag, not the engine's list of active groups: the audio
        // thread edits that list, while the flag is one word it keeps in step.
        case releaseTriggerSwitch: return group == nullptr ? -1 : (group->releaseTrigger != 0 ? 1 : 0);
        case disabledSwitch:       return group == nullptr ? -1 : (group->disabled != 0 ? 1 : 0);
        case activeSwitch:         return group == nullptr ? -1 : (group->active != 0 ? 1 : 0);
        default:
            break;
    }
    // Effect switches are read from the instrument record, whether or not a group is given.
    if (const auto* field = effectField (settings, id))
        return *field != 0 ? 1 : 0;
    // -1 means there is no state to show: no group for a group switch, or an ID in neither table.
    return -1;
}

int noteOf (const juce::var& noteProperty)
{
    // A note property that was never set reads as note 0.
    if (noteProperty.isVoid())
        return 0;
    // Other var types, such as objects or arrays, are refused with -1.
    if (! (noteProperty.isInt() || noteProperty.isInt64() || noteProperty.isDouble() || noteProperty.isString()))
        return -1;
    const auto wide = noteProperty.isString() ? noteProperty.toString().getLargeIntValue() : (juce::int64) noteProperty;
    // Only MIDI note numbers pass: "64" and 64 give 64, while 128 and -1 give -1.
    return (wide >= 0 && wide <= 127) ? (int) wide : -1;
}

bool noteSwitchEvent (const juce::var& noteProperty, bool on, std::uint8_t& status, std::uint8_t& note,
                      std::uint8_t& velocity)
{
    const int n = noteOf (noteProperty);
    if (n < 0)
        return false;
    // When on, this is a note-on on channel 1 with velocity 100; when off, a note-off with
    // velocity 0.
    status = on ? 0x90 : 0x80;
    note = (std::uint8_t) n;
    velocity = on ? 100 : 0;
    return true;
}

bool queueNoteSwitch (MInstrument& instrument, const juce::var& noteProperty, bool on)
{
    std::uint8_t status = 0, note = 0, velocity = 0;
    // An unreadable note queues nothing and returns false.
    if (! noteSwitchEvent (noteProperty, on, status, note, velocity))
        return false;
    instrument.queueMidiEvent (status, 0, note, velocity, -1);
    return true;
}

namespace
{
template <typename Settings>
auto* comboField (Settings& s, int id) noexcept
{
    switch (id)
    {
        // These are the instrument-wide combo fields; comboMember lists the same IDs as member
        // pointers, and the two tables must match for applyComboValue and comboWrites to reach the
        // same field.
        case 1:   return &s.interpolation;
        case 2:   return &s.velocityCurve;
        case 3:   return &s.voiceMode;
        case 4:   return &s.lfoShape;
        case 5:   return &s.lfoDestination;
        case 6:   return &s.modulationSource;
        case 7:   return &s.filterType;
        case 200: return &s.delaySyncLeft;
        case 201: return &s.delaySyncRight;
        default:  return static_cast<decltype (&s.interpolation)> (nullptr);
    }
}

template <typename Settings>
auto* groupComboField (Settings& s, int id) noexcept
{
    switch (id)
    {
        // The per-group combo fields are reached only when the ID is not an instrument one.
        case 100: return &s.rule;
        case 101: return &s.pickMode;
        case 102: return &s.outputPair;
        default:  return static_cast<decltype (&s.rule)> (nullptr);
    }
}

bool comboUpdatesParameters (int id) noexcept
{
    // Only these IDs call updateParameters after a write; the others are only stored.
    return id == 4 || id == 7 || id == 200 || id == 201;
}
} // namespace

bool applyComboValue (MInstrument& instrument, const std::vector<MGroup*>& groups, int id, int index)
{
    // The output pair keeps its own bound (15); other IDs store only an index of their
    // item list.
    if (index < 0 || (id != 102 && index >= skin::comboItemsFor (id).size()))
        return false;

    // Instrument fields come first; the group loop is reached only for IDs 100 to 102 and for
    // unknown IDs, which find no field and give false.
    if (auto* field = comboField (instrument.settings, id))
    {
        *field = index;
        if (comboUpdatesParameters (id))
            instrument.updateParameters();
        return true;
    }

    bool any = false;
    for (auto* group : groups)
    {
        if (group == nullptr)
            continue;
        // The output pair is capped at 15 in each group, so index 20 stores 15.
        if (auto* field = groupComboField (group->settings, id))
        {
            *field = id == 102 ? juce::jmin (index, 15) : index;
            any = true;
        }
    }
    return any;
}

namespace
{
// This is the member-pointer twin of comboField, used where a write is described rather than
// performed.
std::int32_t MInstrumentSettings::* comboMember (int id) noexcept
{
    switch (id)
    {
        case 1:   return &MInstrumentSettings::interpolation;
        case 2:   return &MInstrumentSettings::velocityCurve;
        case 3:   return &MInstrumentSettings::voiceMode;
        case 4:   return &MInstrumentSettings::lfoShape;
        case 5:   return &MInstrumentSettings::lfoDestination;
        case 6:   return &MInstrumentSettings::modulationSource;
        case 7:   return &MInstrumentSettings::filterType;
        case 200: return &MInstrumentSettings::delaySyncLeft;
        case 201: return &MInstrumentSettings::delaySyncRight;
        default:  return nullptr;
    }
}

std::int32_t MGroupSettings::* groupComboMember (int id) noexcept
{
    switch (id)
    {
        case 100: return &MGroupSettings::rule;
        case 101: return &MGroupSettings::pickMode;
        case 102: return &MGroupSettings::outputPair;
        default:  return nullptr;
    }
}
} // namespace

std::vector<drn::EditorWrite> comboWrites (int id, int index, const std::vector<int>& groupIndexes)
{
    std::vector<drn::EditorWrite> writes;
    // The index check matches applyComboValue's; a refused index gives no writes.
    if (index < 0 || (id != 102 && index >= skin::comboItemsFor (id).size()))
        return writes;
    drn::EditorWrite w;
    if (auto field = comboMember (id))
    {
        w.kind = drn::EditorWrite::Kind::instrumentInt;
        w.instrumentInt = field;
        w.intValue = index;
        w.updateParameters = comboUpdatesParameters (id);
        writes.push_back (w);
        // An instrument field gives exactly one write, whatever groups are listed.
        return writes;
    }
    if (auto field = groupComboMember (id))
    {
        w.kind = drn::EditorWrite::Kind::groupInt;
        w.groupInt = field;
        w.intValue = id == 102 ? juce::jmin (index, 15) : index;
        // Each non-negative group index gets one write, all with the same value; negative indexes
        // are skipped.
        for (int g : groupIndexes)
            if (g >= 0)
            {
                w.groupIndex = g;
                writes.push_back (w);
            }
    }
    return writes;
}

std::vector<drn::EditorWrite> groupSwitchWrites (int id, const std::vector<int>& groupIndexes, bool on)
{
    std::vector<drn::EditorWrite> writes;
    // The active switch has no write here, so it gives an empty list, like an unknown ID.
    if (id != releaseTriggerSwitch && id != disabledSwitch)
        return writes;
    drn::EditorWrite w;
    w.kind = drn::EditorWrite::Kind::groupInt;
    w.groupInt = id == releaseTriggerSwitch ? &MGroupSettings::releaseTrigger : &MGroupSettings::disabled;
    w.intValue = on ? 1 : 0;
    for (int g : groupIndexes)
        if (g >= 0)
        {
            w.groupIndex = g;
            writes.push_back (w);
        }
    return writes;
}

bool comboStoredValue (const MInstrument& instrument, const MGroup* firstGroup, int id, int& value)
{
    return comboStoredValue (instrument.settings, firstGroup != nullptr ? &firstGroup->settings : nullptr, id, value);
}

bool comboStoredValue (const MInstrumentSettings& settings, const MGroupSettings* group, int id, int& value)
{
    // Instrument fields are checked first, then the group's; the result is false when neither
    // table has the ID, or when a group field is asked for with no group.
    if (const auto* field = comboField (settings, id))
    {
        value = *field;
        return true;
    }
    if (group == nullptr)
        return false;
    if (const auto* field = groupComboField (*group, id))
    {
        value = *field;
        return true;
    }
    return false;
}

juce::String bytesAsCharacters (const std::string& text)
{
    juce::String result;
    // Two bytes per character cover the UTF-8 of code points 128 to 255, which is what each byte
    // above 127 becomes.
    result.preallocateBytes (text.size() * 2);
    for (const char c : text)
    {
        // Copying stops at the first zero byte, as strlen does in appendGroupName.
        if (c == 0)
            break;
        // Each byte becomes the code point of the same value, so byte 0xE9 becomes U+00E9.
        result += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    }
    return result;
}

namespace
{
// A group's name for the label: UTF-8, or byte by byte when it is not UTF-8.
void appendGroupName (juce::String& result, const std::string& name)
{
    const auto* bytes = name.c_str();
    // strlen stops at the first zero byte, so anything after an embedded zero in the name is not
    // shown.
    const auto length = std::strlen (bytes);
    // A name that is not UTF-8 is shown byte by byte rather than dropped.
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) length))
        result += juce::String::fromUTF8 (bytes, (int) length);
    else
        result += bytesAsCharacters (name);
    // Every name is followed by a space, so two active groups give "A B " with a trailing space.
    result += " ";
}
} // namespace

juce::String activeGroupNames (const MInstrument& instrument)
{
    juce::String result;
    for (std::int32_t i = 0; i < instrument.getNumGroups(); ++i)
    {
        const auto* group = instrument.getGroup (i);
        // The active flag is read from the instrument's own group settings.
        if (group != nullptr && group->settings.active != 0)
            appendGroupName (result, group->name);
    }
    return result;
}

juce::String activeGroupNames (const MInstrument& instrument, const std::vector<MGroupSettings>& groups)
{
    juce::String result;
    for (std::int32_t i = 0; i < instrument.getNumGroups(); ++i)
    {
        const auto* group = instrument.getGroup (i);
        // The flags come from the given list, matched to groups by index; groups beyond its end
        // are skipped.
        if (group != nullptr && (std::size_t) i < groups.size() && groups[(std::size_t) i].active != 0)
            appendGroupName (result, group->name);
    }
    return result;
}
juce::String activeGroupNames (const std::vector<std::string>& names, const std::vector<MGroupSettings>& groups)
{
    juce::String result;
    // Names and settings are paired by index, up to the end of the shorter list.
    for (std::size_t i = 0; i < names.size() && i < groups.size(); ++i)
        if (groups[i].active != 0)
            appendGroupName (result, names[i]);
    return result;
}
} // namespace switches
