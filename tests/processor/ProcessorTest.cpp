/*
 * Checks the processor's contract with a host through JUCE and gtest. It covers the bus layout and
 * which layouts it accepts, the static peak-level helper, and what one block does to audio and
 * MIDI. It also covers how host tempo and time signature reach the engine, where the settings file
 * lives and what it keeps, how pooled jobs meet destruction, and how an editor registers. Fixture
 * tests run inside SettingsTest, so a file saved by one processor is read back by the next within
 * the same test. Most cases are tables walked in a loop, with the case name streamed into failure
 * messages.
 */
#include "CDRN.h"
#include "LibraryFixture.h"
#include "SettingsLocation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// Every processor test gets its own per-user configuration folder, so no test
// reads or writes the real settings file.
class ProcessorTest : public libraryfixture::SettingsTest
{
};

// Places the messages at consecutive sample positions 0, 1, 2 in list order, so a test can assert
// the position an event kept: the third message lands at 2, the sixth at 5.
juce::MidiBuffer midiOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent (m, position++);
    return midi;
}

// Reports whatever info holds; an empty info makes getPosition report no position at all, which is
// how the tempo test models a host that gives none.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    juce::Optional<PositionInfo> info;

    // Sets only tempo and time signature; every other field of the reported PositionInfo stays
    // unset.
    void set (double bpm, int numerator, int denominator)
    {
        PositionInfo p;
        p.setBpm (bpm);
        p.setTimeSignature (TimeSignature { numerator, denominator });
        info = p;
    }
};
} // namespace

TEST_F (ProcessorTest, DeclaresSixteenStereoOutputsAndMidiInput)
{
    CDRN processor;
    EXPECT_EQ (processor.getName(), "Tarnivelle");
    EXPECT_EQ (processor.vendorName, "Vulmo Audio");
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 16);
    // Buses are named counting from 1, so bus index 0 must be called "Output 1" and index 15
    // "Output 16".
    for (int i = 0; i < 16; ++i)
    {
        const auto* bus = processor.getBus (false, i);
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
    }
    // Sixteen enabled stereo buses give 16 × 2 = 32 output channels.
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 32);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 0);   // no library next to the test program
}

