// The library and loading through the real processor, with the message loop pumped
// as a host's message thread would.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "LibraryFixture.h"
#include "instrument/MRegion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace libraryfixture;

namespace
{
// Regions count as missing samples while the engine cannot play a sample file, so
// every test answers folder choosers itself and runs without a display: no test
// ever opens a real dialog.
class LoadingTest : public HeadlessSettingsTest
{
protected:
    juce::String path (const std::string& name) const { return juce::String (lib.file (name)); }

    // A library of three instruments and one without a vendor.
    void writeLibrary()
    {
        ASSERT_TRUE (writeSample (lib.file ("samples/tone.wav")));
        ASSERT_TRUE (writeInstrument (lib.file ("Piano 10.kwo"), "Ten", "Maker", { "samples/tone.wav" }));
        ASSERT_TRUE (writeInstrument (lib.file ("Piano 2.kwo"), "Two", "Maker", { "samples/tone.wav", "samples/tone.wav" }));
        ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "Alpha", "Maker", { "samples/tone.wav" }));
        ASSERT_TRUE (writeInstrument (lib.file ("zz.kwo"), "No vendor", ""));
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    testsupport::TempFolder lib;
};
} // namespace

TEST_F (LoadingTest, ConstructionScansFiltersAndLoadsTheFirstInstrument)
{
    writeLibrary();
    rememberFolder (juce::String (lib.path()));

    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_EQ (p.getNumPrograms(), 3);
    EXPECT_EQ (p.getProgramName (0), "Alpha");
    EXPECT_EQ (p.getProgramName (1), "Two");
    EXPECT_EQ (p.getProgramName (2), "Ten");
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (3), "");
    // The last file examined named no vendor.
    EXPECT_EQ (p.getVendorName(), "");

    EXPECT_TRUE (p.lastLoadSucceeded);
    EXPECT_EQ (p.getCurrentPath(), path ("a.kwo"));
    EXPECT_EQ (p.currentIndex.load(), 0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.instrument.name, "Alpha");
    EXPECT_EQ (p.instrument.getNumGroups(), 1);
    EXPECT_EQ (validRegions (p.instrument), 1);

    // Progress arrives per region: the second of two regions reports one half.
    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.instrument.name, "Two");
    EXPECT_EQ (p.loadProgress.load(), 0.5f);
}

TEST_F (LoadingTest, EmptyLibraryRequestsNothingAndKeepsTheStoredFolder)
{
    writeLibrary();
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    testsupport::TempFolder empty;
    p.scanInstrumentFolder (juce::String (empty.path()) + ";/no/such/folder");
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.loading);
    EXPECT_EQ (p.currentIndex.load(), -1);
    EXPECT_EQ (p.getVendorName(), "");   // unchanged: nothing examined
    EXPECT_EQ (p.instrument.name, "Alpha");
    EXPECT_EQ (storedValue ("1414935858.INSTRUMENTS"), juce::String (lib.path()));

    // A scan that keeps instruments stores its folder text at once, as passed in.
    const auto list = juce::String (empty.path()) + ";" + juce::String (lib.path());
    p.scanInstrumentFolder (list);
    EXPECT_EQ (storedValue ("1414935858.instruments"), list);
    EXPECT_EQ (p.getNumPrograms(), 3);
    // Its first instrument is the one last requested: nothing reloads.
    EXPECT_FALSE (p.loading);
    EXPECT_EQ (p.currentIndex.load(), -1);
}

TEST_F (LoadingTest, RequestsResolveIndexAndPathAndSkipTheRequestedOne)
{
    writeLibrary();
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    p.setCurrentProgram (2);
    EXPECT_TRUE (p.loading);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.instrument.name, "Ten");
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (p.currentIndex.load(), 2);

    // The same program again, and indexes outside the library: nothing happens.
    for (int index : { 2, -1, 3, 100 })
    {
        p.setCurrentProgram (index);
        EXPECT_FALSE (p.loading) << index;
        EXPECT_EQ (p.getRequestedPath(), path ("Piano 10.kwo")) << index;
    }

    // A path differing only in case loads again; its index is found without regard to case.
    const auto upper = juce::String (lib.path()) + "/PIANO 2.KWO";
    juce::File (path ("Piano 2.kwo")).copyFileTo (juce::File (upper));   // this file system does not fold case
    p.loadInstrument (0, upper, {}, false);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.currentIndex.load(), 1);
    EXPECT_EQ (p.getCurrentPath(), upper);
    EXPECT_EQ (p.getCurrentProgram(), 0);   // exact comparison only

    // A path outside the library keeps the index passed in.
    const auto outside = juce::String (lib.path()) + "/../outside.kwo";
    ASSERT_TRUE (writeInstrument (outside.toStdString(), "Outside", "Maker"));
    p.loadInstrument (7, outside, {}, false);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.currentIndex.load(), 7);
    juce::File (outside).deleteFile();
}

