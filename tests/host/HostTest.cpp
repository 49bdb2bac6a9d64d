// Loads the built plug-ins (VST3 bundle and VST2 library) through the framework's
// own hosting classes and checks what a host sees: identity, buses, MIDI, a block
// of audio, state, several instances and unloading.
//
// Arguments: <VST3 bundle> <VST2 library>. Editor checks run only with a display.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace
{
juce::String vst3Path, vst2Path;

bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// Without a window manager, a virtual display answers some requests with errors that
// Xlib's default handler turns into an exit. They are harmless here.
int lenientXErrorHandler (Display*, XErrorEvent*) { return 0; }

void installLenientXErrorHandler()
{
    if (haveDisplay())
        XSetErrorHandler (lenientXErrorHandler);
}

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
} // namespace

int main (int argc, char** argv)
{
    if (haveDisplay())
        XInitThreads();

    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle> <VST2 library> [gtest options]\n", argv[0]);
        return 2;
    }
    vst3Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();
    vst2Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        installLenientXErrorHandler();
        result = RUN_ALL_TESTS();
        installLenientXErrorHandler();
    }
    return result;
}
