// Fixed sizes and limits of the engine, one place for all of them.
// Append-only: add entries under a comment that names their area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine
{
// ---- MIDI queue ----
// Events the queue holds between two blocks; further events are dropped (and
// counted) so that the queue never allocates on the audio thread.
constexpr std::size_t midiQueueCapacity = 4096;
} // namespace engine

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
// Frames per piece when a sound is copied into an embedded record.
constexpr int kEmbeddedWriteFrames = 44100;

// ---- disk streaming ----------------------------------------------------------------

namespace engine
{
// Wake-ups the streaming thread's semaphore holds; further ones are dropped
// (their requests are served by a later pass).
constexpr int streamingSemaphoreMaximum = 999;
// Frames per stream buffer (and per preloaded head) a streaming voice accepts.
// The lower bound keeps a buffer far longer than any pitch step, the upper one
// bounds the memory of a voice (2 buffers x frames x 2 channels x 4 bytes).
constexpr std::int32_t minStreamFrames = 1024;
constexpr std::int32_t maxStreamFrames = 262144;
// Longest time an offline render waits for one stream buffer before it plays
// silence instead (a refill that cannot arrive must not hang the render).
constexpr int offlineStreamWaitMilliseconds = 10000;
} // namespace engine