TEST_F (LoadingTest, QueuedRequestIsDroppedByALaterOne)
{
    writeLibrary();
    ASSERT_TRUE (writeInstrument (lib.file ("missing.kwo"), "Missing", "Maker", { "gone/x.wav" }));
    CDRN p;
    std::atomic<int> asked { 0 };
    p.chooseFolderHook = [&asked] (const juce::String& title, const juce::File&)
    {
        if (title.endsWith ("x.wav"))
            ++asked;
        return juce::File();
    };
    p.scanInstrumentFolder (juce::String (lib.path()));
    ASSERT_TRUE (waitForLoad (p));

    // The worker is busy: both requests wait (bounded) and queue; the first is dropped.
    std::atomic<bool> release { false }, busy { false };
    p.jobPool.addJob ([&release, &busy]
    {
        busy = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    });
    ASSERT_TRUE (pumpUntil ([&busy] { return busy.load(); }));
    const auto start = juce::Time::getMillisecondCounter();
    p.loadInstrument (-1, path ("missing.kwo"), {}, false);
    p.setCurrentProgram (3);
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 4000u);
    EXPECT_TRUE (p.loading);
    release = true;
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (asked.load(), 0);
    EXPECT_EQ (p.instrument.name, "Ten");
}

TEST_F (LoadingTest, OlderJobLeavesTheNewerRequestLoadingAndRateChangesApplyOnResume)
{
    writeLibrary();
    ASSERT_TRUE (writeInstrument (lib.file ("m1.kwo"), "M1", "Maker", { "gone/one.wav" }));
    ASSERT_TRUE (writeInstrument (lib.file ("m2.kwo"), "M2", "Maker", { "gone/two.wav" }));
    CDRN p;
    p.scanInstrumentFolder (juce::String (lib.path()));
    ASSERT_TRUE (waitForLoad (p));
    p.prepareToPlay (44100.0, 512);

    std::vector<bool> loadingWhenAsked;
    std::vector<float> rateWhenAsked;
    p.chooseFolderHook = [&] (const juce::String&, const juce::File&)
    {
        loadingWhenAsked.push_back (p.loading);
        rateWhenAsked.push_back (p.instrument.getSampleRate());
        return juce::File();
    };

    // m1's job runs and waits for the message thread (not pumped here); the request
    // for m2 waits its bounded time, then queues behind it.
    p.loadInstrument (-1, path ("m1.kwo"), {}, false);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    p.prepareToPlay (96000.0, 512);   // the host prepares while the load runs
    p.loadInstrument (-1, path ("m2.kwo"), {}, false);
    ASSERT_TRUE (waitForLoad (p));

    ASSERT_EQ (loadingWhenAsked.size(), 2u);
    EXPECT_TRUE (loadingWhenAsked[1]);   // m1 ended before m2's question: the flag stayed set
    EXPECT_EQ (rateWhenAsked[0], 44100.0f);
    EXPECT_EQ (p.instrument.getSampleRate(), 96000.0f);
    EXPECT_EQ (p.instrument.name, "M2");
    EXPECT_FALSE (p.isSuspended());
    EXPECT_FALSE (p.instrument.isSuspended());
}

