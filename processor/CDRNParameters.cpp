#include "CDRNParameters.h"

#include "CDRN.h"
#include "EngineConstants.h"

#include <cmath>

namespace
{
// Glide time and filter cutoff: a normalised value p stands for
// minimum + (maximum - minimum) * p^5.
constexpr float steepSkew = 0.2f;

juce::AudioParameterFloatAttributes withLabel (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

float* groupField (MGroupSettings& s, int number) noexcept
{
    switch (number)
    {
        case 100: return &s.volume;
        case 101: return &s.attackScale;
        case 102: return &s.decayScale;
        case 103: return &s.sustainScale;
        case 104: return &s.releaseScale;
        case 106: return &s.pan;
        case 107: return &s.tune;
        default:  return nullptr;
    }
}
} // namespace

// ---- CDRNParameter -----------------------------------------------------------------

CDRNParameter::CDRNParameter (CDRN& ownerToUse, int number, const juce::String& name, const juce::String& label,
                              float minimum, float maximum, float defaultValue, float* targetField, float scale)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (number)), name,
                                 juce::NormalisableRange<float> (minimum, maximum), defaultValue, withLabel (label)),
      target (targetField), owner (ownerToUse), fieldScale (scale)
{
    if (number == 1 || number == 10)
        range.skew = steepSkew;
}

void CDRNParameter::valueChanged (float newValue)
{
    // The framework's range clamp lets a host's not-a-number through; the field
    // keeps its value rather than carrying it into the mix.
    if (showing || ! std::isfinite (newValue))
        return;
    // One aligned 32-bit store; the settings record lives as long as the processor.
    *target = newValue * fieldScale;
    owner.instrument.updateParameters();
    owner.triggerEditorUpdate();
}

// ---- CDRNBoolParameter ---------------------------------------------------------------

CDRNBoolParameter::CDRNBoolParameter (CDRN& ownerToUse, int number, const juce::String& name, bool defaultValue,
                                      std::int32_t* targetField)
    : juce::AudioParameterBool (juce::ParameterID (juce::String (number)), name, defaultValue),
      target (targetField), owner (ownerToUse)
{
}

void CDRNBoolParameter::valueChanged (bool newValue)
{
    if (showing)
        return;
    *target = newValue ? 1 : 0;
    owner.instrument.updateParameters();
    owner.triggerEditorUpdate();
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

void CDRNGroupParameter::valueChanged (float newValue)
{
    if (showing || ! std::isfinite (newValue))
        return;
    {
        // While a load rebuilds the groups (or a restore rewrites them) the value is
        // not written: the groups it would reach may be gone.
        const drn::GroupAccessGuard::Access access (owner.groupAccess);
        if (access)
        {
            auto& instrument = owner.instrument;
            if (groupIndex >= 0 && groupIndex < instrument.getNumGroups())
            {
                if (MGroup* group = instrument.getGroup (groupIndex))
                {
                    if (float* field = groupField (group->settings, number))
                    {
                        *field = newValue;
                        group->updateRegions();
                    }
                }
            }
        }
    }
    owner.triggerEditorUpdate();
}

// ---- showing engine values to the host ------------------------------------------------

namespace
{
// Sets the parameter's value from a plain value and notifies the host; `showing`
// keeps the value-changed hook from writing the value back into the engine.
template <typename Parameter>
void showPlainValue (Parameter& parameter, bool& showing, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;
    const float normalised = parameter.convertTo0to1 (plainValue);
    if (normalised == static_cast<juce::AudioProcessorParameter&> (parameter).getValue())
        return;
    showing = true;
    parameter.setValueNotifyingHost (normalised);
    showing = false;
}
} // namespace

void CDRNParameter::showEngineValue()
{
    showPlainValue (*this, showing, fieldScale != 0.0f ? *target / fieldScale : *target);
}

void CDRNBoolParameter::showEngineValue()
{
    const float normalised = *target != 0 ? 1.0f : 0.0f;
    if (normalised == static_cast<juce::AudioProcessorParameter&> (*this).getValue())
        return;
    showing = true;
    setValueNotifyingHost (normalised);
    showing = false;
}

void CDRNGroupParameter::showEngineValue()
{
    float value = 0.0f;
    {
        const drn::GroupAccessGuard::Access access (owner.groupAccess);
        if (! access)
            return;
        MGroup* group = owner.instrument.getGroup (groupIndex);
        if (group == nullptr)
            return;
        const float* field = groupField (group->settings, number);
        if (field == nullptr)
            return;
        value = *field;
    }
    showPlainValue (*this, showing, value);
}

void showEngineValues (CDRN& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        if (auto* p = dynamic_cast<CDRNParameter*> (parameter))
            p->showEngineValue();
        else if (auto* b = dynamic_cast<CDRNBoolParameter*> (parameter))
            b->showEngineValue();
        else if (auto* g = dynamic_cast<CDRNGroupParameter*> (parameter))
            g->showEngineValue();
    }
}

