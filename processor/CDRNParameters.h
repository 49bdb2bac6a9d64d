// The host's 93 parameters. Each one binds one field of the engine's settings record
// or of a group's record. A host change goes through the processor's hand-over
// (HostParameterHandOver.h), which writes the field, lets the engine recompute what
// depends on it and asks an open editor to refresh. The parameters are not told
// when the editor, a controller or a loaded instrument changes the same fields; a
// restored project state is shown on them as soon as it is read, so the host reads
// back the values the project saved.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostParameterHandOver.h"
#include "files/Records.h"

#include <cstdint>

class CDRN;
class MInstrument;
struct MSavedState;
struct MSavedStateView;

// Where a host parameter's value goes in the engine.
struct HostParameterTarget
{
    enum class Kind { none, instrumentFloat, instrumentSwitch, groupFloat };

    Kind kind = Kind::none;
    float MInstrumentSettings::* floatField = nullptr;
    std::int32_t MInstrumentSettings::* switchField = nullptr;
    float MGroupSettings::* groupField = nullptr;
    float fieldScale = 1.0f;      // the field holds the parameter's value times this
    std::int32_t groupIndex = -1;
};

// A float field of the instrument's settings record.
class CDRNParameter : public juce::AudioParameterFloat
{
public:
    // The field receives the parameter's value times fieldScale; skew shapes the
    // range as for SettingsField.
    CDRNParameter (CDRN& owner, int number, const juce::String& name, const juce::String& label,
                   float minimum, float maximum, float defaultValue, float MInstrumentSettings::* target,
                   float fieldScale = 1.0f, float skew = 1.0f);

    HostParameterTarget getTarget() const noexcept;

protected:
    void valueChanged (float newValue) override;

private:
    float MInstrumentSettings::* target;
    CDRN& owner;
    float fieldScale;
};

// A switch of the instrument's settings record (1 for on, 0 for off).
class CDRNBoolParameter : public juce::AudioParameterBool
{
public:
    CDRNBoolParameter (CDRN& owner, int number, const juce::String& name, bool defaultValue,
                       std::int32_t MInstrumentSettings::* target);

    HostParameterTarget getTarget() const noexcept;

protected:
    void valueChanged (bool newValue) override;

private:
    std::int32_t MInstrumentSettings::* target;
    CDRN& owner;
};

// A float field of the record of the group at groupIndex, whichever instrument is
// loaded; a group that does not exist is left alone.
class CDRNGroupParameter : public juce::AudioParameterFloat
{
public:
    CDRNGroupParameter (CDRN& owner, int number, const juce::String& name, const juce::String& label,
                        float minimum, float maximum, float defaultValue, int groupIndex);

    int getGroupIndex() const noexcept { return groupIndex; }
    int getNumber() const noexcept { return number; }
    HostParameterTarget getTarget() const noexcept;

protected:
    void valueChanged (float newValue) override;

private:
    CDRN& owner;
    std::int32_t groupIndex;
    int number;
};

// Builds the parameter tree and hands it to the processor: "instrument", "fxs" (with
// "dist", "delay", "chorus", "reverb") and "groups" (ten groups).
void addHostParameters (CDRN& processor);

// The value a parameter bound to target shows for a saved state, in the parameter's
// own range; false when the state holds no such field (a group it lacks).
bool savedParameterValue (const HostParameterTarget& target, const MSavedState& state, float& value) noexcept;
bool savedParameterValue (const HostParameterTarget& target, const MSavedStateView& state, float& value) noexcept;

// Writes a parameter value into a saved state's field (a group it lacks is skipped).
void writeParameterValue (const HostParameterTarget& target, MSavedState& state, float value) noexcept;

// Sets every parameter to the value that a saved state holds for it and tells the
// host, without writing anything into the engine.
void showSavedValues (CDRN& processor, const MSavedStateView& state);

// ---- writes from the editor (message thread) ------------------------------------------
// A control bound to a host parameter: value (in the parameter's own range) goes into
// the engine through the parameter's hand-over slot, exactly as the editor computed
// it, and the parameter shows it to the host (its normalised form, clamped to the
// range) without that being written back. Call it inside the parameter's change
// gesture.
void writeFromEditor (CDRN& processor, juce::AudioProcessorParameter& parameter, float value);

// Writes one queued editor value into the engine through the sanitiser (so that it
// stays within the ranges loaded records are held to) and runs a group's region
// update when the write asks for it. Only where the engine's settings may be
// written (see CDRN::takeOverHostParameters). True when the engine's parameter
// update is due.
bool applyEditorWrite (MInstrument& instrument, const drn::EditorWrite& write) noexcept;

// A value for a float field of the instrument's or a group's record, brought into
// the range that the sanitiser holds that field to.
float sanitisedInstrumentValue (float MInstrumentSettings::* field, float value) noexcept;
float sanitisedGroupValue (float MGroupSettings::* field, float value) noexcept;
