#include "MVoice.h"

// Interim behaviour while the voice is being written: a voice never sounds.
MVoice::MVoice (MInstrument& owner) noexcept : instrument (owner) {}
MVoice::~MVoice() = default;
bool MVoice::start (MRegion*, std::uint8_t, std::uint8_t, std::uint8_t) { return false; }
bool MVoice::render (float&, float&) { return false; }
void MVoice::release() {}
void MVoice::fastRelease() {}
void MVoice::stop() { playing = false; }
void MVoice::steal() { stop(); }
void MVoice::clearPending() {}
bool MVoice::isPendingNote (std::uint8_t, std::uint8_t) const { return false; }
void MVoice::updateEnvelope() {}
void MVoice::readInterpolated (double, float& left, float& right) { left = right = 0.0f; }
void MVoice::readFrame (std::int64_t, float& left, float& right, bool) { left = right = 0.0f; }
int MVoice::renderBlock (float*, float*, int, const MVoiceModulation*) { return 0; }
void MVoice::updatePitchStep() {}
int MVoice::renderBlockBySample (float*, float*, int, const MVoiceModulation*) { return 0; }
void MVoice::updatePitchStepWith (float, float) {}
