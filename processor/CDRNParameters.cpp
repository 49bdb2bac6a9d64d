/*
 * Builds the host's parameter tree from the settings-field table and ties each parameter to one
 * field, either of the instrument settings or of one group's settings, through a
 * HostParameterTarget. A host change goes through a parameter's valueChanged to the processor's
 * hostParameterChanged. Saved states go the other way: savedParameterValue reads a state and
 * showSavedValues sets the parameters, while a thread-local flag keeps the valueChanged hooks
 * silent. Editor writes reach the processor and the parameter through writeFromEditor.
 * applyEditorWrite bounds a single field with the sanitisers by working on a copy, so no other
 * field is touched.
 */
#include "CDRNParameters.h"

#include "CDRN.h"
#include "EngineConstants.h"
#include "instrument/MGroup.h"
#include "instrument/RecordSanitiser.h"
#include "instrument/SavedState.h"
#include "instrument/SettingsFields.h"

#include <cmath>

namespace
{
juce::AudioParameterFloatAttributes withLabel (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

// Finds the table row with this number (the second argument true) and returns its group float
// member. The result is null when there is no such row or the row has no group float, and
// getTarget then reports Kind::none.
float MGroupSettings::* groupField (int number) noexcept
{
    const SettingsField* f = engine::findSettingsField (number, true);
    return f != nullptr ? f->groupFloat : nullptr;
}

// Set while this thread shows saved values on the parameters: the value-changed
// hooks that the framework calls back then write nothing.
thread_local bool showingSavedValues = false;
} // namespace

// ---- CDRNParameter -----------------------------------------------------------------

CDRNParameter::CDRNParameter (CDRN& ownerToUse, int number, const juce::String& name, const juce::String& label,
                              float minimum, float maximum, float defaultValue, float MInstrumentSettings::* targetField,
                              float scale, float skew)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (number)), name,
                                 juce::NormalisableRange<float> (minimum, maximum), defaultValue, withLabel (label)),
      target (targetField), owner (ownerToUse), fieldScale (scale)
{
    // The skew is set on the range after the base class has built it, because the
    // NormalisableRange constructor above takes only minimum and maximum. The skew changes only
    // how real values map to 0..1.
    range.skew = skew;
}

// The scale travels with the target. savedValue divides the stored field by it and
// writeParameterValue multiplies it back, so with scale 100 a stored 50 shows as 0.5.
HostParameterTarget CDRNParameter::getTarget() const noexcept
{
    HostParameterTarget t;
    t.kind = HostParameterTarget::Kind::instrumentFloat;
    t.floatField = target;
    t.fieldScale = fieldScale;
    return t;
}

void CDRNParameter::valueChanged (float newValue)
{
    // The framework's range clamp lets a host's not-a-number through; the field
    // keeps its value rather than carrying it into the mix.
    if (showingSavedValues || ! std::isfinite (newValue))
        return;
    // The framework passes the real value, not the normalised one, together with the parameter's
    // index.
    owner.hostParameterChanged (getParameterIndex(), newValue);
}

// ---- CDRNBoolParameter ---------------------------------------------------------------

CDRNBoolParameter::CDRNBoolParameter (CDRN& ownerToUse, int number, const juce::String& name, bool defaultValue,
                                      std::int32_t MInstrumentSettings::* targetField)
    : juce::AudioParameterBool (juce::ParameterID (juce::String (number)), name, defaultValue),
      target (targetField), owner (ownerToUse)
{
}

HostParameterTarget CDRNBoolParameter::getTarget() const noexcept
{
    HostParameterTarget t;
    t.kind = HostParameterTarget::Kind::instrumentSwitch;
    t.switchField = target;
    return t;
}

void CDRNBoolParameter::valueChanged (bool newValue)
{
    if (showingSavedValues)
        return;
    // A switch reaches the processor as 1 or 0. writeParameterValue reads it back with a 0.5
    // threshold.
    owner.hostParameterChanged (getParameterIndex(), newValue ? 1.0f : 0.0f);
}

// ---- CDRNGroupParameter --------------------------------------------------------------