TEST_F (LoadingTest, MissingSampleIsFoundBelowItsFolderOrInTheChosenFolder)
{
    ASSERT_TRUE (writeSample (lib.file ("samples/deeper/moved.wav")));
    ASSERT_TRUE (writeSample (lib.file ("samples/decoy.wav")));
    testsupport::TempFolder elsewhere;
    ASSERT_TRUE (writeSample (elsewhere.file ("sub/picked.wav")));
    ASSERT_TRUE (writeSample (elsewhere.file ("later.wav")));

    CDRN p;
    juce::StringArray titles;
    juce::File answer (juce::String (elsewhere.path()));
    p.chooseFolderHook = [&] (const juce::String& title, const juce::File&) { titles.add (title); return answer; };

    // Below the sample's own folder, without asking.
    EXPECT_EQ (p.locateMissingSample (path ("samples/moved.wav")), path ("samples/deeper/moved.wav"));
    // A folder path holding ';' is one folder, not a list: not found, the user is
    // asked (and cancels here).
    answer = juce::File();
    EXPECT_EQ (p.locateMissingSample (path ("samples") + ";" + juce::String (elsewhere.path()) + "/later.wav"), "");
    EXPECT_EQ (titles.size(), 1);
    EXPECT_FALSE (p.settingsFile->containsKey ("missing folder"));
    answer = juce::File (juce::String (elsewhere.path()));
    // Asked, found in the picked folder, which is remembered.
    EXPECT_EQ (p.locateMissingSample (path ("samples/picked.wav")), juce::String (elsewhere.file ("sub/picked.wav")));
    EXPECT_EQ (titles[1], "Locate Sample Folder for picked.wav");
    EXPECT_EQ (p.settingsFile->getValue ("missing folder"), juce::String (elsewhere.path()));
    // The remembered folder is searched before asking.
    EXPECT_EQ (p.locateMissingSample (path ("gone/later.wav")), juce::String (elsewhere.file ("later.wav")));
    EXPECT_EQ (titles.size(), 2);
    // A name is compared literally: "*" matches neither the decoy nor anything picked.
    EXPECT_EQ (p.locateMissingSample (path ("samples/*")), "");
    EXPECT_EQ (titles[2], "Locate Sample Folder for *");
    EXPECT_EQ (titles.size(), 3);

    // The same answers reach the engine during a load: both samples play.
    titles.clear();
    p.settingsFile->removeValue ("missing folder");
    ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "A", "Maker", { "samples/moved.wav", "samples/picked.wav" }));
    p.scanInstrumentFolder (juce::String (lib.path()));
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_TRUE (p.lastLoadSucceeded);
    EXPECT_EQ (validRegions (p.instrument), 2);
    EXPECT_EQ (titles.joinIntoString ("|"), "Locate Sample Folder for picked.wav");
}

TEST_F (LoadingTest, EngineGetsOnlyAnswersThatFitItsBuffer)
{
    juce::String deep (lib.path());
    for (int i = 0; i < 6; ++i)
        deep += "/" + juce::String::repeatedString ("d", 90);
    ASSERT_TRUE (writeSample ((deep + "/far.wav").toStdString()));
    ASSERT_TRUE (writeSample (lib.file ("near/near.wav")));

    CDRN p;
    p.chooseFolderHook = [] (const juce::String&, const juce::File&) { return juce::File(); };
    for (const auto& [asked, expected] : { std::pair<std::string, std::string> { "far.wav", "" },
                                           std::pair<std::string, std::string> { "near.wav", lib.file ("near/near.wav") } })
    {
        char result[512];
        std::memset (result, 'x', sizeof (result));
        std::atomic<bool> done { false };
        std::thread worker ([&] { p.locateMissingFile (lib.file (asked), result); done = true; });
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }));
        worker.join();
        EXPECT_EQ (std::string (result), expected) << asked;
    }
}

