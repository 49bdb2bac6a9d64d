#include "MVoice.h"

// Placeholder behaviour until the voice renders: a voice never sounds.
bool MVoice::start (MRegion*, std::uint8_t, std::uint8_t, std::uint8_t) { return false; }
bool MVoice::render (float& left, float& right) { left = right = 0.0f; return false; }
void MVoice::release() { if (playing) releasing = true; }
void MVoice::fastRelease() { if (playing) releasing = true; }
void MVoice::stop() { playing = releasing = false; region = nullptr; }
void MVoice::steal() { stop(); }
void MVoice::clearPending() {}
bool MVoice::isPendingNote (std::uint8_t, std::uint8_t) const { return false; }
