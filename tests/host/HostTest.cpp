// Loads the built plug-ins (VST3 bundle and VST2 library) through the framework's
// own hosting classes and checks what a host sees: identity, buses, MIDI, a block
// of audio, state, several instances and unloading.
//
// Then, with an instrument library beside a copy of each module: programs, loading
// and the output pairs, through the shared hosting code and through the render tool.
//
// Arguments: <VST3 bundle> <VST2 library> [render tool]. Editor checks run only with a
// display; the render tool's check only when its path is given.
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace
{
juce::String vst3Path, vst2Path, renderToolPath;

using drnhost::haveDisplay;

juce::String channelText (const juce::Array<int>& channels)
{
    juce::StringArray names;
    for (int ch : channels)
        names.add (juce::String (ch));
    return "{" + names.joinIntoString (",") + "}";
}
using drnhost::installLenientXErrorHandler;

struct Format
{
    const char* name;
    bool vst3;
};

class HostTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (GetParam().vst3)
            formats.addFormat (new juce::VST3PluginFormat());
        else
            formats.addFormat (new juce::VSTPluginFormat());
        path = GetParam().vst3 ? vst3Path : vst2Path;
        ASSERT_TRUE (path.isNotEmpty()) << "no plug-in path given";
    }

    void TearDown() override { installLenientXErrorHandler(); }

    std::unique_ptr<juce::PluginDescription> describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, path);
        if (found.size() != 1)
            return {};
        return std::make_unique<juce::PluginDescription> (*found[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 44100.0, int block = 512)
    {
        auto description = describe();
        if (description == nullptr)
            return {};
        juce::String error;
        auto instance = formats.createPluginInstance (*description, rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        installLenientXErrorHandler();
        return instance;
    }

    // One block with MIDI; answers the largest magnitude over every output channel.
    static float renderBlockWithMidi (juce::AudioPluginInstance& instance, int block = 512)
    {
        const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, block);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, block);

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 10);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), block / 2);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), block - 1);

        instance.processBlock (buffer, midi);

        float peak = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, block));
        return peak;
    }

    juce::AudioPluginFormatManager formats;
    juce::String path;
};

TEST_P (HostTest, DescribesTheInstrument)
{
    auto description = describe();
    ASSERT_NE (description, nullptr);
    // A VST2 host lists the library under its file name; the effect names itself.
    EXPECT_EQ (GetParam().vst3 ? description->name : description->descriptiveName, "Tarnivelle");
    EXPECT_EQ (description->manufacturerName, "Vulmo Audio");
    EXPECT_TRUE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 0);
    EXPECT_EQ (description->numOutputChannels, 32);
    if (GetParam().vst3)
        EXPECT_EQ (description->version, "2.9.1");
    else
        EXPECT_EQ (description->uniqueId, (int) 0x54563532);   // 'TV52'
}

TEST_P (HostTest, ShowsOutputsAndMidiInput)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Tarnivelle");
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 32);
    EXPECT_TRUE (instance->hasEditor());

    if (GetParam().vst3)
    {
        EXPECT_EQ (instance->getBusCount (true), 0);
        ASSERT_EQ (instance->getBusCount (false), 16);
        for (int i = 0; i < 16; ++i)
        {
            const auto* bus = instance->getBus (false, i);
            EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
            EXPECT_EQ (bus->getNumberOfChannels(), 2);
        }
        // Controllers reach a VST3 instrument as parameters: the controller emulation
        // must be there.
        EXPECT_GE (instance->getParameters().size(), 16 * 128);
    }
}

TEST_P (HostTest, FreshInstrumentRendersSilence)
{
    auto instance = create (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    for (int block = 0; block < 8; ++block)
        EXPECT_EQ (renderBlockWithMidi (*instance, 256), 0.0f) << "block " << block;
    instance->reset();
    EXPECT_EQ (renderBlockWithMidi (*instance, 256), 0.0f);
    instance->releaseResources();
}

TEST_P (HostTest, StateSavesAndRestores)
{
    auto instance = create();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 512);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    instance->getStateInformation (again);
    EXPECT_EQ (saved, again);

    // Restoring into a second instance, and restoring bytes that are no state at all.
    auto other = create();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (saved.getData(), (int) saved.getSize());

    std::mt19937 random (7);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (random() & 0xFF);
    other->setStateInformation (noise.getData(), (int) noise.getSize());
    other->setStateInformation (nullptr, 0);

    other->prepareToPlay (44100.0, 512);
    EXPECT_EQ (renderBlockWithMidi (*other), 0.0f);
    EXPECT_EQ (renderBlockWithMidi (*instance), 0.0f);
}

