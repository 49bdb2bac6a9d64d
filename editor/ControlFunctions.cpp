/*
 * Turns a knob or fader position (0..1) for a function ID into a ControlWrite, and turns stored
 * values back into positions. The functions table gives each ID a Mapping formula, a default and a
 * group or instrument target. fieldOf prefers the engine's settings-field row and otherwise uses
 * the row's own member pointers. IDs 200..399 skip the table and become MIDI controller writes.
 * Pitch bend returns before any field is looked up. applyControlValue writes straight into the
 * engine through toEditorWrite and applyEditorWrite. Group writes go to the groups a decimal bit
 * mask selects, which MaskCache parses once per text.
 */
#include "ControlFunctions.h"

#include "CDRNParameters.h"
#include "SwitchFunctions.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"

#include <cmath>

namespace controls
{
namespace
{
// The ID as an integer; -1 for anything that is not one (a text function).
int idOf (const juce::var& id)
{
    // Doubles, strings and void give -1, which no table row or controller range matches, so such
    // IDs write nothing and read 0.
    return id.isInt() || id.isInt64() ? (int) id : -1;
}

// dB scale of IDs 2 and 100: bottom -30, top +6.
constexpr double dbSpan = 36.0, dbTop = 6.0;

// How a position becomes a stored value, and back.
enum class Mapping
{
    position,        // x
    magnitude,       // |x|
    decibels,        // (x - 1) * 36 + 6
    pan,             // (x - 0.5) * 2
    lfoRate,         // |x + 0.001| * 20
    glide,           // |x * 1000|
    milliseconds,    // x * 1000
    twice,           // 2x
    tune,            // (x - 0.5) * 24
    // Truncation goes toward zero: x = 0.5 gives -30, x = 0.99 gives trunc(-0.6) = 0, x = 0 gives
    // -60.
    velocityFloor,   // trunc ((x - 1) * 60)
    velocityOffset,  // trunc ((x - 1) * 30)
    velocity,        // trunc (x * 127)
    // Not a settings field: the value is -1..1, and controlWrite and getControlValue handle it
    // before fieldOf.
    pitchBend        // (x - 0.5) * 2 into the engine's bend
};

// One function ID of a knob or fader. Where the ID is a settings field of the
// table that the host parameters are built from, the field comes from that row;
// the others name their field here.
struct Function
{
    int id;
    Mapping mapping;
    // Only ID 11 uses -1; getControlDefaultValue passes it on, and the fader then ignores
    // double-clicks.
    double defaultValue;        // the double-click default; -1 for none
    bool group;                 // a field of the groups' records
    // Selects updateParameters for instrument writes and updateRegions for group writes.
    bool update;                // parameter update (instrument) or region update (group)
    // These three pointers are read only when engine::findSettingsField finds no row for the ID.
    // Rows that give fewer initialisers leave them null.
    float MInstrumentSettings::* ownFloat = nullptr;
    std::int32_t MInstrumentSettings::* ownInt = nullptr;
    float MGroupSettings::* ownGroupFloat = nullptr;
};

// The position of 0 dB on the -30 to +6 dB scale, in single precision.
constexpr double zeroDbPosition = (double) (1.0f - 6.0f / 36.0f);

// For the decibel rows, zeroDbPosition solves (x - 1) * 36 + 6 = 0, giving x = 1 - 6/36 ≈ 0.833.
// Each ID appears once, and functionOf takes the first match.
const Function functions[] = {
    { 1,   Mapping::glide,          0.5,  false, false },
    { 2,   Mapping::decibels,       zeroDbPosition, false, true },
    { 3,   Mapping::pan,            0.5,  false, true },
    { 4,   Mapping::lfoRate,        0.0,  false, true },
    { 5,   Mapping::magnitude,      0.0,  false, false },
    { 6,   Mapping::magnitude,      0.0,  false, false, &MInstrumentSettings::effectDepth },
    { 7,   Mapping::velocityFloor,  0.0,  false, true,  nullptr, &MInstrumentSettings::velocityFloor },
    { 8,   Mapping::velocityOffset, 1.0,  false, true,  nullptr, &MInstrumentSettings::velocityOffset },
    { 9,   Mapping::pitchBend,      0.5,  false, false },
    { 10,  Mapping::position,       1.0,  false, true },
    { 11,  Mapping::velocity,       -1.0, false, false, nullptr, &MInstrumentSettings::fixedVelocity },
    { 100, Mapping::decibels,       zeroDbPosition, true, true },
    { 101, Mapping::twice,          0.5,  true, true },
    { 102, Mapping::twice,          0.5,  true, true },
    { 103, Mapping::twice,          0.5,  true, true },
    { 104, Mapping::twice,          0.5,  true, true },
    { 105, Mapping::milliseconds,   0.0,  true, true, nullptr, nullptr, &MGroupSettings::releaseDecay },
    { 106, Mapping::pan,            0.5,  true, true },
    { 107, Mapping::tune,           0.5,  true, false },
    { 400, Mapping::position,       0.5,  false, true },
    { 401, Mapping::position,       0.5,  false, true },
    { 402, Mapping::position,       0.5,  false, true },
    { 405, Mapping::position,       0.25, false, true },
    { 406, Mapping::position,       0.3,  false, true },
    { 407, Mapping::position,       0.5,  false, true },
    { 408, Mapping::position,       0.5,  false, true },
    { 409, Mapping::position,       0.5,  false, true },
    { 410, Mapping::position,       0.5,  false, true },
    { 411, Mapping::position,       0.5,  false, true },
    { 412, Mapping::position,       0.5,  false, true },
    { 413, Mapping::position,       0.5,  false, true },
    { 414, Mapping::position,       0.5,  false, true },
};

// Linear search; null for an unknown ID, including the -1 that idOf gives for non-integers.
const Function* functionOf (int id)
{
    for (const auto& f : functions)
        if (f.id == id)
            return &f;
    return nullptr;
}

// The field a function writes: its settings-field row's, else its own.
struct Field
{
    float MInstrumentSettings::* instrumentFloat = nullptr;
    std::int32_t MInstrumentSettings::* instrumentInt = nullptr;
    float MGroupSettings::* groupFloat = nullptr;
    const SettingsField* row = nullptr;
};

// A settings-field row wins outright: its pointers are copied even where they are null, and the
// function's own pointers are then not consulted.
Field fieldOf (const Function& f)
{
    Field field;
    if (const SettingsField* row = engine::findSettingsField (f.id, f.group))
    {
        field.row = row;
        field.instrumentFloat = row->instrumentFloat;
        field.instrumentInt = row->instrumentSwitch;
        field.groupFloat = row->groupFloat;
        return field;
    }
    field.instrumentFloat = f.ownFloat;
    field.instrumentInt = f.ownInt;
    field.groupFloat = f.ownGroupFloat;
    return field;
}

// Examples: decibels x = 0.5 gives -12; pan x = 0.25 gives -0.5; lfoRate x = 0 gives 0.02; tune x
// = 0.75 gives 6; velocity x = 0.5 gives trunc(63.5) = 63.
double toStored (Mapping mapping, double x)
{
    switch (mapping)
    {
        case Mapping::position:       return x;
        case Mapping::magnitude:      return std::abs (x);
        case Mapping::decibels:       return (x - 1.0) * dbSpan + dbTop;
        case Mapping::pan:            return (x - 0.5) * 2.0;
        case Mapping::lfoRate:        return std::abs (x + 0.001) * 20.0;
        case Mapping::glide:          return std::abs (x * 1000.0);
        case Mapping::milliseconds:   return x * 1000.0;
        case Mapping::twice:          return 2.0 * x;
        case Mapping::tune:           return (x - 0.5) * 24.0;
        case Mapping::velocityFloor:  return (double) (std::int32_t) ((x - 1.0) * 60.0);
        case Mapping::velocityOffset: return (double) (std::int32_t) ((x - 1.0) * 30.0);
        case Mapping::velocity:       return (double) (std::int32_t) (x * 127.0);
        case Mapping::pitchBend:      return (x - 0.5) * 2.0;
    }
    // Reached only for a value outside the enum.
    return x;
}

// The inverse of toStored, without clamping to 0..1. Some round trips are not exact. magnitude
// drops the sign. lfoRate ignores the 0.001 offset, so 0.02 shows 0.001. The truncating velocity
// mappings lose fractions.
double toPosition (Mapping mapping, double v)
{
    switch (mapping)
    {
        case Mapping::position:
        case Mapping::magnitude:      return v;
        case Mapping::decibels:       return (v - dbTop) / dbSpan + 1.0;
        case Mapping::pan:
        case Mapping::pitchBend:      return (v + 1.0) * 0.5;
        case Mapping::lfoRate:        return v / 20.0;
        case Mapping::glide:
        case Mapping::milliseconds:   return v / 1000.0;
        case Mapping::twice:          return v / 2.0;
        case Mapping::tune:           return (v + 12.0) / 24.0;
        case Mapping::velocityFloor:  return v / 60.0 + 1.0;
        case Mapping::velocityOffset: return v / 30.0 + 1.0;
        case Mapping::velocity:       return v / 127.0;
    }
    return v;
}
} // namespace

// Set bits rise, so the loop ends at the first bit at or beyond numGroups. With numGroups 3 and
// mask 10 (bits 1 and 3), the result is {1}. Mask 8 selects nothing and falls back to the current
// group.
std::vector<int> groupIndexesForMask (int numGroups, int currentGroup, const juce::BigInteger& mask)
{
    std::vector<int> result;
    if (! mask.isZero())
    {
        // Only bits that can name a group are looked at, however long the number.
        for (int i = mask.findNextSetBit (0); i >= 0 && i < numGroups; i = mask.findNextSetBit (i + 1))
            result.push_back (i);
    }
    // An out-of-range or -1 currentGroup leaves the result empty, and a group write then changes
    // nothing.
    if (result.empty() && currentGroup >= 0 && currentGroup < numGroups)
        result.push_back (currentGroup);
    return result;
}

std::vector<MGroup*> groupsForMask (const MInstrument& instrument, const juce::BigInteger& mask)
{
    std::vector<MGroup*> result;
    // Indexes for which getGroup returns null are dropped, so the result can be shorter than the
    // index list.
    for (int index : groupIndexesForMask (instrument.getNumGroups(), instrument.getCurrentGroupIndex(), mask))
        if (auto* group = instrument.getGroup (index))
            result.push_back (group);
    return result;
}

// The returned reference points into the std::map and stays valid across later insertions until
// clear().
const juce::BigInteger& MaskCache::get (const juce::String& text)
{
    auto found = masks.find (text);
    if (found != masks.end())
        return found->second;
    juce::BigInteger mask;
    // Empty text and "-1" are cached as a zero mask, which groupIndexesForMask treats as the
    // current group. Other text is read as a decimal number.
    if (text.isNotEmpty() && text != "-1")
        mask.parseString (text, 10);
    return masks.emplace (text, mask).first->second;
}

// Returns Kind::none for a non-integer ID, a non-finite x, an ID neither in the table nor in the
// controller range, or a controller number above 127.
ControlWrite controlWrite (const juce::var& idValue, double x)
{
    ControlWrite w;
    const int id = idOf (idValue);
    if (id < 0 || ! std::isfinite (x))
        return w;

    // Example: ID 210 is controller 10, and x = 0.5 gives round(63.5) = 64. Out-of-range positions
    // are clamped to 0..127.
    if (id >= firstControllerId && id <= lastControllerId)
    {
        // Controller numbers above 127 do not exist in MIDI and index beyond the
        // engine's controller tables: they are not sent.
        const int controller = id - firstControllerId;
        if (controller > 127)
            return w;
        w.kind = ControlWrite::Kind::controller;
        w.controller = controller;
        w.intValue = juce::jlimit (0, 127, (int) std::round (x * 127.0));
        return w;
    }

    const Function* f = functionOf (id);
    if (f == nullptr)
        return w;
    const double stored = toStored (f->mapping, x);
    // The bend carries no target pointer, and its range is -1..1.
    if (f->mapping == Mapping::pitchBend)
    {
        w.kind = ControlWrite::Kind::pitchBend;
        w.floatValue = (float) stored;
        return w;
    }

    const Field field = fieldOf (*f);
    // Set for group and instrument writes alike; null when the ID has no settings-field row.
    w.hostField = field.row;
    // Group functions always become group-float writes, whichever pointers the field holds.
    if (f->group)
    {
        w.kind = ControlWrite::Kind::groupFloat;
        w.groupFloat = field.groupFloat;
        w.floatValue = (float) stored;
        w.updateRegions = f->update;
    }
    else if (field.instrumentInt != nullptr)
    {
        w.kind = ControlWrite::Kind::instrumentInt;
        w.instrumentInt = field.instrumentInt;
        w.intValue = (std::int32_t) stored;
        w.updateParameters = f->update;
    }
    else
    {
        w.kind = ControlWrite::Kind::instrumentFloat;
        w.instrumentFloat = field.instrumentFloat;
        w.floatValue = (float) stored;
        w.updateParameters = f->update;
    }
    return w;
}

// Copies every payload field. Controller and none writes keep the default kind of
// drn::EditorWrite, and only group writes carry groupIndex; the rest get -1.
drn::EditorWrite toEditorWrite (const ControlWrite& w, int groupIndex) noexcept
{
    using Kind = drn::EditorWrite::Kind;
    drn::EditorWrite e;
    switch (w.kind)
    {
        case ControlWrite::Kind::instrumentFloat: e.kind = Kind::instrumentFloat; break;
        case ControlWrite::Kind::instrumentInt:   e.kind = Kind::instrumentInt; break;
        case ControlWrite::Kind::groupFloat:      e.kind = Kind::groupFloat; break;
        case ControlWrite::Kind::pitchBend:       e.kind = Kind::pitchBend; break;
        case ControlWrite::Kind::none:
        case ControlWrite::Kind::controller:      break;
    }
    e.instrumentFloat = w.instrumentFloat;
    e.instrumentInt = w.instrumentInt;
    e.groupFloat = w.groupFloat;
    e.groupIndex = w.isGroupWrite() ? groupIndex : -1;
    e.floatValue = w.floatValue;
    e.intValue = w.intValue;
    e.updateParameters = w.updateParameters;
    e.updateRegions = w.updateRegions;
    return e;
}

// The value passes through controlWrite, and its kind picks the path.
bool applyControlValue (MInstrument& instrument, const std::vector<MGroup*>& groups, const juce::var& idValue, double x)
{
    const ControlWrite w = controlWrite (idValue, x);
    switch (w.kind)
    {
        case ControlWrite::Kind::none:
            return false;
        case ControlWrite::Kind::controller:
            // A control-change status byte (0xb0) with the controller number and the clamped
            // 0..127 value.
            instrument.queueMidiEvent (0xb0, 0, (std::uint8_t) w.controller, (std::uint8_t) w.intValue, -1);
            return true;
        case ControlWrite::Kind::groupFloat:
            for (auto* group : groups)
                applyEditorWrite (instrument, toEditorWrite (w, switches::indexOfGroup (instrument, group)));
            // A group write with no groups reports that nothing was written.
            return ! groups.empty();
        case ControlWrite::Kind::instrumentFloat:
        case ControlWrite::Kind::instrumentInt:
        case ControlWrite::Kind::pitchBend:
            // The parameter update runs only when applyEditorWrite reports a write, but the call
            // still returns true.
            if (applyEditorWrite (instrument, toEditorWrite (w, -1)))
                instrument.updateParameters();
            return true;
    }
    return false;
}

// Reads the live records and the pitch bend, then defers to the overload that works on copies.
double getControlValue (const MInstrument& instrument, const MGroup* group, const juce::var& idValue)
{
    return getControlValue (instrument.settings, group != nullptr ? &group->settings : nullptr,
                            instrument.getPitchBend(), idValue);
}

// Unknown IDs, group IDs without a group, and fields with no pointer all give 0.
double getControlValue (const MInstrumentSettings& settings, const MGroupSettings* group, float pitchBend,
                        const juce::var& idValue)
{
    const Function* f = functionOf (idOf (idValue));
    if (f == nullptr)
        return 0.0;
    if (f->mapping == Mapping::pitchBend)
        return (double) pitchBend * 0.5 + 0.5;
    const Field field = fieldOf (*f);
    if (f->group)
    {
        if (group == nullptr || field.groupFloat == nullptr)
            return 0.0;
        return toPosition (f->mapping, (double) (group->*field.groupFloat));
    }
    if (field.instrumentInt != nullptr)
        return toPosition (f->mapping, (double) (settings.*field.instrumentInt));
    if (field.instrumentFloat != nullptr)
        return toPosition (f->mapping, (double) (settings.*field.instrumentFloat));
    return 0.0;
}

double getControlDefaultValue (const juce::var& idValue)
{
    const Function* f = functionOf (idOf (idValue));
    // An unknown ID reads as "no default", the same as ID 11.
    return f != nullptr ? f->defaultValue : -1.0;
}

bool isSkewed (const juce::var& idValue)
{
    // The controls whose host parameters move with the steep skew move with it too.
    const int id = idOf (idValue);
    // Only instrument rows are looked up (group false). An ID without a row is never skewed.
    const SettingsField* row = engine::findSettingsField (id, false);
    return row != nullptr && row->skew == engine::steepSkew;
}
} // namespace controls