TEST_F (ProcessorTest, AcceptsLayoutsWhoseMainOutputIsStereo)
{
    CDRN processor;
    using Set = juce::AudioChannelSet;
    // Each row is a proposed output and input bus list and whether it must be accepted. By the
    // table only bus 0 decides: stereo there passes whatever the other buses hold, however many
    // there are, and with an input bus present; anything else there, or no bus, fails.
    struct Case { const char* what; juce::Array<Set> outputs; juce::Array<Set> inputs; bool accepted; };
    juce::Array<Set> sixteenStereo;
    for (int i = 0; i < 16; ++i)
        sixteenStereo.add (Set::stereo());
    // Copies of the all-stereo list changed in one place, so each rejected case differs from an
    // accepted one by a single bus.
    auto othersMono = sixteenStereo;
    for (int i = 1; i < 16; ++i)
        othersMono.set (i, Set::mono());
    auto mainMono = sixteenStereo;
    mainMono.set (0, Set::mono());
    auto mainDisabled = sixteenStereo;
    mainDisabled.set (0, Set::disabled());

    const Case cases[] = {
        { "all stereo",           sixteenStereo,                  {},               true },
        { "others mono",          othersMono,                     {},               true },
        { "main only",            { Set::stereo() },              {},               true },
        { "with an input",        sixteenStereo,                  { Set::stereo() }, true },
        { "main 5.1",             { Set::create5point1() },       {},               false },
        { "main mono",            mainMono,                       {},               false },
        { "main disabled",        mainDisabled,                   {},               false },
        { "no output bus",        {},                             {},               false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses = c.outputs;
        layout.inputBuses = c.inputs;
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

TEST_F (ProcessorTest, LevelsOnlyRiseAndCoverEveryChannel)
{
    // The checks below index 34 entries: 0 to 31 per channel, 32 for the left overall level and 33
    // for the right one.
    CDRN::Levels levels;
    // Zeroed first because raiseLevels only ever raises entries, so whatever the array held before
    // would survive.
    for (auto& l : levels)
        l = 0.0f;

    // Thirty-four channels, two past the per-channel entries, show that extra channels still feed
    // the overall levels.
    juce::AudioBuffer<float> block (34, 8);
    block.clear();
    block.setSample (0, 3, -0.5f);    // negative peaks count by magnitude
    block.setSample (1, 0, 0.25f);
    block.setSample (30, 7, 0.75f);
    block.setSample (33, 2, -0.9f);   // beyond channel 31: only the right overall level
    CDRN::raiseLevels (levels, block);

    // Channels 0 and 30 feed entry 32 and it keeps the larger magnitude, 0.75. Channels 1 and 33
    // feed entry 33, which keeps 0.9 over 0.25.
    EXPECT_FLOAT_EQ (levels[0], 0.5f);
    EXPECT_FLOAT_EQ (levels[1], 0.25f);
    EXPECT_FLOAT_EQ (levels[2], 0.0f);
    EXPECT_FLOAT_EQ (levels[30], 0.75f);
    EXPECT_FLOAT_EQ (levels[31], 0.0f);
    EXPECT_FLOAT_EQ (levels[32], 0.75f);
    EXPECT_FLOAT_EQ (levels[33], 0.9f);

    // A quieter block lowers nothing; a louder channel raises its entries.
    block.clear();
    block.setSample (0, 0, 0.1f);
    block.setSample (31, 0, 0.95f);
    CDRN::raiseLevels (levels, block);
    // Channel 0's 0.1 is below the stored 0.5, so entries 0 and 32 keep their values. Channel 31's
    // 0.95 exceeds both its own 0 and the right overall 0.9, so both entries rise.
    EXPECT_FLOAT_EQ (levels[0], 0.5f);
    EXPECT_FLOAT_EQ (levels[31], 0.95f);
    EXPECT_FLOAT_EQ (levels[32], 0.75f);
    EXPECT_FLOAT_EQ (levels[33], 0.95f);

    CDRN processor;
    // A fresh processor reads zero for every index from 0 to 33, and also for indices outside that
    // range such as -1, 34 and 1000.
    for (int i : { -1, 34, 1000 })
        EXPECT_EQ (processor.getLevel (i), 0.0f) << i;
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ (processor.getLevel (i), 0.0f) << i;
}

TEST_F (ProcessorTest, BlockRendersSilenceAndRoutesMidiToEditorQueue)
{
    CDRN processor;
    // The comparison can be exact because 48000 is representable in float.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.instrument.getSampleRate(), 48000.0f);

    // Every channel is filled with 0.5 before each block, which shows the block writes every
    // output sample instead of leaving the host's data.
    juce::AudioBuffer<float> buffer (32, 256);
    // Only the four inner bytes are passed; createSysExMessage adds the start and end bytes
    // itself.
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };

    // Events reach the editor queue only when the editor is showing and the processor runs in real
    // time. The other two cases must leave the queue empty.
    struct Case { const char* what; bool showing; bool offline; int expectedForEditor; };
    const Case cases[] = {
        { "editor showing",  true,  false, 4 },
        { "editor hidden",   false, false, 0 },
        { "offline",         true,  true,  0 },
    };

    for (const auto& c : cases)
    {
        processor.setEditorShowing (c.showing);
        processor.setNonRealtime (c.offline);

        // The four events expected for the editor are the note-on, the controller, the pitch wheel
        // and the note-off, at positions 0, 2, 5 and 6. The sysex, aftertouch and program change
        // are not forwarded.
        auto midi = midiOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
                              juce::MidiMessage::createSysExMessage (sysex + 1, 4),
                              juce::MidiMessage::controllerEvent (2, 1, 64),
                              juce::MidiMessage::aftertouchChange (1, 60, 10),
                              juce::MidiMessage::programChange (1, 3),
                              juce::MidiMessage::pitchWheel (1, 9000),
                              juce::MidiMessage::noteOff (1, 60) });

        for (int ch = 0; ch < 32; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 256);

        processor.processBlock (buffer, midi);

        // In every case the block consumes the host's MIDI: the buffer comes back empty whether or
        // not events were forwarded.
        EXPECT_TRUE (midi.isEmpty()) << c.what;
        for (int ch = 0; ch < 32; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, 256), 0.0f) << c.what << " channel " << ch;

        std::vector<drn::EditorMidiEvent> seen;
        drn::EditorMidiEvent e;
        // Drains the queue until pop returns false, so the next case starts with an empty queue.
        while (processor.editorMidi.pop (e))
            seen.push_back (e);

        ASSERT_EQ ((int) seen.size(), c.expectedForEditor) << c.what;
        if (c.expectedForEditor == 4)
        {
            EXPECT_EQ (seen[0].bytes[0], 0x90);  EXPECT_EQ (seen[0].samplePosition, 0);
            // Controller channel 2 gives status 0xB1 because JUCE counts channels from 1 while the
            // status nibble counts from 0.
            EXPECT_EQ (seen[1].bytes[0], 0xB1);  EXPECT_EQ (seen[1].bytes[1], 1);  EXPECT_EQ (seen[1].samplePosition, 2);
            EXPECT_EQ (seen[2].bytes[0], 0xE0);  EXPECT_EQ (seen[2].samplePosition, 5);
            EXPECT_EQ ((seen[3].bytes[0] & 0xF0), 0x80);
        }
    }

    // Silent blocks leave every level, per-channel and overall, at zero.
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ (processor.getLevel (i), 0.0f);
}

