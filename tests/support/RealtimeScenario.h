// A playing session that reaches every part of the audio path: an instrument with
// groups under every activation rule, streamed and resident samples, filter, LFO
// and all five effects, and a script of MIDI for each block (notes, key switches,
// sustain, controllers that change parameters, program changes, pressure, pitch
// bend, resets). The engine and processor tests play it through their real-time
// entry points; built with the real-time sanitizer, any allocation, lock or
// system call on the way fails the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
struct ScenarioEvent
{
    std::uint8_t bytes[3];
    int size;
    int offset;   // sample offset within the block
};

struct ScenarioConfig
{
    const char* what;
    bool embedded;     // samples stored in the instrument file, else WAV files beside it
    bool streaming;
    bool sixteenBit;
    int voiceMode;     // 0 poly, 1 mono, 2 legato
    int interpolation;
};

// The configurations every scenario test plays.
const std::vector<ScenarioConfig>& scenarioConfigs();

// Writes the instrument (and its WAV files when not embedded) into folder.
// Returns the instrument file's path, empty when writing failed.
std::string writeScenarioInstrument (const std::string& folder, const ScenarioConfig& config);

// Index of the group that is switched only by requests (queueGroupActivation).
constexpr int scenarioManualGroup = 5;
// Blocks the scenario lasts and their size.
constexpr int scenarioBlocks = 240;
constexpr int scenarioBlockSize = 256;

// The MIDI of one block, in time order, replacing the contents of events (whose
// capacity is kept).
void scenarioEvents (int block, std::vector<ScenarioEvent>& events);
} // namespace testsupport
