/*
 * Fills the records with their default values: each record is zeroed as bytes, then its non-zero
 * fields are set.
 */
#include "files/Records.h"

#include <cstring>

void resetInstrumentSettingsFields (MInstrumentSettings& s) noexcept
{
    // 2 is interpolationOptimal2x.
    s.interpolation = 2;
    s.velocityCurve = 0;
    s.volume = 0.0f;
    s.pan = 0.0f;
    s.lfoShape = 0;
    s.lfoDestination = 1;
    s.modulationSource = 1;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.0f;
    s.effectDepth = 0.0f;
    s.velocityFloor = -48;
    s.velocityOffset = 0;
    s.hardClip = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusRate = 0.5f;
    s.chorusDepth = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
}

void setInstrumentSettingsDefaults (MInstrumentSettings& s) noexcept
{
    // Every field not set below stays 0, reserved bytes included, e.g. voiceMode poly and
    // filterType none.
    std::memset (&s, 0, sizeof (s));
    s.streamFrames = s.storedStreamFrames = 44100;
    s.sample16Bit = s.storedSample16Bit = 1;
    s.streaming = s.storedStreaming = 1;
    s.voiceCount = s.storedVoiceCount = 32;
    // Comes after the memset, which would otherwise wipe these values.
    resetInstrumentSettingsFields (s);
}

void setGroupSettingsDefaults (MGroupSettings& s) noexcept
{
    std::memset (&s, 0, sizeof (s));
    s.controller = 1;
    s.keyHigh = 127;
    s.velocityHigh = 127;
    // All four envelope scales start at 1.0.
    s.attackScale = s.decayScale = s.sustainScale = s.releaseScale = 1.0f;
}