CDRNGroupParameter::CDRNGroupParameter (CDRN& ownerToUse, int numberToUse, const juce::String& name,
                                        const juce::String& label, float minimum, float maximum,
                                        float defaultValue, int index)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (index) + " " + juce::String (numberToUse)), name,
                                 juce::NormalisableRange<float> (minimum, maximum), defaultValue, withLabel (label)),
      owner (ownerToUse), groupIndex (index), number (numberToUse)
{
}

// The parameter ID joins group index and field number, so group 2, field 7 gives "2 7" and is
// unique per group. A number with no group float yields Kind::none, which savedValue and
// writeParameterValue both ignore.
HostParameterTarget CDRNGroupParameter::getTarget() const noexcept
{
    HostParameterTarget t;
    t.groupField = groupField (number);
    t.kind = t.groupField != nullptr ? HostParameterTarget::Kind::groupFloat : HostParameterTarget::Kind::none;
    t.groupIndex = groupIndex;
    return t;
}

void CDRNGroupParameter::valueChanged (float newValue)
{
    if (showingSavedValues || ! std::isfinite (newValue))
        return;
    // A group the instrument lacks is left alone when the value is taken over; the
    // editor is told in any case.
    owner.hostParameterChanged (getParameterIndex(), newValue);
}

// ---- saved values --------------------------------------------------------------------

namespace
{
// groupAt (i) gives record i of the groupCount records a state holds.
template <typename GroupAt>
bool savedValue (const HostParameterTarget& target, const MInstrumentSettings& settings, std::size_t groupCount,
                 GroupAt&& groupAt, float& value) noexcept
{
    // Returns false for Kind::none, for a group index outside groupCount and for a value that is
    // not finite. In each of those cases the caller leaves the parameter as it is.
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            // A scale of zero means the field is stored unscaled. Otherwise the stored value is
            // divided, so with scale 2 a stored 1.0 shows as 0.5.
            value = target.fieldScale != 0.0f ? settings.*target.floatField / target.fieldScale
                                              : settings.*target.floatField;
            return std::isfinite (value);
        case HostParameterTarget::Kind::instrumentSwitch:
            // Any non-zero stored switch counts as on.
            value = settings.*target.switchField != 0 ? 1.0f : 0.0f;
            return true;
        case HostParameterTarget::Kind::groupFloat:
            // The negative check comes before the cast, so index -1 cannot wrap to a huge size_t
            // and pass.
            if (target.groupIndex < 0 || (std::size_t) target.groupIndex >= groupCount)
                return false;
            value = groupAt (target.groupIndex).*target.groupField;
            return std::isfinite (value);
        case HostParameterTarget::Kind::none:
            break;
    }
    return false;
}
} // namespace

bool savedParameterValue (const HostParameterTarget& target, const MSavedState& state, float& value) noexcept
{
    // For a full state, the bound is the size of its groups vector.
    return savedValue (target, state.settings, state.groups.size(),
                       [&state] (int i) -> const MGroupSettings& { return state.groups[(std::size_t) i]; }, value);
}

bool savedParameterValue (const HostParameterTarget& target, const MSavedStateView& state, float& value) noexcept
{
    // Only the records of the groups that parameters name are read.
    const std::size_t count = state.records != nullptr && state.groupCount > 0 ? (std::size_t) state.groupCount : 0;
    return savedValue (target, state.settings, count, [&state] (int i) { return state.group (i); }, value);
}

void writeParameterValue (const HostParameterTarget& target, MSavedState& state, float value) noexcept
{
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            // This is the inverse of the division in savedValue: value 0.25 with scale 2 stores
            // 0.5.
            state.settings.*target.floatField = value * target.fieldScale;
            break;
        case HostParameterTarget::Kind::instrumentSwitch:
            state.settings.*target.switchField = value >= 0.5f ? 1 : 0;
            break;
        case HostParameterTarget::Kind::groupFloat:
            // A group index past the state's groups is dropped without changing anything.
            if (target.groupIndex >= 0 && (std::size_t) target.groupIndex < state.groups.size())
                state.groups[(std::size_t) target.groupIndex].*target.groupField = value;
            break;
        case HostParameterTarget::Kind::none:
            break;
    }
}

