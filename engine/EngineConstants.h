// Fixed sizes and limits of the engine, one place for all of them.
// Append-only: add entries under a comment that names their area.
#pragma once

#include <cstdint>

// ---- effects: delay, chorus, reverb, effect rack -----------------------------------

// Samples per delay line: 8 seconds at 192 kHz. Allocated once; a delay length
// is never allowed to exceed it.
constexpr std::int32_t kDelayLineSamples = 1536000;
// Longest delay time in seconds; longer times are ignored.
constexpr float kDelayMaxSeconds = 8.0f;
// Ramp length of every effect ramp at construction, in steps.
constexpr int kEffectRampSteps = 441;
// Longest chorus line in samples (0.1 s at 768 kHz); the chorus delays stay far
// below this.
constexpr std::int32_t kChorusMaxLineSamples = 76800;
// Comb and all-pass filters per reverb channel.
constexpr int kReverbNumCombs = 8;
constexpr int kReverbNumAllPasses = 4;
// Extra length of the right channel's reverb filters, in samples.
constexpr int kReverbStereoSpread = 23;
// Entries of the delay sync table (index 0 selects the free time).
constexpr int kDelaySyncEntries = 14;
// Samples per chunk in the block forms of the effects (stack scratch).
constexpr int kEffectChunkSamples = 256;
