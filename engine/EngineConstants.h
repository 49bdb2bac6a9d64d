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

namespace engine
{
// ---- instrument files and record sanitiser ----
// Reading limit of the short strings of an instrument file (names, paths, extra text).
constexpr int instrumentStringLimit = 1024;
// Reading limit of the skin layout XML.
constexpr int skinXmlLimit = 52428800;
// Lowest version of the instrument file format that loads.
constexpr int minInstrumentFileVersion = 200;
// Size of the answer buffer of a locate-missing-file request.
constexpr int locateAnswerBytes = 512;
// Failed locate requests after which a load stops asking.
constexpr int maxFailedLocateRequests = 3;
// Voice pool size: at least one voice, and a cap that keeps the pool's stream
// buffers within a sane amount of memory.
constexpr int minVoiceCount = 1;
constexpr int maxVoiceCount = 256;
// Frames per stream buffer and preloaded head: far above the largest pitch step
// a voice can take per sample, and capped so a pool of stream buffers stays sane.
constexpr int minStreamFrames = 4096;
constexpr int maxStreamFrames = 262144;
// Choices in range for the records.
constexpr int maxInterpolation = 2;
constexpr int maxFilterType = 9;
constexpr int maxOutputPair = 15;
constexpr int maxMidiValue = 127;
} // namespace engine
