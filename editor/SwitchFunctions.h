// What the function ID of a skin button, combo box or label means on the engine: the
// group and effect switches, the note switch, the combo targets and the label texts.
// Works on the engine alone, so it is testable without a window. Structure changes
// (group activation) are queued to the engine, which applies them on the audio
// thread in order with the notes.
#pragma once

#include "HostParameterHandOver.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class MInstrument;
class MGroup;
struct MInstrumentSettings;
struct MGroupSettings;

namespace switches
{
// Button function IDs.
enum ButtonId
{
    instrumentMenu = 1, groupMenu = 2, loadInstrument = 3, previousInstrument = 4, nextInstrument = 5,
    previousGroup = 6, nextGroup = 7, infoBox = 8, panic = 9, noteSwitch = 10, website = 11,
    releaseTriggerSwitch = 100, disabledSwitch = 101, activeSwitch = 102,
    firstEffectSwitch = 200, lastEffectSwitch = 204
};

// The switch field of an effect switch ID (200 distortion, 201 delay, 202 chorus,
// 203 reverb, 204 cabinet), or null.
std::int32_t* effectSwitchField (MInstrumentSettings& settings, int id) noexcept;

// Group switches 100 to 102 on the button's groups for its toggle state: 100 and 101
// write the groups' fields, 102 queues the groups' activation or deactivation. True
// when the ID is a group switch and there was a group.
bool applyGroupSwitch (MInstrument& instrument, const std::vector<MGroup*>& groups, int id, bool on);

// Effect switches 200 to 204: the field becomes the state, then the engine's parameter
// update. True when the ID is an effect switch.
bool applyEffectSwitch (MInstrument& instrument, int id, bool on);

// The state a refresh gives a button: 1 on, 0 off, -1 unchanged (other IDs, and group
// switches without a group).
int buttonState (const MInstrument& instrument, const MGroup* firstGroup, int id);
// The same from copies of the records; group may be null.
int buttonState (const MInstrumentSettings& instrument, const MGroupSettings* group, int id);

// The toggling note switch: queues note-on (velocity 100) or note-off on channel 0.
// Without a note property the note is 0; a note outside 0 to 127 sends nothing.
bool queueNoteSwitch (MInstrument& instrument, const juce::var& noteProperty, bool on);

// The note of a note button, or -1 when it has none that is a MIDI note.
int noteOf (const juce::var& noteProperty);

// The event of the toggling note switch (status 0x90 with velocity 100, or 0x80 with
// 0, channel 0); false when the note sends nothing.
bool noteSwitchEvent (const juce::var& noteProperty, bool on, std::uint8_t& status, std::uint8_t& note,
                      std::uint8_t& velocity);

// Combo boxes: stores the chosen item's index as the ID says (group IDs on every group
// given), followed by the parameter update for 4, 7, 200 and 201. The output pair (102)
// stores at most 15; for the other IDs an index outside the item list is not stored.
// True when something was stored.
bool applyComboValue (MInstrument& instrument, const std::vector<MGroup*>& groups, int id, int index);

// The same choices as engine writes for the editor's hand-over: one for an
// instrument field, else one per group index given (group indexes below 0 are
// skipped). Empty when applyComboValue would store nothing.
std::vector<drn::EditorWrite> comboWrites (int id, int index, const std::vector<int>& groupIndexes);

// The writes of group switches 100 and 101 for the groups at groupIndexes; empty for
// other IDs (102 goes through the engine's queue of group activations).
std::vector<drn::EditorWrite> groupSwitchWrites (int id, const std::vector<int>& groupIndexes, bool on);

// The stored value a combo box shows; false to leave the box unchanged (unknown ID,
// group ID without a group).
bool comboStoredValue (const MInstrument& instrument, const MGroup* firstGroup, int id, int& value);
// The same from copies of the records; group may be null.
bool comboStoredValue (const MInstrumentSettings& instrument, const MGroupSettings* group, int id, int& value);

// Label texts: each byte as one character (up to the first zero), and the names of the
// active groups in list order, each decoded as UTF-8 and followed by one blank.
juce::String bytesAsCharacters (const std::string& text);
juce::String activeGroupNames (const MInstrument& instrument);
// The same with the active flags taken from copies of the groups' records (by group
// index; groups without a copy count as inactive). The names come from the instrument.
juce::String activeGroupNames (const MInstrument& instrument, const std::vector<MGroupSettings>& groups);

// The same from the groups' names and copies of their records (by group index).
juce::String activeGroupNames (const std::vector<std::string>& names, const std::vector<MGroupSettings>& groups);

// The index of a group in the instrument's list, or -1.
int indexOfGroup (const MInstrument& instrument, const MGroup* group);
} // namespace switches
