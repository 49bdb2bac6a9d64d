// Fixed sizes and limits of the engine, one place for all of them.
// Append-only: add entries under a comment that names their area.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- conversion tables ---------------------------------------------------------

// Pitch table: one entry per cent over plus and minus 24 semitones.
constexpr int kPitchTableCentsRange = 2400;
constexpr int kPitchTableSize = 2 * kPitchTableCentsRange + 1;   // 4801
// Gain table: one entry per hundredth of a decibel from -60 dB to 0 dB.
constexpr int kGainTableHundredthsRange = 6000;
constexpr int kGainTableSize = kGainTableHundredthsRange + 1;    // 6001
// Velocity curves: one entry per MIDI velocity.
constexpr int kVelocityCurveSize = 128;

// ---- sample files ----------------------------------------------------------------

// Conversion scratch of the WAVE reader: 44100 frames of 24-bit stereo. Reads
// that need conversion go through it in pieces of whole frames.
constexpr int kSoundScratchBytes = 264600;
// Size of the header in front of an embedded sound record.
constexpr int kEmbeddedSoundHeaderBytes = 24;
// Sample rates a sound may declare; anything outside is taken as corrupt.
constexpr std::int32_t kMinSoundSampleRate = 1000;
constexpr std::int32_t kMaxSoundSampleRate = 1536000;

// ---- distortion and speaker cabinet ------------------------------------------------

// Sub-steps of the distortion per input sample.
constexpr int kDistortionOversampling = 8;
// Diode clipper table: inputs -5 to 5 in steps of 0.001.
constexpr int kClipperTableSize = 10001;
constexpr int kClipperTableCentre = 5000;      // index of input 0
constexpr float kClipperStepsPerUnit = 1000.0f;
// Inputs beyond this magnitude are clamped before the table read, so every
// tap of the four-point interpolation stays inside the table.
constexpr float kClipperInputLimit = 4.5f;
// Steps of the distortion's drive, gain and mix ramps.
constexpr int kDistortionRampSteps = 441;
// Block size of the cabinet convolver's head (the per-call transform length is twice this).
constexpr int kCabinetConvolverBlockSize = 128;

// ---- MIDI queue ----------------------------------------------------------------------

namespace engine
{
// Events the queue holds between two blocks; further events are dropped (and
// counted) so that the queue never allocates on the audio thread.
constexpr std::size_t midiQueueCapacity = 4096;
} // namespace engine
// Frames per piece when a sound is copied into an embedded record.
constexpr int kEmbeddedWriteFrames = 44100;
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
