// Fixed constants of the engine, in one place.
#pragma once

#include <cstddef>

namespace engine
{
// ---- MIDI queue ----
// Events the queue holds between two blocks; further events are dropped (and
// counted) so that the queue never allocates on the audio thread.
constexpr std::size_t midiQueueCapacity = 4096;
} // namespace engine

// ---- plug-in processor ----
namespace engine
{
// Peak levels: one per output channel of the 16 stereo buses, then left and right.
constexpr int numLevels = 34;
constexpr int numChannelLevels = 32;
// Output buses of the plug-in, each stereo.
constexpr int numOutputBuses = 16;
// Open-file limit the plug-in asks for when it is created.
constexpr int openFileLimit = 2048;
// MIDI messages waiting for the editor: a few blocks' worth of notes.
constexpr int editorMidiFifoCapacity = 1024;
// How often a job waiting for the message thread checks for the processor's end (ms).
constexpr int messageThreadWaitPollMs = 20;
// Step (ms) in which a running job is asked to stop and waited for during the
// processor's destruction; jobs are never killed.
constexpr int jobPoolStopStepMs = 100;
} // namespace engine