TEST_F (LoadingTest, CorruptFileFailsCleanlyAndTheProcessorKeepsWorking)
{
    writeLibrary();
    auto bytes = testsupport::buildKwo ([]
    {
        testsupport::KwoInstrument i;
        i.name = "Broken";
        i.vendor = "Maker";
        i.groups.resize (1);
        return i;
    }());
    bytes.resize (bytes.size() - 10);   // header intact, groups cut short
    ASSERT_TRUE (testsupport::writeBytes (lib.file ("b.kwo"), bytes));

    CDRN p;
    p.scanInstrumentFolder (juce::String (lib.path()));
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_EQ (p.getProgramName (1), "Broken");

    juce::StringArray messages;
    p.showMessageHook = [&] (const juce::String& m) { messages.add (m); };
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 1; }));
    EXPECT_EQ (messages[0], "Unable to load this instrument: " + path ("b.kwo"));
    EXPECT_FALSE (p.lastLoadSucceeded);
    EXPECT_EQ (p.getCurrentPath(), "");
    EXPECT_EQ (p.currentIndex.load(), -1);
    EXPECT_EQ (p.getRequestedPath(), "");
    EXPECT_EQ (p.instrument.getNumGroups(), 0);

    // Audio goes on.
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    // The failed program again tries again; the previous one reloads.
    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_TRUE (pumpUntil ([&] { return messages.size() == 2; }));
    p.setCurrentProgram (0);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_TRUE (p.lastLoadSucceeded);
    EXPECT_EQ (p.instrument.name, "Alpha");

    // An unreadable path fails the same way and leaves no instrument behind.
    p.loadInstrument (-1, path ("not-there.kwo"), {}, false);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FALSE (p.lastLoadSucceeded);
    EXPECT_EQ (p.instrument.getNumGroups(), 0);
    EXPECT_EQ (p.getCurrentPath(), "");
    editor.reset();
}

// Hosts pass a program change on only when it differs from the program the plug-in
// reports as current. After a failed load that is the program that failed, so the
// host can go back to the one that played before it, or on to any other; with an
// editor open the host is told that the program changed. A failed file outside the
// library is no program: the answer is then 0, as for any instrument outside it.
TEST_F (LoadingTest, AfterAFailedLoadTheFailedProgramIsCurrentAndTheHostCanChooseAnyOther)
{
    writeLibrary();
    auto broken = testsupport::buildKwo ([]
    {
        testsupport::KwoInstrument i;
        i.name = "Broken";
        i.vendor = "Maker";
        i.groups.resize (1);
        return i;
    }());
    broken.resize (broken.size() - 10);
    ASSERT_TRUE (testsupport::writeBytes (lib.file ("b.kwo"), broken));
    rememberFolder (juce::String (lib.path()));   // programs: Alpha, Broken, Two, Ten

    // What the host hears of program changes: the program current at the last one.
    struct ProgramChanges : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.programChanged)
                program = processor->getCurrentProgram();
        }
        std::atomic<int> program { -1 };
    };

    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "editor open" : "no editor");
        CDRN p;
        ASSERT_TRUE (waitForLoad (p));
        p.showMessageHook = [] (const juce::String&) {};
        ProgramChanges host;
        p.addListener (&host);
        std::unique_ptr<juce::AudioProcessorEditor> editor (editorOpen ? p.createEditor() : nullptr);
        // The job has ended too (it hands over to the message thread after the load).
        auto hostChooses = [&p] (int program)
        {
            if (program != p.getCurrentProgram())
                p.setCurrentProgram (program);
            return waitForLoad (p) && pumpUntil ([&p] { return p.jobPool.getNumJobs() == 0; });
        };

        for (const int next : { 0, 2 })
        {
            SCOPED_TRACE (next);
            ASSERT_TRUE (hostChooses (1));
            EXPECT_FALSE (p.lastLoadSucceeded);
            EXPECT_EQ (p.instrument.getNumGroups(), 0);
            EXPECT_EQ (p.getCurrentProgram(), 1);
            EXPECT_EQ (p.getCurrentPath(), "");
            EXPECT_EQ (host.program, editorOpen ? 1 : -1);

            ASSERT_TRUE (hostChooses (next));
            EXPECT_TRUE (p.lastLoadSucceeded);
            EXPECT_EQ (p.instrument.name, next == 0 ? "Alpha" : "Two");
            EXPECT_EQ (p.getCurrentProgram(), next);
            EXPECT_EQ (host.program, editorOpen ? next : -1);
        }

        // A file outside the library that fails: the program reported is 0. Asked for
        // again once the file is there, the path that failed loads.
        testsupport::TempFolder elsewhere;
        const auto outside = juce::String (elsewhere.file ("outside.kwo"));
        p.loadInstrument (-1, outside, {}, false);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_FALSE (p.lastLoadSucceeded);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        ASSERT_TRUE (writeInstrument (outside.toStdString(), "Outside", "Maker"));
        p.loadInstrument (-1, outside, {}, false);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_TRUE (p.lastLoadSucceeded);
        EXPECT_EQ (p.instrument.name, "Outside");

        editor.reset();
        p.removeListener (&host);
    }
}