TEST_F (ProcessorTest, HostTempoAndDenominatorReachTheEngine)
{
    CDRN processor;
    processor.prepareToPlay (44100.0, 64);
    FixedPlayHead playHead;
    processor.setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;

    // Cases run in order on one processor, so each starts from what the previous one left. Without
    // a position the engine keeps its starting 120 and 4. A zero tempo is ignored, and a zero
    // denominator discards the whole report: 90 bpm in 4/0 leaves 100 and 8.
    struct Case { const char* what; bool reports; double bpm; int numerator; int denominator; float tempo; int engineDenominator; };
    const Case cases[] = {
        { "no position",        false, 0.0,   0, 0, 120.0f, 4 },
        { "4/4 at 100",         true,  100.0, 4, 4, 100.0f, 4 },
        { "3/4 same tempo",     true,  100.0, 3, 4, 100.0f, 4 },
        { "6/8",                true,  100.0, 6, 8, 100.0f, 8 },
        { "zero tempo ignored", true,  0.0,   6, 8, 100.0f, 8 },
        { "zero denominator",   true,  90.0,  4, 0, 100.0f, 8 },
        { "140 in 6/8",         true,  140.0, 6, 8, 140.0f, 8 },
    };

    for (const auto& c : cases)
    {
        if (c.reports)
            playHead.set (c.bpm, c.numerator, c.denominator);
        else
            playHead.info = {};
        processor.processBlock (buffer, midi);
        EXPECT_FLOAT_EQ (processor.instrument.tempo, c.tempo) << c.what;
        EXPECT_EQ (processor.instrument.timeSignatureDenominator, c.engineDenominator) << c.what;
    }
    // Detached before playHead goes out of scope, because the processor keeps only a pointer to
    // it.
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorTest, SettingsFileLivesUnderConfigHomeAndNamesTheFolder)
{
    // The settings file must resolve to the fixture's per-test path, never the real one.
    EXPECT_EQ (drn::settingsFileLocation (drn::settingsFileOptions()), settingsFilePath());

    // The default instrument folder sits beside the module and takes the module's file name
    // without its extension plus ".instruments": a module /a/b/x.so gives /a/b/x.instruments.
    const auto moduleFolder = CDRN::getModulePath();
    ASSERT_TRUE (moduleFolder.isNotEmpty());
    {
        CDRN processor;
        const juce::File module (moduleFolder);
        EXPECT_EQ (processor.instrumentFolder,
                   module.getParentDirectory().getChildFile (module.getFileNameWithoutExtension() + ".instruments").getFullPathName());
        // Stores an existing folder under the instruments key. The file is written when this
        // processor is destroyed at the end of the scope, which the next assertion checks.
        processor.settingsFile->setValue ("1414935858.instruments", juce::String (config.path()));
    }
    ASSERT_TRUE (settingsFilePath().existsAsFile());   // saved when the processor went

    {
        // A second processor picks the stored folder up because that folder exists.
        CDRN processor;
        EXPECT_EQ (processor.instrumentFolder, juce::String (config.path()));
        // Key names are compared without regard to case.
        EXPECT_EQ (processor.settingsFile->getValue ("1414935858.INSTRUMENTS"), juce::String (config.path()));
        // Stores a folder that does not exist; the third processor ignores it and falls back to
        // the default beside the module.
        processor.settingsFile->setValue ("1414935858.instruments", juce::String (config.path()) + "/gone");
    }
    {
        CDRN processor;
        EXPECT_TRUE (processor.instrumentFolder.endsWith (".instruments"));
        EXPECT_NE (processor.instrumentFolder, juce::String (config.path()) + "/gone");
    }
}