TEST_P (HostTest, TwoInstancesInOneProcess)
{
    auto first = create();
    auto second = create();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first->prepareToPlay (44100.0, 512);
    second->prepareToPlay (44100.0, 512);
    for (int block = 0; block < 4; ++block)
    {
        EXPECT_EQ (renderBlockWithMidi (*first), 0.0f);
        EXPECT_EQ (renderBlockWithMidi (*second), 0.0f);
    }
    second.reset();
    EXPECT_EQ (renderBlockWithMidi (*first), 0.0f);
    first.reset();
}

TEST_P (HostTest, UnloadsAndLoadsAgain)
{
    for (int round = 0; round < 3; ++round)
    {
        auto instance = create();
        ASSERT_NE (instance, nullptr) << "round " << round;
        instance->prepareToPlay (44100.0, 128);
        EXPECT_EQ (renderBlockWithMidi (*instance, 128), 0.0f);
        instance.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

TEST_P (HostTest, EditorOpensAndCloses)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    auto instance = create();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 512);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        installLenientXErrorHandler();

        juce::DocumentWindow window ("host", juce::Colours::black, 0, false);
        window.setContentNonOwned (editor.get(), true);
        window.addToDesktop();
        window.setVisible (true);
        installLenientXErrorHandler();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        // Blocks keep coming while the editor is open.
        EXPECT_EQ (renderBlockWithMidi (*instance), 0.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

        window.clearContentComponent();
        window.setVisible (false);
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }
    EXPECT_EQ (renderBlockWithMidi (*instance), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostTest,
                          ::testing::Values (Format { "VST3", true }, Format { "VST2", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

// ---- an instrument library beside the module -------------------------------------------

// A looped sine of whole cycles: it sounds for as long as a note is held.
std::vector<float> loopedSine (int frames, int cyclesPerLoop)
{
    std::vector<float> samples ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        samples[(size_t) i] = 0.5f * (float) std::sin (2.0 * 3.14159265358979323846 * cyclesPerLoop * i / frames);
    return samples;
}

testsupport::KwoGroup sineGroup (int outputPair, const std::string& samplePath, const std::vector<float>& sound,
                                 int loopFrames)
{
    testsupport::KwoGroup group;
    group.name = "Sine";
    group.settings.outputPair = outputPair;
    group.settings.active = 1;
    testsupport::KwoRegion region;
    region.samplePath = samplePath;
    region.sound.channels = 1;
    region.sound.samples = sound;
    region.settings.loopMode = 2;
    region.settings.loopStart = 0;
    region.settings.loopEnd = (std::uint64_t) loopFrames;
    group.regions.push_back (region);
    return group;
}

// A copy of the built module in a temporary folder, with a library in the module's
// default library folder (beside the module file, named after it with ".instruments")
// and a settings folder of its own, so that no remembered folder is used instead:
//   "A Main"       WAV sample, output pair 0 (channels 0 and 1)
//   "B Pair Four"  embedded sample, output pair 3 (channels 6 and 7)
//   a third file without a vendor, which is not listed.
class LibraryHostTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const juce::File root (juce::String (temp.path()));
        ASSERT_TRUE (root.isDirectory());
        configHome.redirect (root);

        hosttest::PluginCopy copy;
        ASSERT_TRUE (hosttest::copyPlugin (juce::File (GetParam().vst3 ? vst3Path : vst2Path), GetParam().vst3, root, copy));
        pluginPath = copy.plugin;
        libraryFolder = copy.library();
        const auto& library = libraryFolder;
        ASSERT_TRUE (library.getChildFile ("samples").createDirectory());

        const auto sound = loopedSine (4410, 40);
        testsupport::WavDescription wav;
        wav.channels = 1;
        wav.bits = 16;
        for (float x : sound)
            wav.samples.push_back ((std::int32_t) std::lround (x * 32767.0f));
        ASSERT_TRUE (testsupport::writeWav (library.getChildFile ("samples/sine.wav").getFullPathName().toStdString(), wav));

        testsupport::KwoInstrument main;
        main.name = "A Main";
        main.vendor = "Fixture";
        main.groups.push_back (sineGroup (0, "samples/sine.wav", {}, (int) sound.size()));
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("a.kwo").getFullPathName().toStdString(), main));

        testsupport::KwoInstrument pair;
        pair.embedded = true;
        pair.name = "B Pair Four";
        pair.vendor = "Fixture";
        pair.groups.push_back (sineGroup (3, "sine", sound, (int) sound.size()));
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("b.kwo").getFullPathName().toStdString(), pair));

        testsupport::KwoInstrument unlisted = main;
        unlisted.name = "C Unlisted";
        unlisted.vendor = "";
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("c.kwo").getFullPathName().toStdString(), unlisted));
    }

    void TearDown() override
    {
        installLenientXErrorHandler();
        configHome.restore();
    }

    // A chord held for a while.
    static juce::MidiMessageSequence chord()
    {
        juce::MidiMessageSequence s;
        for (const int key : { 48, 60, 67 })
        {
            s.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0.0);
            s.addEvent (juce::MidiMessage::noteOff (1, key), 0.4);
        }
        s.sort();
        return s;
    }

    testsupport::TempFolder temp;
    juce::File pluginPath, libraryFolder;
    hosttest::ConfigHome configHome;
};