void showSavedValues (CDRN& processor, const MSavedStateView& state)
{
    // The previous flag is kept and restored, so a nested call leaves an outer one still silent.
    const bool wasShowing = showingSavedValues;
    showingSavedValues = true;

    for (auto* parameter : processor.getParameters())
    {
        float value = 0.0f;
        if (! savedParameterValue (processor.getHostParameterTarget (parameter->getParameterIndex()), state, value))
            continue;

        // Only ranged parameters can take a real value. It is converted to 0..1 before being
        // compared and set.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float normalised = ranged->convertTo0to1 (value);
            // A parameter that already holds the value sends nothing to the host.
            if (normalised != parameter->getValue())
                parameter->setValueNotifyingHost (normalised);
        }
    }

    showingSavedValues = wasShowing;
}

// ---- writes from the editor ------------------------------------------------------------

void writeFromEditor (CDRN& processor, juce::AudioProcessorParameter& parameter, float value)
{
    // A value that is not finite reaches neither the engine nor the parameter.
    if (! std::isfinite (value))
        return;
    processor.hostParameterChanged (parameter.getParameterIndex(), value);

    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    if (ranged == nullptr)
        return;
    const float normalised = ranged->convertTo0to1 (value);
    if (normalised == parameter.getValue())
        return;
    // The processor has already been told, so the hooks are silenced while the parameter is set.
    // Otherwise valueChanged would pass the same write to hostParameterChanged a second time.
    const bool wasShowing = showingSavedValues;
    showingSavedValues = true;
    parameter.setValueNotifyingHost (normalised);
    showingSavedValues = wasShowing;
}

// Returns true only when the write changed a field and asked for the parameters to be updated. A
// missing member pointer, a missing group or a pitch bend returns false.
bool applyEditorWrite (MInstrument& instrument, const drn::EditorWrite& w) noexcept
{
    using Kind = drn::EditorWrite::Kind;
    switch (w.kind)
    {
        case Kind::instrumentFloat:
        case Kind::instrumentInt:
        {
            // Through a copy, so that only this field changes; the velocity terms are
            // bounded together with the other one's value.
            auto copy = instrument.settings;
            // The sanitiser sees the whole copy, so bounds that depend on another field use that
            // field's current value. Only the one sanitised field is copied back.
            if (w.kind == Kind::instrumentFloat && w.instrumentFloat != nullptr)
            {
                copy.*w.instrumentFloat = w.floatValue;
                sanitiseInstrumentSettings (copy);
                instrument.settings.*w.instrumentFloat = copy.*w.instrumentFloat;
            }
            else if (w.kind == Kind::instrumentInt && w.instrumentInt != nullptr)
            {
                copy.*w.instrumentInt = w.intValue;
                sanitiseInstrumentSettings (copy);
                instrument.settings.*w.instrumentInt = copy.*w.instrumentInt;
            }
            else
            {
                return false;
            }
            return w.updateParameters;
        }
        case Kind::groupFloat:
        case Kind::groupInt:
        {
            // A group that is gone (another instrument with fewer groups) is left alone.
            if (w.groupIndex < 0 || w.groupIndex >= instrument.getNumGroups())
                return false;
            // The index was checked against getNumGroups, and getGroup may still give null, which
            // is also treated as no group.
            MGroup* group = instrument.getGroup (w.groupIndex);
            if (group == nullptr)
                return false;
            auto copy = group->settings;
            if (w.kind == Kind::groupFloat && w.groupFloat != nullptr)
            {
                copy.*w.groupFloat = w.floatValue;
                sanitiseGroupSettings (copy);
                group->settings.*w.groupFloat = copy.*w.groupFloat;
            }
            else if (w.kind == Kind::groupInt && w.groupInt != nullptr)
            {
                copy.*w.groupInt = w.intValue;
                sanitiseGroupSettings (copy);
                group->settings.*w.groupInt = copy.*w.groupInt;
            }
            else
            {
                return false;
            }
            // When the write asks for it, the group's regions are refreshed after the field
            // changes.
            if (w.updateRegions)
                group->updateRegions();
            return w.updateParameters;
        }
        case Kind::pitchBend:
            // A pitch bend that is not finite is ignored. A bend never asks for a parameter
            // update.
            if (std::isfinite (w.floatValue))
                instrument.setPitchBend (w.floatValue);
            return false;
    }
    return false;
}