// ---- the tree ------------------------------------------------------------------------

void addHostParameters (CDRN& p)
{
    auto& s = p.instrument.settings;
    using Group = juce::AudioProcessorParameterGroup;

    auto instrument = std::make_unique<Group> ("instrument", "Instrument Parameters", "-");
    instrument->addChild (std::make_unique<CDRNParameter> (p, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.volume));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 3, "Pan", "", -1.0f, 1.0f, 0.0f, &s.pan));
    // The host sees seconds; the engine keeps milliseconds, as the editor's glide knob writes.
    instrument->addChild (std::make_unique<CDRNParameter> (p, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideTime, 1000.0f));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &s.filterCutoff));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    auto unit = [&p] (int number, const char* name, float* field, const juce::String& label = {}, float maximum = 1.0f)
    {
        return std::make_unique<CDRNParameter> (p, number, name, label, 0.0f, maximum, 0.0f, field);
    };

    auto dist = std::make_unique<Group> ("dist", "Distortion Parameters", "-");
    dist->addChild (std::make_unique<CDRNBoolParameter> (p, 200, "Distortion Enable", false, &s.distortionOn));
    dist->addChild (unit (400, "Distortion Drive", &s.distortionDrive));
    dist->addChild (unit (401, "Distortion Gain", &s.distortionGain));
    dist->addChild (unit (402, "Distortion Mix", &s.distortionMix));

    auto delay = std::make_unique<Group> ("delay", "Delay Parameters", "-");
    delay->addChild (std::make_unique<CDRNBoolParameter> (p, 201, "Delay Enable", false, &s.delayOn));
    delay->addChild (unit (405, "Delay Time", &s.delayTime, "s", engine::maxDelayTime));
    delay->addChild (unit (406, "Delay Feedback", &s.delayFeedback));
    delay->addChild (unit (407, "Delay Mix", &s.delayMix));

    auto chorus = std::make_unique<Group> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (std::make_unique<CDRNBoolParameter> (p, 202, "Chorus Enable", false, &s.chorusOn));
    chorus->addChild (unit (409, "Chorus Mod", &s.chorusDepth));
    chorus->addChild (unit (408, "Chorus Frequency", &s.chorusRate));
    chorus->addChild (unit (410, "Chorus Mix", &s.chorusMix));

    auto reverb = std::make_unique<Group> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (std::make_unique<CDRNBoolParameter> (p, 203, "Reverb Enable", false, &s.reverbOn));
    reverb->addChild (unit (411, "Reverb Size", &s.reverbSize));
    reverb->addChild (unit (412, "Reverb Damping", &s.reverbDamping));
    reverb->addChild (unit (413, "Reverb Width", &s.reverbWidth));
    reverb->addChild (unit (414, "Reverb Mix", &s.reverbMix));

    auto fxs = std::make_unique<Group> ("fxs", "Effect Parameters", "-");
    fxs->addChild (std::move (dist));
    fxs->addChild (std::move (delay));
    fxs->addChild (std::move (chorus));
    fxs->addChild (std::move (reverb));

    struct GroupValue { int number; const char* word; const char* label; float minimum, maximum, defaultValue; };
    static const GroupValue groupValues[] = {
        { 100, "Gain",    "dB",       -60.0f, 6.0f,  0.0f },
        { 106, "Pan",     "",          -1.0f, 1.0f,  0.0f },
        { 107, "Tune",    "semitone", -12.0f, 12.0f, 0.0f },
        { 101, "Attack",  "",           0.0f, 2.0f,  1.0f },
        { 102, "Decay",   "",           0.0f, 2.0f,  1.0f },
        { 103, "Sustain", "",           0.0f, 2.0f,  1.0f },
        { 104, "Release", "",           0.0f, 2.0f,  1.0f },
    };

    auto groups = std::make_unique<Group> ("groups", "Group Parameters", "-");
    for (int k = 0; k < engine::numGroupParameterSets; ++k)
    {
        const juce::String groupId = "Group " + juce::String (k + 1) + " ";
        auto group = std::make_unique<Group> (groupId, groupId + " Parameters", "-");
        for (const auto& v : groupValues)
            group->addChild (std::make_unique<CDRNGroupParameter> (p, v.number, groupId + v.word, v.label,
                                                                   v.minimum, v.maximum, v.defaultValue, k));
        groups->addChild (std::move (group));
    }

    p.addParameterGroup (std::move (instrument));
    p.addParameterGroup (std::move (fxs));
    p.addParameterGroup (std::move (groups));
}
