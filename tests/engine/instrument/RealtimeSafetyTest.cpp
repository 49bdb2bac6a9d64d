// The engine's audio path played through its real-time entry point. In the
// real-time sanitizer build (ctest label rtsan) any allocation, lock or system
// call below the callback aborts the test; in every build the scenario must
// sound on each output pair it routes to and stay finite.
#include "instrument/MInstrument.h"
#include "RealtimeScenario.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testsupport;

namespace
{
constexpr int numChannels = 32;

// What a host's audio callback does with the engine: tempo, the block's MIDI, render.
void audioCallback (MInstrument& instrument, float tempo, const ScenarioEvent* events, int count,
                    float* const* channels, int numSamples) DRN_NONBLOCKING
{
    instrument.setTempo (tempo, 4);
    for (int i = 0; i < count; ++i)
        instrument.queueMidiBytes (events[i].bytes, events[i].offset);
    instrument.renderInstrument (channels, numChannels, numSamples);
}
} // namespace

TEST (RealtimeSafety, EngineRendersTheScenarioWithoutWaiting)
{
    for (const auto& config : scenarioConfigs())
    for (bool offline : { false, true })
    {
        // Offline, streamed voices wait for late refills: that wait alone is
        // exempt from the real-time checks.
        if (offline && ! config.streaming)
            continue;
        SCOPED_TRACE (config.what);
        SCOPED_TRACE (offline ? "offline" : "real time");
        TempFolder folder;
        const std::string path = writeScenarioInstrument (folder.path(), config);
        ASSERT_FALSE (path.empty());

        MInstrument instrument;
        instrument.setSampleRate (48000.0f);
        ASSERT_TRUE (instrument.loadInstrumentFile (path));
        ASSERT_EQ (instrument.settings.streaming, config.streaming ? 1 : 0);
        ASSERT_EQ (instrument.getNumGroups(), 8);
        instrument.setRenderingOffline (offline);

        std::vector<std::vector<float>> buffers (numChannels, std::vector<float> (scenarioBlockSize));
        std::vector<float*> channels;
        for (auto& b : buffers)
            channels.push_back (b.data());
        std::vector<ScenarioEvent> events;
        events.reserve (64);
        float peaks[numChannels / 2] = {};
        bool finite = true;

        for (int block = 0; block < scenarioBlocks; ++block)
        {
            scenarioEvents (block, events);
            // Requests from the editor: group switches and releases, applied by the render.
            if (block % 25 == 10)
                EXPECT_TRUE (instrument.queueGroupActivation (scenarioManualGroup, (block / 25) % 2 == 0));
            if (block % 60 == 59)
                EXPECT_TRUE (instrument.queueReleaseAllVoices (block % 120 == 59));
            // The host's reset: the render clears the filter and effect tails.
            if (block % 80 == 40)
                instrument.requestStateClear();

            const float tempo = 100.0f + (float) ((block / 40) * 15);
            audioCallback (instrument, tempo, events.data(), (int) events.size(), channels.data(), scenarioBlockSize);

            for (int c = 0; c < numChannels; ++c)
                for (float s : buffers[(size_t) c])
                {
                    finite = finite && std::isfinite (s);
                    peaks[c / 2] = std::max (peaks[c / 2], std::fabs (s));
                }
            // Leave the streaming thread time to refill, as the time between two
            // real blocks does.
            if (config.streaming)
                plat::sleepMilliseconds (1);
        }

        // The end: every voice released at once, then the host's reset; from there
        // the instrument idles with its effect stages asleep, and that path too
        // must not wait.
        EXPECT_TRUE (instrument.queueReleaseAllVoices (true));
        for (int block = 0; block < 60; ++block)
        {
            if (block == 40)
                instrument.requestStateClear();
            audioCallback (instrument, 120.0f, nullptr, 0, channels.data(), scenarioBlockSize);
            for (auto& b : buffers)
                finite = finite && std::all_of (b.begin(), b.end(), [] (float v) { return std::isfinite (v); });
        }
        EXPECT_TRUE (instrument.effectRack.isDelayAsleep() && instrument.effectRack.isChorusAsleep()
                     && instrument.effectRack.isReverbAsleep());

        EXPECT_TRUE (finite);
        // Played polyphonically every group sounds on its own pair; mono and legato
        // play one note at a time, which need not reach every group.
        EXPECT_GT (peaks[0], 0.0f);
        if (config.voiceMode == 0)
            for (int pair : { 1, 2, 3, 15 })
                EXPECT_GT (peaks[pair], 0.0f) << "output pair " << pair;
        for (int pair : { 4, 8, 14 })
            EXPECT_EQ (peaks[pair], 0.0f) << "output pair " << pair;
        EXPECT_EQ (instrument.getDroppedEventCount(), 0u);
    }
}
