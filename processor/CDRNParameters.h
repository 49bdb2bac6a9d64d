// The host's 93 parameters. Each writes one field of the engine's settings record
// or of a group's record when the host changes it, lets the engine recompute what
// depends on it, and asks an open editor to refresh. The parameters are not told
// when the editor, a controller or a loaded instrument changes the same fields; a
// restored project state is shown to the host (showEngineValue), so that the host
// reads back the values the project saved.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CDRN;

// A float field of the instrument's settings record.
class CDRNParameter : public juce::AudioParameterFloat
{
public:
    // The field receives the parameter's value times fieldScale.
    CDRNParameter (CDRN& owner, int number, const juce::String& name, const juce::String& label,
                   float minimum, float maximum, float defaultValue, float* target, float fieldScale = 1.0f);

    // Takes the field's current value and tells the host, without writing the field.
    void showEngineValue();

protected:
    void valueChanged (float newValue) override;

private:
    float* target;
    CDRN& owner;
    float fieldScale;
    bool showing = false;
};

// A switch of the instrument's settings record (1 for on, 0 for off).
class CDRNBoolParameter : public juce::AudioParameterBool
{
public:
    CDRNBoolParameter (CDRN& owner, int number, const juce::String& name, bool defaultValue, std::int32_t* target);

    void showEngineValue();

protected:
    void valueChanged (bool newValue) override;

private:
    std::int32_t* target;
    CDRN& owner;
    bool showing = false;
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

    // Takes the group field's value (when the group exists) and tells the host.
    void showEngineValue();

protected:
    void valueChanged (float newValue) override;

private:
    CDRN& owner;
    std::int32_t groupIndex;
    int number;
    bool showing = false;
};

// Builds the parameter tree and hands it to the processor: "instrument", "fxs" (with
// "dist", "delay", "chorus", "reverb") and "groups" (ten groups).
void addHostParameters (CDRN& processor);

// Shows the host every parameter's current engine value (after a restored state).
void showEngineValues (CDRN& processor);
