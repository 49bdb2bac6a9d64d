#include "instrument/RecordSanitiser.h"

#include "EngineConstants.h"
#include "instrument/SettingsFields.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
inline void clampInt (std::int32_t& v, std::int32_t lo, std::int32_t hi) noexcept
{
    if (v < lo) v = lo;
    else if (v > hi) v = hi;
}

inline void finiteOr (float& v, float fallback) noexcept
{
    if (! std::isfinite (v))
        v = fallback;
}

// For finite values only (finiteOr first).
inline void clampFloat (float& v, float lo, float hi) noexcept
{
    if (v < lo) v = lo;
    else if (v > hi) v = hi;
}

// The index of the settings-field row that writes this float of a record;
// numSettingsFields when no row does.
constexpr std::size_t rowOf (float MInstrumentSettings::* field) noexcept
{
    for (std::size_t i = 0; i < engine::numSettingsFields; ++i)
        if (engine::settingsFields[i].instrumentFloat == field)
            return i;
    return engine::numSettingsFields;
}

constexpr std::size_t rowOf (float MGroupSettings::* field) noexcept
{
    for (std::size_t i = 0; i < engine::numSettingsFields; ++i)
        if (engine::settingsFields[i].groupFloat == field)
            return i;
    return engine::numSettingsFields;
}

// Fields whose meaning is a share or a position from one end to the other: a
// host parameter sets each over its whole meaningful range, so the table's
// range is the range a stored value is clamped to.
using S = MInstrumentSettings;
using G = MGroupSettings;
constexpr float S::* rangedInstrumentFields[] = {
    &S::pan,             &S::lfoDepth,      &S::filterCutoff,  &S::distortionDrive, &S::distortionGain,
    &S::distortionMix,   &S::delayFeedback, &S::delayMix,      &S::chorusMix,       &S::reverbSize,
    &S::reverbDamping,   &S::reverbWidth,   &S::reverbMix,
};
constexpr float G::* rangedGroupFields[] = { &G::pan };

template <typename Record, std::size_t n>
constexpr bool everyFieldHasARow (float Record::* const (&fields)[n]) noexcept
{
    for (auto field : fields)
        if (rowOf (field) == engine::numSettingsFields)
            return false;
    return true;
}
static_assert (everyFieldHasARow (rangedInstrumentFields), "a clamped instrument field has no settings row");
static_assert (everyFieldHasARow (rangedGroupFields), "a clamped group field has no settings row");

// For finite values only (finiteOr first).
template <typename Record>
void clampToRow (Record& record, float Record::* field) noexcept
{
    const SettingsField& row = engine::settingsFields[rowOf (field)];
    clampFloat (record.*field, row.minimum * row.fieldScale, row.maximum * row.fieldScale);
}

inline void atMost (float& v, float hi) noexcept
{
    if (v > hi)
        v = hi;
}

// The velocity gain in dB is c x |floor + offset| + floor for a curve value c
// from 0 to 1. Its highest value over c is max (floor, |floor + offset| + floor),
// which stays within maxGainTermDb exactly when floor <= maxGainTermDb and
// -maxGainTermDb <= offset <= maxGainTermDb - 2 x floor. Pairs inside that
// region keep their meaning whatever an editor control could have set.
void boundVelocityTerms (std::int32_t& floor, std::int32_t& offset) noexcept
{
    using namespace engine;
    clampInt (floor, minVelocityFloorDb, maxGainTermDb);
    const std::int64_t highestOffset = std::min<std::int64_t> ((std::int64_t) maxGainTermDb - 2 * (std::int64_t) floor,
                                                               std::numeric_limits<std::int32_t>::max());
    clampInt (offset, -maxGainTermDb, (std::int32_t) highestOffset);
}
} // namespace

