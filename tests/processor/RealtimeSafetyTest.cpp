// The processor's audio callback played through processBlock with an editor open
// (its MIDI hand-over and the view the blocks publish for it, read by the editor's
// refreshes between blocks), the host's tempo, host parameter values, the editor's queued values
// and queued group switches. In the real-time sanitizer build (ctest label rtsan) any
// allocation, lock or system call inside processBlock aborts the test; in every build
// the output must sound on each pair the scenario routes to and stay finite.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "LibraryFixture.h"
#include "RealtimeScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace libraryfixture;

namespace
{
struct TempoPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

class RealtimeSafety : public SettingsTest {};
} // namespace

TEST_F (RealtimeSafety, ProcessorRendersTheScenarioWithoutWaiting)
{
    for (const auto& config : testsupport::scenarioConfigs())
    {
        SCOPED_TRACE (config.what);
        testsupport::TempFolder folder;
        const std::string path = testsupport::writeScenarioInstrument (folder.path(), config);
        ASSERT_FALSE (path.empty());

        TempoPlayHead playHead;
        CDRN p;
        p.setPlayHead (&playHead);
        p.prepareToPlay (48000.0, testsupport::scenarioBlockSize);
        p.loadInstrument (-1, juce::String (path), {}, false);
        ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
        ASSERT_TRUE (p.lastLoadSucceeded);
        ASSERT_EQ (p.instrument.getNumGroups(), 8);
        // An editor open: each block publishes what it shows, and notes, controllers and
        // bends go to it too.
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
        p.setEditorShowing (true);

        juce::AudioBuffer<float> buffer (32, testsupport::scenarioBlockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        std::vector<testsupport::ScenarioEvent> events;
        events.reserve (64);
        float peaks[16] = {};
        bool finite = true;

        for (int block = 0; block < testsupport::scenarioBlocks; ++block)
        {
            testsupport::scenarioEvents (block, events);
            midi.clear();
            for (const auto& e : events)
                midi.addEvent (e.bytes, e.size, e.offset);

            playHead.info.setBpm (90.0 + (double) ((block / 40) * 20));
            playHead.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, block < 120 ? 4 : 8 });
            if (block % 25 == 10)
                EXPECT_TRUE (p.instrument.queueGroupActivation (testsupport::scenarioManualGroup, (block / 25) % 2 == 0));
            if (block % 60 == 59)
                EXPECT_TRUE (p.instrument.queueReleaseAllVoices (block % 120 == 59));
            // Host parameter values handed over since the last block (a gain, a
            // distortion value, the delay switch and a group's tune): the block takes
            // them into the engine before it renders.
            if (block % 10 == 5)
            {
                const float x = (float) (block % 40) / 40.0f;
                p.hostParameters.write (0, -20.0f + 10.0f * x);
                p.hostParameters.write (7, x);
                p.hostParameters.write (10, (block / 10) % 2 == 0 ? 1.0f : 0.0f);
                p.hostParameters.write (25, 12.0f * x - 6.0f);

                // The editor's queued values: an instrument field, a velocity term
                // (bounded with the other one) and a group field with its region update.
                drn::EditorWrite mix;
                mix.kind = drn::EditorWrite::Kind::instrumentFloat;
                mix.instrumentFloat = &MInstrumentSettings::chorusMix;
                mix.floatValue = x;
                mix.updateParameters = true;
                drn::EditorWrite floor;
                floor.kind = drn::EditorWrite::Kind::instrumentInt;
                floor.instrumentInt = &MInstrumentSettings::velocityFloor;
                floor.intValue = -(block % 40);
                floor.updateParameters = true;
                drn::EditorWrite decay;
                decay.kind = drn::EditorWrite::Kind::groupFloat;
                decay.groupFloat = &MGroupSettings::releaseDecay;
                decay.groupIndex = 1;
                decay.floatValue = 200.0f * x;
                decay.updateRegions = true;
                const auto request = p.hostParameters.requestNumber();
                for (const auto& write : { mix, floor, decay })
                    EXPECT_TRUE (p.hostParameters.queueEditorWrite (write, request));
            }

            {
                const juce::ScopedLock lock (p.getCallbackLock());   // as a wrapper does
                p.processBlock (buffer, midi);
            }
            if (block % 10 == 5)
            {
                EXPECT_EQ (p.instrument.settings.distortionDrive, (float) (block % 40) / 40.0f);
                EXPECT_EQ (p.instrument.settings.chorusMix, (float) (block % 40) / 40.0f);
                EXPECT_EQ (p.instrument.getGroup (1)->settings.releaseDecay, 200.0f * ((float) (block % 40) / 40.0f));
            }

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const float* data = buffer.getReadPointer (c);
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    finite = finite && std::isfinite (data[i]);
                    peaks[c / 2] = std::max (peaks[c / 2], std::fabs (data[i]));
                }
            }
            // The editor's timer work between blocks: the MIDI it was handed, its
            // refreshes from the published view, and its writes.
            if (block % 10 == 0)
            {
                editor->drainProcessorMidi();
                editor->refreshAllControls();
                editor->getFace().setCurrentGroup ((block / 10) % 8);
            }
            if (config.streaming)
                juce::Thread::sleep (1);
        }
        editor.reset();

        EXPECT_TRUE (finite);
        // Played polyphonically every group sounds on its own pair; mono and legato
        // play one note at a time, which need not reach every group.
        EXPECT_GT (peaks[0], 0.0f);
        if (config.voiceMode == 0)
            for (int pair : { 1, 2, 3, 15 })
                EXPECT_GT (peaks[pair], 0.0f) << "output pair " << pair;
        EXPECT_GT (p.getLevel (0), 0.0f);
        EXPECT_EQ (p.instrument.getDroppedEventCount(), 0u);
        p.setPlayHead (nullptr);
    }
}