TEST_P (LibraryHostTest, ProgramsLoadAndSoundOnTheirOutputPair)
{
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;

    ASSERT_EQ (instance->getNumPrograms(), 2);
    EXPECT_EQ (instance->getProgramName (0), "A Main");
    EXPECT_EQ (instance->getProgramName (1), "B Pair Four");

    drnhost::Renderer renderer (*instance, 44100.0, 256);
    EXPECT_EQ (renderer.getNumChannels(), 32);
    // Selecting the program that is not loaded, back to the first, and again.
    const struct { int program; juce::Array<int> channels; } cases[] = {
        { 1, { 6, 7 } }, { 0, { 0, 1 } }, { 1, { 6, 7 } }
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (renderer.selectProgram (c.program, 20000, error)) << error;
        const auto audio = renderer.render (chord(), 0.2);
        EXPECT_EQ (channelText (drnhost::soundingChannels (audio, 0.0f)), channelText (c.channels)) << "program " << c.program;
        EXPECT_GT (drnhost::channelPeak (audio, c.channels[0]), 0.05f) << "program " << c.program;
        // The chord is held to the end of its notes: a loaded instrument, not a probe's tail.
        EXPECT_GT (audio.getMagnitude (c.channels[1], (int) (0.3 * 44100), 256), 0.05f) << "program " << c.program;
    }
    EXPECT_FALSE (renderer.selectProgram (2, 1000, error));
}

// The render tool itself, as the install script runs it: its output names the file,
// and the file holds every output channel with the sound on the selected pair.
TEST_P (LibraryHostTest, RenderToolWritesEveryOutputChannel)
{
    if (renderToolPath.isEmpty())
        GTEST_SKIP() << "no render tool given";

    const auto output = juce::File (juce::String (temp.path())).getChildFile ("out/render.wav");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { renderToolPath, pluginPath.getFullPathName(), output.getFullPathName(),
                                                 "--program", "1", "--tail", "1" }));
    const auto printed = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    EXPECT_EQ (tool.getExitCode(), 0u) << printed;
    EXPECT_TRUE (printed.contains ("Program 1: B Pair Four")) << printed;
    EXPECT_TRUE (printed.contains ("Wrote: " + output.getFullPathName())) << printed;
    EXPECT_TRUE (printed.contains ("Length: ")) << printed;
    EXPECT_TRUE (printed.contains ("Peak: ")) << printed;

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    ASSERT_TRUE (drnhost::readWavFile (output, audio, rate));
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (audio.getNumChannels(), 32);
    EXPECT_GT (audio.getNumSamples(), 44100 * 5);
    EXPECT_EQ (channelText (drnhost::soundingChannels (audio, 0.0f)), "{6,7}");
}