void sanitiseInstrumentSettings (MInstrumentSettings& s) noexcept
{
    using namespace engine;

    // Sizes: at least one voice and one frame; the caps keep the voice pool's
    // stream buffers within a sane amount of memory, and a stream buffer far
    // longer than the pitch step a voice takes per sample.
    clampInt (s.streamFrames, minStreamFrames, maxStreamFrames);
    clampInt (s.storedStreamFrames, minStreamFrames, maxStreamFrames);
    clampInt (s.voiceCount, minVoiceCount, maxVoiceCount);
    clampInt (s.storedVoiceCount, minVoiceCount, maxVoiceCount);
    // Selects a filter design; nothing beyond the last one exists.
    clampInt (s.filterType, 0, maxFilterType);
    boundVelocityTerms (s.velocityFloor, s.velocityOffset);

    MInstrumentSettings d;
    setInstrumentSettingsDefaults (d);
    finiteOr (s.glideTime, d.glideTime);
    finiteOr (s.volume, d.volume);
    finiteOr (s.pan, d.pan);
    finiteOr (s.lfoRate, d.lfoRate);
    finiteOr (s.lfoDepth, d.lfoDepth);
    finiteOr (s.effectDepth, d.effectDepth);
    finiteOr (s.filterCutoff, d.filterCutoff);
    finiteOr (s.distortionDrive, d.distortionDrive);
    finiteOr (s.distortionGain, d.distortionGain);
    finiteOr (s.distortionMix, d.distortionMix);
    finiteOr (s.delayTime, d.delayTime);
    finiteOr (s.delayFeedback, d.delayFeedback);
    finiteOr (s.delayMix, d.delayMix);
    finiteOr (s.chorusRate, d.chorusRate);
    finiteOr (s.chorusDepth, d.chorusDepth);
    finiteOr (s.chorusMix, d.chorusMix);
    finiteOr (s.reverbSize, d.reverbSize);
    finiteOr (s.reverbDamping, d.reverbDamping);
    finiteOr (s.reverbWidth, d.reverbWidth);
    finiteOr (s.reverbMix, d.reverbMix);

    // A louder instrument volume would let the voice gains overflow.
    atMost (s.volume, (float) maxGainTermDb);

    for (auto field : rangedInstrumentFields)
        clampToRow (s, field);
}

void sanitiseGroupSettings (MGroupSettings& s) noexcept
{
    using namespace engine;

    // Indexes the table of 128 controller values.
    clampInt (s.controller, 0, maxMidiValue);
    clampInt (s.outputPair, 0, maxOutputPair);

    MGroupSettings d;
    setGroupSettingsDefaults (d);
    finiteOr (s.attackScale, d.attackScale);
    finiteOr (s.decayScale, d.decayScale);
    finiteOr (s.sustainScale, d.sustainScale);
    finiteOr (s.releaseScale, d.releaseScale);
    finiteOr (s.releaseDecay, d.releaseDecay);
    finiteOr (s.volume, d.volume);
    finiteOr (s.pan, d.pan);
    finiteOr (s.tune, d.tune);

    for (auto field : rangedGroupFields)
        clampToRow (s, field);
    atMost (s.volume, (float) maxGainTermDb);
    clampFloat (s.tune, -maxGroupTuneSemitones, maxGroupTuneSemitones);
}

void sanitiseRegionSettings (MRegionSettings& s) noexcept
{
    using namespace engine;

    // A MIDI note; it also bounds the note's share of the pitch step.
    clampInt (s.rootKey, 0, maxMidiValue);

    // Defaults of a region whose sound has opened.
    finiteOr (s.volume, 0.0f);
    finiteOr (s.pan, 0.0f);
    finiteOr (s.attack, 0.0f);
    finiteOr (s.decay, 0.0f);
    finiteOr (s.sustain, 0.0f);
    finiteOr (s.release, 100.0f);
    finiteOr (s.tune, 0.0f);

    atMost (s.volume, (float) maxGainTermDb);
    clampFloat (s.tune, -maxRegionTuneCents, maxRegionTuneCents);
}