float sanitisedInstrumentValue (float MInstrumentSettings::* field, float value) noexcept
{
    // The sanitiser's bounds for these fields do not depend on the other fields.
    MInstrumentSettings copy {};
    // Starts from defaults so the sanitiser sees valid neighbours, and returns just this field
    // after bounding.
    setInstrumentSettingsDefaults (copy);
    copy.*field = value;
    sanitiseInstrumentSettings (copy);
    return copy.*field;
}

float sanitisedGroupValue (float MGroupSettings::* field, float value) noexcept
{
    // The same as above for group fields, starting from group defaults.
    MGroupSettings copy {};
    setGroupSettingsDefaults (copy);
    copy.*field = value;
    sanitiseGroupSettings (copy);
    return copy.*field;
}

// ---- the tree ------------------------------------------------------------------------

void addHostParameters (CDRN& p)
{
    using Group = juce::AudioProcessorParameterGroup;
    using Section = SettingsField::Section;

    // Float rows carry the table's unit as label, its range, default, scale and skew into a
    // CDRNParameter.
    auto makeFloat = [&p] (const SettingsField& f)
    {
        return std::make_unique<CDRNParameter> (p, f.number, f.name, f.unit, f.minimum, f.maximum, f.defaultValue,
                                                f.instrumentFloat, f.fieldScale, f.skew);
    };
    // The rows of one section, in table order.
    auto addSection = [&] (Group& group, Section section)
    {
        // Parameters appear within a section in table order, and rows of other sections are
        // skipped.
        for (const auto& f : engine::settingsFields)
        {
            if (f.section != section)
                continue;
            // Rows with a switch member become bool parameters; a non-zero table default means on.
            if (f.instrumentSwitch != nullptr)
                group.addChild (std::make_unique<CDRNBoolParameter> (p, f.number, f.name, f.defaultValue != 0.0f,
                                                                     f.instrumentSwitch));
            else
                group.addChild (makeFloat (f));
        }
    };

    auto instrument = std::make_unique<Group> ("instrument", "Instrument Parameters", "-");
    addSection (*instrument, Section::instrument);

    auto dist = std::make_unique<Group> ("dist", "Distortion Parameters", "-");
    addSection (*dist, Section::distortion);
    auto delay = std::make_unique<Group> ("delay", "Delay Parameters", "-");
    addSection (*delay, Section::delay);
    auto chorus = std::make_unique<Group> ("chorus", "Chorus Parameters", "-");
    addSection (*chorus, Section::chorus);
    auto reverb = std::make_unique<Group> ("reverb", "Reverb Parameters", "-");
    addSection (*reverb, Section::reverb);

    auto fxs = std::make_unique<Group> ("fxs", "Effect Parameters", "-");
    fxs->addChild (std::move (dist));
    fxs->addChild (std::move (delay));
    fxs->addChild (std::move (chorus));
    fxs->addChild (std::move (reverb));

    auto groups = std::make_unique<Group> ("groups", "Group Parameters", "-");
    // Each of the engine's group parameter sets gets its own subgroup built from every
    // group-section row. For k = 0 the names start "Group 1 " while the parameter IDs use index 0.
    for (int k = 0; k < engine::numGroupParameterSets; ++k)
    {
        const juce::String groupId = "Group " + juce::String (k + 1) + " ";
        auto group = std::make_unique<Group> (groupId, groupId + " Parameters", "-");
        for (const auto& f : engine::settingsFields)
            if (f.section == Section::group)
                group->addChild (std::make_unique<CDRNGroupParameter> (p, f.number, groupId + f.name, f.unit,
                                                                       f.minimum, f.maximum, f.defaultValue, k));
        groups->addChild (std::move (group));
    }

    // Parameter indices follow the order of adding: instrument first, then the effects, then the
    // groups.
    p.addParameterGroup (std::move (instrument));
    p.addParameterGroup (std::move (fxs));
    p.addParameterGroup (std::move (groups));

    // Called last, once every parameter is in the tree.
    p.bindHostParameters();
}
