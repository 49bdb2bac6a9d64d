// What the function ID of a knob or fader controls: how a widget position (0..1)
// becomes an instrument setting, a field of the widget's groups, the engine's pitch
// bend or a MIDI controller event; which position a stored value shows; and the
// double-click default. Works on the engine alone, so it is testable without a window.
#pragma once

#include "HostParameterHandOver.h"
#include "instrument/SettingsFields.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <vector>

class MInstrument;
class MGroup;

namespace controls
{
// The groups a mask selects: bit i of the number selects group i; a mask selecting no
// existing group, or none at all, means the current group. Null groups are left out.
std::vector<MGroup*> groupsForMask (const MInstrument& instrument, const juce::BigInteger& mask);
// The same as group indexes, for a list of numGroups groups whose current group is at
// currentGroup (-1 for none).
std::vector<int> groupIndexesForMask (int numGroups, int currentGroup, const juce::BigInteger& mask);

// Parses each distinct mask text once ("" and "-1" mean no mask).
class MaskCache
{
public:
    const juce::BigInteger& get (const juce::String& text);
    void clear() { masks.clear(); }

private:
    std::map<juce::String, juce::BigInteger> masks;
};

// What position x (0..1) of a control with this ID writes: the target, the value
// its formula gives (before the sanitiser) and what must follow.
struct ControlWrite
{
    enum class Kind { none, instrumentFloat, instrumentInt, groupFloat, pitchBend, controller };

    Kind kind = Kind::none;
    float MInstrumentSettings::* instrumentFloat = nullptr;
    std::int32_t MInstrumentSettings::* instrumentInt = nullptr;
    float MGroupSettings::* groupFloat = nullptr;
    float floatValue = 0.0f;        // float fields and the pitch bend
    std::int32_t intValue = 0;      // int32 fields; the controller's value
    int controller = -1;            // controller number, for Kind::controller
    bool updateParameters = false;
    bool updateRegions = false;     // per group written
    // The settings-field row of the host parameter that carries the field, or null
    // when no host parameter does (the editor then queues the write itself).
    const SettingsField* hostField = nullptr;

    bool isGroupWrite() const noexcept { return kind == Kind::groupFloat; }
};

ControlWrite controlWrite (const juce::var& id, double x);

// The engine write of a control's value for the group at groupIndex (ignored for
// the instrument's fields and the pitch bend).
drn::EditorWrite toEditorWrite (const ControlWrite& write, int groupIndex) noexcept;

// Writes the value of position x (0..1) for the ID straight into the engine and runs
// what must follow (the engine's parameter update, the groups' region updates, a
// queued controller). Only where nothing renders meanwhile; the editor hands its
// values over instead. Values pass the same range checks as those from files and
// host state. True when something was written.
bool applyControlValue (MInstrument& instrument, const std::vector<MGroup*>& groups, const juce::var& id, double x);

// The position that the stored value shows; 0 for an unknown ID, and for a group ID
// without a group.
double getControlValue (const MInstrument& instrument, const MGroup* firstGroup, const juce::var& id);
// The same from copies of the records and the pitch bend (-1..1); group may be null.
double getControlValue (const MInstrumentSettings& instrument, const MGroupSettings* group, float pitchBend,
                        const juce::var& id);

// The double-click default, or -1 when the ID has none.
double getControlDefaultValue (const juce::var& id);

// IDs 1 and 10 move with a skew.
bool isSkewed (const juce::var& id);

// Controller IDs: 200 + controller number; only numbers 0..127 are sent.
constexpr int firstControllerId = 200;
constexpr int lastControllerId = 399;
} // namespace controls