// A bad program number and a module that is no plug-in fail with a message.
TEST_P (LibraryHostTest, RenderToolReportsFailures)
{
    if (renderToolPath.isEmpty())
        GTEST_SKIP() << "no render tool given";

    const auto root = juce::File (juce::String (temp.path()));
    const auto notAPlugin = root.getChildFile (GetParam().vst3 ? "fake.vst3" : "fake.so");
    ASSERT_TRUE (notAPlugin.replaceWithText ("not a plug-in"));
    const struct { juce::String plugin; juce::String program; juce::String message; } cases[] = {
        { pluginPath.getFullPathName(), "5", "program 5 does not exist" },
        { notAPlugin.getFullPathName(), "0", "error: " },
    };
    for (const auto& c : cases)
    {
        const auto output = root.getChildFile ("bad.wav");
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { renderToolPath, c.plugin, output.getFullPathName(), "--program", c.program }));
        const auto printed = tool.readAllProcessOutput();
        ASSERT_TRUE (tool.waitForProcessToFinish (60000));
        EXPECT_EQ (tool.getExitCode(), 1u) << printed;
        EXPECT_TRUE (printed.contains (c.message)) << printed;
        EXPECT_FALSE (output.exists());
    }
}

// A streaming instrument of 128 voices over one two-second float sample: its voices'
// stream buffers (128 x 2 x 44,100 stereo float frames, 90 MB) are far more than
// 64 MiB plus eight times its sample data, and they are the voice pool's cost, not a
// share of that limit. It loads and sounds in either deliverable, past its head.
TEST_P (LibraryHostTest, ALargeVoicePoolOverLittleSampleDataLoadsAndSounds)
{
    testsupport::KwoInstrument pool;
    pool.embedded = true;
    pool.name = "D Voice Pool";
    pool.vendor = "Fixture";
    pool.settings.storedStreaming = 1;
    pool.settings.storedSample16Bit = 0;
    pool.settings.storedVoiceCount = 128;
    pool.settings.storedStreamFrames = 44100;
    auto group = sineGroup (0, "sine", loopedSine (88200, 8820), 88200);
    group.regions[0].settings.loopMode = loopOnce;   // played once: two seconds, one of them past the head
    pool.groups.push_back (group);
    ASSERT_TRUE (testsupport::writeKwo (libraryFolder.getChildFile ("d.kwo").getFullPathName().toStdString(), pool));

    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_EQ (instance->getNumPrograms(), 3);
    ASSERT_EQ (instance->getProgramName (2), "D Voice Pool");
    drnhost::Renderer renderer (*instance, 44100.0, 256);
    ASSERT_TRUE (renderer.selectProgram (2, 20000, error)) << error;

    juce::MidiMessageSequence note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    note.addEvent (juce::MidiMessage::noteOff (1, 60), 1.8);
    note.updateMatchedPairs();
    const auto audio = renderer.render (note, 0.1);
    // From 1.1 to 1.5 s the voice plays from its stream buffers.
    EXPECT_GT (audio.getMagnitude (0, (int) (1.1 * 44100), (int) (0.4 * 44100)), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Formats, LibraryHostTest,
                          ::testing::Values (Format { "VST3", true }, Format { "VST2", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

int main (int argc, char** argv)
{
    drnhost::initialiseDisplayThreads();

    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle> <VST2 library> [render tool] [gtest options]\n", argv[0]);
        return 2;
    }
    vst3Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();
    vst2Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName();
    if (argc > 3)
        renderToolPath = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]).getFullPathName();

    // A settings folder of this run's own: a library folder remembered by the user's
    // plug-in must not change what these instances load.
    testsupport::TempFolder config;
    setenv ("XDG_CONFIG_HOME", config.path().c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        installLenientXErrorHandler();
        result = RUN_ALL_TESTS();
        installLenientXErrorHandler();
    }
    return result;
}