TEST (SettingsLocation, ConfigFolderFollowsXdgRules)
{
    // Each row gives the XDG value, the home value (null when unset) and the expected folder. An
    // absolute XDG value is used as is. Otherwise the folder is home plus "/.config", without
    // doubling a trailing slash. An unset or relative home gives an empty string.
    struct Case { const char* xdg; const char* home; const char* folder; };
    const Case cases[] = {
        { "/x/config",  "/home/u",   "/x/config" },
        { nullptr,      "/home/u",   "/home/u/.config" },
        { "",           "/home/u/",  "/home/u/.config" },
        { "relative",   "/home/u",   "/home/u/.config" },   // relative values are ignored
        { nullptr,      "/",         "/.config" },
        { nullptr,      nullptr,     "" },
        { nullptr,      "relative",  "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (drn::userConfigFolder (c.xdg, c.home), juce::String (c.folder))
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

// The job sleeps 200 ms and then writes a value, while the processor is destroyed about 20 ms in.
// The value must still reach the saved file, so destruction waits for running jobs before saving.
TEST_F (ProcessorTest, SettingsFileOutlivesARunningJob)
{
    {
        CDRN processor;
        processor.jobPool.addJob ([&processor]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            processor.settingsFile->setValue ("job", "done");
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (20));   // the job is running
    }
    // A fresh PropertiesFile rereads the saved file from disk, independent of any processor.
    juce::PropertiesFile reread (settingsFilePath(), drn::settingsFileOptions());
    EXPECT_EQ (reread.getValue ("job"), "done");
}

TEST_F (ProcessorTest, DestructionEndsAJobWaitingForTheMessageThread)
{
    // Shared pointers keep these flags alive for the job, which captures them by value and may
    // outlast the processor.
    auto called = std::make_shared<std::atomic<bool>> (false);
    auto jobEnded = std::make_shared<std::atomic<bool>> (false);
    auto answer = std::make_shared<std::atomic<int>> (-1);

    const auto start = juce::Time::getMillisecondCounter();
    {
        auto processor = std::make_unique<CDRN>();
        auto* p = processor.get();
        auto started = std::make_shared<std::atomic<bool>> (false);
        p->jobPool.addJob ([p, called, jobEnded, answer, started]
        {
            *started = true;
            *answer = p->callOnMessageThreadAndWait ([called] { *called = true; }) ? 1 : 0;
            *jobEnded = true;   // reached only when the job was not killed
        });
        // Waits up to 2 s for the job to start, then 50 ms more so that it sits inside
        // callOnMessageThreadAndWait.
        while (! *started && juce::Time::getMillisecondCounter() - start < 2000)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        std::this_thread::sleep_for (std::chrono::milliseconds (50));   // the job now waits
        const auto destroying = juce::Time::getMillisecondCounter();
        processor.reset();   // on the message thread, which is not dispatching
        // The job's wait ends when destruction starts; one that destruction did not
        // end would hold the destructor for good.
        EXPECT_LT (juce::Time::getMillisecondCounter() - destroying, 10000u);
    }
    // The job ran on to its end, and its wait returned false because destruction ended it before
    // the posted call could run.
    EXPECT_TRUE (*jobEnded);
    EXPECT_EQ (*answer, 0);

    // The posted call comes round now, after the processor has gone: it must do nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (*called);
}

TEST_F (ProcessorTest, JobRunsItsCallOnTheMessageThread)
{
    CDRN processor;
    std::atomic<int> answer { -1 };
    std::atomic<bool> onMessageThread { false };
    processor.jobPool.addJob ([&]
    {
        answer = processor.callOnMessageThreadAndWait ([&]
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        }) ? 1 : 0;
    });

    const auto start = juce::Time::getMillisecondCounter();
    // Pumps the dispatch loop in 10 ms slices until the job writes its answer or 5 s pass; without
    // this pump the posted call would never run.
    while (answer == -1 && juce::Time::getMillisecondCounter() - start < 5000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // A call that the message thread actually ran makes callOnMessageThreadAndWait return true.
    EXPECT_EQ (answer, 1);
    EXPECT_TRUE (onMessageThread);
}

TEST_F (ProcessorTest, EditorRegistersAndLeavesNothingBehind)
{
    CDRN processor;
    {
        // The unique_ptr owns the editor, so leaving this scope deletes it; that deletion must
        // unregister it and clear the showing flag set below.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        int seen = 0;
        processor.withEditor ([&] (CDRNGUI&) { ++seen; });
        EXPECT_EQ (seen, 1);
        processor.setEditorShowing (true);
    }
    // After the editor is gone, withEditor must not call its function at all.
    int seen = 0;
    processor.withEditor ([&] (CDRNGUI&) { ++seen; });
    EXPECT_EQ (seen, 0);
    EXPECT_FALSE (processor.isEditorShowing());
}