TEST_F (LoadingTest, InstrumentBeyondItsMemoryBudgetFailsWithItsReason)
{
    // Streaming regions that share one record but start at different points
    // would each hold a head of their own: far more memory than the file holds.
    writeLibrary();
    testsupport::KwoInstrument hostile;
    hostile.name = "Greedy";
    hostile.vendor = "Maker";
    hostile.embedded = true;
    hostile.settings.storedStreaming = 1;
    hostile.settings.storedSample16Bit = 0;
    hostile.settings.storedStreamFrames = 131072;
    hostile.groups.resize (1);
    for (int r = 0; r < 2000; ++r)
    {
        testsupport::KwoRegion region;
        region.samplePath = "long.wav";
        region.settings = testsupport::makeRegionSettings (r % 128, r % 128);
        region.settings.start = (std::uint64_t) r * 100;
        if (r == 0)
        {
            region.sound.channels = 2;
            region.sound.samples.assign (800000, 0.1f);
        }
        hostile.groups[0].regions.push_back (std::move (region));
    }
    ASSERT_TRUE (testsupport::writeKwo (lib.file ("greedy.kwo"), hostile));

    CDRN p;
    p.scanInstrumentFolder (juce::String (lib.path()));
    ASSERT_TRUE (waitForLoad (p));
    juce::StringArray messages;
    p.showMessageHook = [&] (const juce::String& m) { messages.add (m); };
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());

    p.loadInstrument (-1, path ("greedy.kwo"), {}, false);
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 1; }));
    EXPECT_EQ (messages[0], "Unable to load this instrument: " + path ("greedy.kwo") + "\n"
                                + juce::String (p.instrument.getLoadError()));
    EXPECT_NE (juce::String (p.instrument.getLoadError()), "");
    EXPECT_FALSE (p.lastLoadSucceeded);
    EXPECT_EQ (p.instrument.getNumGroups(), 0);

    // The processor goes on: another instrument loads and plays.
    p.setCurrentProgram (0);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_TRUE (p.lastLoadSucceeded);
    EXPECT_STREQ (p.instrument.getLoadError(), "");
    editor.reset();
}

TEST_F (LoadingTest, DestructionDuringALoadIsBounded)
{
    // A library whose first instrument asks for a missing sample: its job then waits
    // for the message thread, which is busy destroying the processor.
    ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "A", "Maker", { "gone/x.wav" }));
    std::vector<std::string> many (400, "samples/tone.wav");
    ASSERT_TRUE (writeSample (lib.file ("samples/tone.wav"), 20000));
    ASSERT_TRUE (writeInstrument (lib.file ("big.kwo"), "Big", "Maker", many));
    rememberFolder (juce::String (lib.path()));

    auto asked = std::make_shared<std::atomic<int>> (0);
    for (const juce::String which : { "a.kwo", "big.kwo" })
    {
        auto p = std::make_unique<CDRN>();
        p->chooseFolderHook = [asked] (const juce::String&, const juce::File&) { ++*asked; return juce::File(); };
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        p->loadInstrument (-1, path (which.toStdString()), {}, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        editor.reset();

        const auto start = juce::Time::getMillisecondCounter();
        p.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u) << which;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);   // posted calls find nothing
    }
    EXPECT_EQ (asked->load(), 0);
}

TEST_F (LoadingTest, HeadlessSearchAnswersAtOnceAndCancelKeepsTheKey)
{
    ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "A", "Maker", { "gone/x.wav", "gone/y.wav" }));
    const char* oldDisplay = std::getenv ("DISPLAY");
    const std::string savedDisplay = oldDisplay != nullptr ? oldDisplay : "";
    unsetenv ("DISPLAY");
    {
        CDRN p;
        p.scanInstrumentFolder (juce::String (lib.path()));
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_TRUE (p.lastLoadSucceeded);
        EXPECT_EQ (p.locateMissingSample (path ("gone/x.wav")), "");

        // A cancelled chooser leaves the key absent.
        p.chooseFolderHook = [] (const juce::String&, const juce::File&) { return juce::File(); };
        EXPECT_EQ (p.locateMissingSample (path ("gone/x.wav")), "");
        EXPECT_FALSE (p.settingsFile->containsKey ("missing folder"));

        // A folder picked without the file is still remembered, and searched next time.
        testsupport::TempFolder picked;
        p.chooseFolderHook = [&] (const juce::String&, const juce::File&) { return juce::File (juce::String (picked.path())); };
        EXPECT_EQ (p.locateMissingSample (path ("gone/x.wav")), "");
        EXPECT_EQ (p.settingsFile->getValue ("MISSING FOLDER"), juce::String (picked.path()));
        ASSERT_TRUE (writeSample (picked.file ("x.wav")));
        p.chooseFolderHook = nullptr;
        EXPECT_EQ (p.locateMissingSample (path ("gone/x.wav")), juce::String (picked.file ("x.wav")));
    }
    if (oldDisplay != nullptr)
        setenv ("DISPLAY", savedDisplay.c_str(), 1);
}

