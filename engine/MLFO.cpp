/*
 * Constructs with shape 0 and rate 3; a non-positive or NaN sample rate falls back to 44100.
 */
#include "MLFO.h"

MLFO::MLFO() { setShape (0); setRate (3.0f); }
void MLFO::setShape (std::int32_t) {}
void MLFO::setSampleRate (float rate) { sampleRate = rate > 0.0f ? rate : 44100.0f; }
void MLFO::setRate (float) {}
float MLFO::nextValue() noexcept { return 0.0f; }
