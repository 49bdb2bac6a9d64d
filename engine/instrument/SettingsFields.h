// The settings fields a host (and later the editor's controls) can set, one row
// each: the number that identifies it, its name and unit, its range, default and
// skew, and the record field it writes. The plug-in builds its host parameters
// from these rows in this order, so the order is the host's parameter order and
// must not change: hosts store automation by these numbers and that order.
#pragma once

#include "EngineConstants.h"
#include "files/Records.h"

#include <cstddef>
#include <cstdint>

struct SettingsField
{
    // Which block of host parameters the row belongs to; a group row stands for
    // one parameter per group set (engine::numGroupParameterSets of them).
    enum class Section { instrument, distortion, delay, chorus, reverb, group };

    int number;
    const char* name;           // for a group row, the word after "Group N "
    const char* unit;
    float minimum, maximum, defaultValue;
    // Normalised value p stands for minimum + (maximum - minimum) * p^(1/skew).
    float skew;
    Section section;
    // Exactly one of the three is set: the float or switch of the instrument's
    // record, or the float of a group's record.
    float MInstrumentSettings::* instrumentFloat;
    std::int32_t MInstrumentSettings::* instrumentSwitch;
    float MGroupSettings::* groupFloat;
    // The field holds the value times this (the host sees glide time in seconds,
    // the record keeps milliseconds).
    float fieldScale;
};

