#include "CDRNParameters.h"

#include "CDRN.h"
#include "EngineConstants.h"
#include "instrument/SavedState.h"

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

float MGroupSettings::* groupField (int number) noexcept
{
    switch (number)
    {
        case 100: return &MGroupSettings::volume;
        case 101: return &MGroupSettings::attackScale;
        case 102: return &MGroupSettings::decayScale;
        case 103: return &MGroupSettings::sustainScale;
        case 104: return &MGroupSettings::releaseScale;
        case 106: return &MGroupSettings::pan;
        case 107: return &MGroupSettings::tune;
        default:  return nullptr;
    }
}

// Set while this thread shows saved values on the parameters: the value-changed
// hooks that the framework calls back then write nothing.
thread_local bool showingSavedValues = false;
} // namespace

// ---- CDRNParameter -----------------------------------------------------------------

CDRNParameter::CDRNParameter (CDRN& ownerToUse, int number, const juce::String& name, const juce::String& label,
                              float minimum, float maximum, float defaultValue, float MInstrumentSettings::* targetField,
                              float scale)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (number)), name,
                                 juce::NormalisableRange<float> (minimum, maximum), defaultValue, withLabel (label)),
      target (targetField), owner (ownerToUse), fieldScale (scale)
{
    if (number == 1 || number == 10)
        range.skew = steepSkew;
}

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

bool savedParameterValue (const HostParameterTarget& target, const MSavedState& state, float& value) noexcept
{
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            value = target.fieldScale != 0.0f ? state.settings.*target.floatField / target.fieldScale
                                              : state.settings.*target.floatField;
            return std::isfinite (value);
        case HostParameterTarget::Kind::instrumentSwitch:
            value = state.settings.*target.switchField != 0 ? 1.0f : 0.0f;
            return true;
        case HostParameterTarget::Kind::groupFloat:
            if (target.groupIndex < 0 || (std::size_t) target.groupIndex >= state.groups.size())
                return false;
            value = state.groups[(std::size_t) target.groupIndex].*target.groupField;
            return std::isfinite (value);
        case HostParameterTarget::Kind::none:
            break;
    }
    return false;
}

void writeParameterValue (const HostParameterTarget& target, MSavedState& state, float value) noexcept
{
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            state.settings.*target.floatField = value * target.fieldScale;
            break;
        case HostParameterTarget::Kind::instrumentSwitch:
            state.settings.*target.switchField = value >= 0.5f ? 1 : 0;
            break;
        case HostParameterTarget::Kind::groupFloat:
            if (target.groupIndex >= 0 && (std::size_t) target.groupIndex < state.groups.size())
                state.groups[(std::size_t) target.groupIndex].*target.groupField = value;
            break;
        case HostParameterTarget::Kind::none:
            break;
    }
}

void showSavedValues (CDRN& processor, const MSavedState& state)
{
    const bool wasShowing = showingSavedValues;
    showingSavedValues = true;

    for (auto* parameter : processor.getParameters())
    {
        float value = 0.0f;
        if (! savedParameterValue (processor.getHostParameterTarget (parameter->getParameterIndex()), state, value))
            continue;

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float normalised = ranged->convertTo0to1 (value);
            if (normalised != parameter->getValue())
                parameter->setValueNotifyingHost (normalised);
        }
    }

    showingSavedValues = wasShowing;
}

void showEngineValue (CDRN& processor, juce::AudioProcessorParameter& parameter)
{
    const auto target = processor.getHostParameterTarget (parameter.getParameterIndex());
    float value = 0.0f;
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            value = target.fieldScale != 0.0f ? processor.instrument.settings.*target.floatField / target.fieldScale
                                              : processor.instrument.settings.*target.floatField;
            break;
        case HostParameterTarget::Kind::instrumentSwitch:
            value = processor.instrument.settings.*target.switchField != 0 ? 1.0f : 0.0f;
            break;
        case HostParameterTarget::Kind::groupFloat:
        {
            const drn::GroupAccessGuard::Access access (processor.groupAccess);
            if (! access)
                return;
            const MGroup* group = processor.instrument.getGroup (target.groupIndex);
            if (group == nullptr)
                return;
            value = group->settings.*target.groupField;
            break;
        }
        case HostParameterTarget::Kind::none:
            return;
    }
    if (! std::isfinite (value))
        return;

    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    if (ranged == nullptr)
        return;
    const float normalised = ranged->convertTo0to1 (value);
    if (normalised == parameter.getValue())
        return;

    const bool wasShowing = showingSavedValues;
    showingSavedValues = true;
    parameter.setValueNotifyingHost (normalised);
    showingSavedValues = wasShowing;
}

// ---- the tree ------------------------------------------------------------------------

void addHostParameters (CDRN& p)
{
    using S = MInstrumentSettings;
    using Group = juce::AudioProcessorParameterGroup;

    auto instrument = std::make_unique<Group> ("instrument", "Instrument Parameters", "-");
    instrument->addChild (std::make_unique<CDRNParameter> (p, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &S::volume));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 3, "Pan", "", -1.0f, 1.0f, 0.0f, &S::pan));
    // The host sees seconds; the engine keeps milliseconds, as the editor's glide knob writes.
    instrument->addChild (std::make_unique<CDRNParameter> (p, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &S::glideTime, 1000.0f));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &S::filterCutoff));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &S::lfoRate));
    instrument->addChild (std::make_unique<CDRNParameter> (p, 5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &S::lfoDepth));

    auto unit = [&p] (int number, const char* name, float S::* field, const juce::String& label = {}, float maximum = 1.0f)
    {
        return std::make_unique<CDRNParameter> (p, number, name, label, 0.0f, maximum, 0.0f, field);
    };

    auto dist = std::make_unique<Group> ("dist", "Distortion Parameters", "-");
    dist->addChild (std::make_unique<CDRNBoolParameter> (p, 200, "Distortion Enable", false, &S::distortionOn));
    dist->addChild (unit (400, "Distortion Drive", &S::distortionDrive));
    dist->addChild (unit (401, "Distortion Gain", &S::distortionGain));
    dist->addChild (unit (402, "Distortion Mix", &S::distortionMix));

    auto delay = std::make_unique<Group> ("delay", "Delay Parameters", "-");
    delay->addChild (std::make_unique<CDRNBoolParameter> (p, 201, "Delay Enable", false, &S::delayOn));
    delay->addChild (unit (405, "Delay Time", &S::delayTime, "s", engine::maxDelayTime));
    delay->addChild (unit (406, "Delay Feedback", &S::delayFeedback));
    delay->addChild (unit (407, "Delay Mix", &S::delayMix));

    auto chorus = std::make_unique<Group> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (std::make_unique<CDRNBoolParameter> (p, 202, "Chorus Enable", false, &S::chorusOn));
    chorus->addChild (unit (409, "Chorus Mod", &S::chorusDepth));
    chorus->addChild (unit (408, "Chorus Frequency", &S::chorusRate));
    chorus->addChild (unit (410, "Chorus Mix", &S::chorusMix));

    auto reverb = std::make_unique<Group> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (std::make_unique<CDRNBoolParameter> (p, 203, "Reverb Enable", false, &S::reverbOn));
    reverb->addChild (unit (411, "Reverb Size", &S::reverbSize));
    reverb->addChild (unit (412, "Reverb Damping", &S::reverbDamping));
    reverb->addChild (unit (413, "Reverb Width", &S::reverbWidth));
    reverb->addChild (unit (414, "Reverb Mix", &S::reverbMix));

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

    p.bindHostParameters();
}
