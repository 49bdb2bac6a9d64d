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