TEST_F (LoadingTest, SettingsAreSharedBetweenProcessors)
{
    writeLibrary();
    testsupport::TempFolder remembered;
    {
        CDRN first;
        first.scanInstrumentFolder (juce::String (lib.path()));   // saved at once
        ASSERT_TRUE (waitForLoad (first));
        first.settingsFile->setValue ("Missing Folder", juce::String (remembered.path()));
        first.settingsFile->setValue ("load instrument", "/some/folder");
        EXPECT_EQ (storedValue ("missing folder"), "");   // the delayed save has not run yet
    }   // destruction saves
    CDRN second;
    ASSERT_TRUE (waitForLoad (second));
    EXPECT_EQ (second.getInstrumentFolder(), juce::String (lib.path()));
    EXPECT_EQ (second.getNumPrograms(), 3);
    EXPECT_EQ (second.settingsFile->getValue ("missing folder"), juce::String (remembered.path()));
    EXPECT_EQ (second.settingsFile->getValue ("LOAD INSTRUMENT"), "/some/folder");

    // The delayed save happens on the message thread after 3000 ms.
    second.settingsFile->setValue ("load instrument", "/later");
    EXPECT_TRUE (pumpUntil ([&] { return storedValue ("load instrument") == "/later"; }, 6000));
}

TEST_F (LoadingTest, LoadsWhileTheAudioThreadRendersAndHostThreadsReadPrograms)
{
    writeLibrary();
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    p.prepareToPlay (44100.0, 128);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (32, 128);
        juce::MidiBuffer midi;
        int n = 0;
        while (! stop)
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (n++ % 12), (juce::uint8) 100), 0);
            const juce::ScopedLock lock (p.getCallbackLock());   // as a wrapper does
            if (p.isSuspended())
                buffer.clear();
            else
                p.processBlock (buffer, midi);
        }
    });
    std::thread reader ([&]
    {
        while (! stop)
        {
            const int count = p.getNumPrograms();
            for (int i = -1; i <= count; ++i)
                (void) p.getProgramName (i);
            (void) p.getCurrentProgram();
            (void) p.getCurrentPath();
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        p.setCurrentProgram (round % 3);
        if (round == 3)
            p.scanInstrumentFolder (juce::String (lib.path()));
        ASSERT_TRUE (waitForLoad (p));
    }
    stop = true;
    audio.join();
    reader.join();
    EXPECT_TRUE (p.lastLoadSucceeded);
}

// The skin's image bytes are held once: the texts published for the editor share the
// engine's buffer instead of copying it.
TEST_F (LoadingTest, TheSkinImageIsHeldOnceForTheEngineAndTheEditor)
{
    testsupport::KwoInstrument skinned;
    skinned.name = "Skinned";
    skinned.vendor = "Maker";
    skinned.skinImage.assign (4u << 20, (std::uint8_t) 0x5a);
    skinned.groups.resize (1);
    ASSERT_TRUE (testsupport::writeKwo (lib.file ("skinned.kwo"), skinned));
    rememberFolder (juce::String (lib.path()));

    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (p.lastLoadSucceeded);
    const auto texts = p.getInstrumentTexts();
    ASSERT_NE (texts, nullptr);
    ASSERT_NE (p.instrument.skinImage, nullptr);
    EXPECT_EQ (p.instrument.skinImage->size(), skinned.skinImage.size());
    EXPECT_EQ (texts->skinImage.get(), p.instrument.skinImage.get());
    // The engine, the published texts and this test: no other holder, no other copy.
    EXPECT_EQ (p.instrument.skinImage.use_count(), 2);
}