namespace engine
{
// Glide time and filter cutoff: a normalised value p stands for
// minimum + (maximum - minimum) * p^5.
constexpr float steepSkew = 0.2f;

namespace settingsrows
{
using S = MInstrumentSettings;
using G = MGroupSettings;
using Section = SettingsField::Section;

constexpr SettingsField instrumentFloat (int number, const char* name, const char* unit, float minimum, float maximum,
                                         float defaultValue, float S::* field, float skew = 1.0f, float scale = 1.0f)
{
    return { number, name, unit, minimum, maximum, defaultValue, skew, Section::instrument, field, nullptr, nullptr, scale };
}

// An effect value from 0 to `maximum` (1 unless given), default 0.
constexpr SettingsField effectUnit (Section section, int number, const char* name, float S::* field,
                                    const char* unit = "", float maximum = 1.0f)
{
    return { number, name, unit, 0.0f, maximum, 0.0f, 1.0f, section, field, nullptr, nullptr, 1.0f };
}

// An effect's on/off switch, default off.
constexpr SettingsField effectSwitch (Section section, int number, const char* name, std::int32_t S::* field)
{
    return { number, name, "", 0.0f, 1.0f, 0.0f, 1.0f, section, nullptr, field, nullptr, 1.0f };
}

constexpr SettingsField groupFloat (int number, const char* word, const char* unit, float minimum, float maximum,
                                    float defaultValue, float G::* field)
{
    return { number, word, unit, minimum, maximum, defaultValue, 1.0f, Section::group, nullptr, nullptr, field, 1.0f };
}
} // namespace settingsrows

inline constexpr SettingsField settingsFields[] = {
    settingsrows::instrumentFloat (2, "Gain", "dB", minVolumeDb, maxVolumeDb, 0.0f, &MInstrumentSettings::volume),
    settingsrows::instrumentFloat (3, "Pan", "", -1.0f, 1.0f, 0.0f, &MInstrumentSettings::pan),
    settingsrows::instrumentFloat (1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &MInstrumentSettings::glideTime, steepSkew, 1000.0f),
    settingsrows::instrumentFloat (10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &MInstrumentSettings::filterCutoff, steepSkew),
    settingsrows::instrumentFloat (4, "LFO Rate", "hz", minLfoRate, maxLfoRate, 1.0f, &MInstrumentSettings::lfoRate),
    settingsrows::instrumentFloat (5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &MInstrumentSettings::lfoDepth),

    settingsrows::effectSwitch (SettingsField::Section::distortion, 200, "Distortion Enable", &MInstrumentSettings::distortionOn),
    settingsrows::effectUnit (SettingsField::Section::distortion, 400, "Distortion Drive", &MInstrumentSettings::distortionDrive),
    settingsrows::effectUnit (SettingsField::Section::distortion, 401, "Distortion Gain", &MInstrumentSettings::distortionGain),
    settingsrows::effectUnit (SettingsField::Section::distortion, 402, "Distortion Mix", &MInstrumentSettings::distortionMix),

    settingsrows::effectSwitch (SettingsField::Section::delay, 201, "Delay Enable", &MInstrumentSettings::delayOn),
    settingsrows::effectUnit (SettingsField::Section::delay, 405, "Delay Time", &MInstrumentSettings::delayTime, "s", maxDelayTime),
    settingsrows::effectUnit (SettingsField::Section::delay, 406, "Delay Feedback", &MInstrumentSettings::delayFeedback),
    settingsrows::effectUnit (SettingsField::Section::delay, 407, "Delay Mix", &MInstrumentSettings::delayMix),

    settingsrows::effectSwitch (SettingsField::Section::chorus, 202, "Chorus Enable", &MInstrumentSettings::chorusOn),
    settingsrows::effectUnit (SettingsField::Section::chorus, 409, "Chorus Mod", &MInstrumentSettings::chorusDepth),
    settingsrows::effectUnit (SettingsField::Section::chorus, 408, "Chorus Frequency", &MInstrumentSettings::chorusRate),
    settingsrows::effectUnit (SettingsField::Section::chorus, 410, "Chorus Mix", &MInstrumentSettings::chorusMix),

    settingsrows::effectSwitch (SettingsField::Section::reverb, 203, "Reverb Enable", &MInstrumentSettings::reverbOn),
    settingsrows::effectUnit (SettingsField::Section::reverb, 411, "Reverb Size", &MInstrumentSettings::reverbSize),
    settingsrows::effectUnit (SettingsField::Section::reverb, 412, "Reverb Damping", &MInstrumentSettings::reverbDamping),
    settingsrows::effectUnit (SettingsField::Section::reverb, 413, "Reverb Width", &MInstrumentSettings::reverbWidth),
    settingsrows::effectUnit (SettingsField::Section::reverb, 414, "Reverb Mix", &MInstrumentSettings::reverbMix),

    settingsrows::groupFloat (100, "Gain", "dB", minVolumeDb, maxVolumeDb, 0.0f, &MGroupSettings::volume),
    settingsrows::groupFloat (106, "Pan", "", -1.0f, 1.0f, 0.0f, &MGroupSettings::pan),
    settingsrows::groupFloat (107, "Tune", "semitone", -maxGroupTune, maxGroupTune, 0.0f, &MGroupSettings::tune),
    settingsrows::groupFloat (101, "Attack", "", 0.0f, maxEnvelopeScale, 1.0f, &MGroupSettings::attackScale),
    settingsrows::groupFloat (102, "Decay", "", 0.0f, maxEnvelopeScale, 1.0f, &MGroupSettings::decayScale),
    settingsrows::groupFloat (103, "Sustain", "", 0.0f, maxEnvelopeScale, 1.0f, &MGroupSettings::sustainScale),
    settingsrows::groupFloat (104, "Release", "", 0.0f, maxEnvelopeScale, 1.0f, &MGroupSettings::releaseScale),
};

constexpr std::size_t numSettingsFields = sizeof (settingsFields) / sizeof (settingsFields[0]);

// The row with this number, or nullptr. Group rows are found by their number
// alone (100 .. 107), whatever the group set.
inline const SettingsField* findSettingsField (int number, bool group) noexcept
{
    for (const auto& f : settingsFields)
        if (f.number == number && (f.section == SettingsField::Section::group) == group)
            return &f;
    return nullptr;
}
} // namespace engine
