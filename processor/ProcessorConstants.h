// Fixed sizes, limits and waits of the plug-in around the engine.
#pragma once

namespace plugin
{
// Output buses of the plug-in, each stereo.
constexpr int numOutputBuses = 16;
// Peak levels: one per output channel of the 16 stereo buses, then left and right.
constexpr int numLevels = 34;
constexpr int numChannelLevels = 32;
// Open-file limit the plug-in asks for when it is created.
constexpr int openFileLimit = 2048;
// MIDI messages waiting for the editor: a few blocks' worth of notes.
constexpr int editorMidiFifoCapacity = 1024;
// How often a job waiting for the message thread checks for the processor's end (ms).
constexpr int messageThreadWaitPollMs = 20;
// Step (ms) in which a running job is asked to stop and waited for during the
// processor's destruction; jobs are never killed.
constexpr int jobPoolStopStepMs = 100;
// How long a load request waits for a running load job before it queues its own (ms).
constexpr int loadRequestWaitMs = 1000;
// How long a state save waits for a load or restore to finish with the group list
// before it saves the settings without group records (ms).
constexpr int stateSaveWaitMs = 250;
// Directory entries one walk of a folder tree visits at most (library scan, sample
// search); a larger tree is searched only this far.
constexpr int maxFolderWalkEntries = 1000000;
// Blocks count as flowing while the last one started less than this long ago (ms),
// or less than flowingBlockLengths block lengths ago when that is longer. Meanwhile
// a write from another thread waits in the hand-over for the next block instead of
// taking the callback lock that the next block needs.
constexpr double minFlowingWindowMs = 100.0;
constexpr double flowingBlockLengths = 4.0;
} // namespace plugin
