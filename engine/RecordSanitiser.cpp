/*
 * Forces instrument, group and region records into the ranges the engine can use. Integer fields
 * are clamped to their bounds. Float fields that are NaN or infinite are first replaced by a
 * default, taken from a freshly defaulted record for instruments and groups and from fixed values
 * for regions, and only then clamped. Each function works in place, and running it a second time
 * changes nothing.
 */
#include "RecordSanitiser.h"

#include "EngineConstants.h"

#include <cmath>

namespace
{
// Clamps in place: 200 with bounds 0 and 127 becomes 127, and -5 becomes 0.
inline void clampInt (std::int32_t& v, std::int32_t lo, std::int32_t hi) noexcept
{
    if (v < lo) v = lo;
    else if (v > hi) v = hi;
}

// NaN and both infinities are replaced by the fallback; finite values stay as they are.
inline void finiteOr (float& v, float fallback) noexcept
{
    if (! std::isfinite (v))
        v = fallback;
}

// For finite values only (finiteOr first).
inline void clampFloat (float& v, float lo, float hi) noexcept
{
    // NaN fails both comparisons and would pass through unchanged, which is why the finite check
    // must come first.
    if (v < lo) v = lo;
    else if (v > hi) v = hi;
}
} // namespace

void sanitiseInstrumentSettings (MInstrumentSettings& s) noexcept
{
    using namespace engine;

    // The stored copies of the stream length and voice count get the same bounds as the live
    // values.
    clampInt (s.streamFrames, minStreamFrames, maxStreamFrames);
    clampInt (s.storedStreamFrames, minStreamFrames, maxStreamFrames);
    clampInt (s.voiceCount, minVoiceCount, maxVoiceCount);
    clampInt (s.storedVoiceCount, minVoiceCount, maxVoiceCount);
    clampInt (s.interpolation, 0, maxInterpolation);
    clampInt (s.filterType, 0, maxFilterType);
    // The velocity gain is 10^(dB / 20) of these terms: values outside the
    // editor's ranges make it infinite.
    clampInt (s.velocityFloor, minVelocityFloorDb, maxVelocityFloorDb);
    clampInt (s.velocityOffset, minVelocityOffsetDb, maxVelocityOffsetDb);

    // Defaults come from a record built fresh on each call, so a non-finite volume becomes the
    // default volume and is then clamped like any other value.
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

    // The ranges of the host parameters that write these fields.
    clampFloat (s.glideTime, 0.0f, maxGlideTimeMs);
    clampFloat (s.volume, minVolumeDb, maxVolumeDb);
    clampFloat (s.pan, -1.0f, 1.0f);
    clampFloat (s.lfoRate, minLfoRate, maxLfoRate);
    clampFloat (s.lfoDepth, 0.0f, 1.0f);
    clampFloat (s.filterCutoff, 0.0f, 1.0f);
    clampFloat (s.distortionDrive, 0.0f, 1.0f);
    clampFloat (s.distortionGain, 0.0f, 1.0f);
    clampFloat (s.distortionMix, 0.0f, 1.0f);
    clampFloat (s.delayTime, 0.0f, maxDelayTime);
    clampFloat (s.delayFeedback, 0.0f, 1.0f);
    clampFloat (s.delayMix, 0.0f, 1.0f);
    clampFloat (s.chorusRate, 0.0f, 1.0f);
    clampFloat (s.chorusDepth, 0.0f, 1.0f);
    clampFloat (s.chorusMix, 0.0f, 1.0f);
    clampFloat (s.reverbSize, 0.0f, 1.0f);
    clampFloat (s.reverbDamping, 0.0f, 1.0f);
    clampFloat (s.reverbWidth, 0.0f, 1.0f);
    clampFloat (s.reverbMix, 0.0f, 1.0f);
}

void sanitiseGroupSettings (MGroupSettings& s) noexcept
{
    using namespace engine;

    // Each bound is clamped on its own, so a low key above its high key stays that way.
    clampInt (s.controller, 0, maxMidiValue);
    clampInt (s.outputPair, 0, maxOutputPair);
    clampInt (s.keyLow, 0, maxMidiValue);
    clampInt (s.keyHigh, 0, maxMidiValue);
    clampInt (s.velocityLow, 0, maxMidiValue);
    clampInt (s.velocityHigh, 0, maxMidiValue);

    // As for instruments, the fallbacks come from a freshly defaulted group record.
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

    // The ranges of the host's group parameters.
    clampFloat (s.volume, minVolumeDb, maxVolumeDb);
    clampFloat (s.pan, -1.0f, 1.0f);
    // Group tune is in semitones (start() multiplies it by 100 to add the region's cents) and is
    // bounded on both sides by maxGroupTune.
    clampFloat (s.tune, -maxGroupTune, maxGroupTune);
    clampFloat (s.attackScale, 0.0f, maxEnvelopeScale);
    clampFloat (s.decayScale, 0.0f, maxEnvelopeScale);
    clampFloat (s.sustainScale, 0.0f, maxEnvelopeScale);
    clampFloat (s.releaseScale, 0.0f, maxEnvelopeScale);
}

void sanitiseRegionSettings (MRegionSettings& s) noexcept
{
    using namespace engine;

    // Apart from the volume cap at the end, a region's float fields get no ranges; tune, pan and
    // envelope times are only made finite.
    clampInt (s.rootKey, 0, maxMidiValue);
    clampInt (s.keyLow, 0, maxMidiValue);
    clampInt (s.keyHigh, 0, maxMidiValue);
    clampInt (s.velocityLow, 0, maxMidiValue);
    clampInt (s.velocityHigh, 0, maxMidiValue);

    // Defaults of a region whose sound has opened.
    finiteOr (s.volume, 0.0f);
    finiteOr (s.pan, 0.0f);
    finiteOr (s.attack, 0.0f);
    finiteOr (s.decay, 0.0f);
    finiteOr (s.sustain, 0.0f);
    // Release falls back to 100, while every other non-finite region field becomes 0; no defaults
    // record is used here.
    finiteOr (s.release, 100.0f);
    finiteOr (s.tune, 0.0f);

    // A louder region would get an infinite gain.
    if (s.volume > maxRegionVolumeDb)
        s.volume = maxRegionVolumeDb;
}
