// A program whose instrument does not load, chosen by a host: the instrument that
// played before is gone, and the host's change back to it must reach the plug-in and
// sound again. The framework's VST2 host and the VST3 wrapper both skip a change to the
// program that the plug-in reports as current, so what the plug-in reports after the
// failure decides whether that change arrives.
#include "HostPaths.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"
#include "ToneInstrument.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
using hostpaths::vst2Path;
using hostpaths::vst3Path;

struct Format
{
    const char* name;
    bool vst3;
};

// The bytes the plug-in keeps in the host's project: the VST3 component's stream (the
// framework's host keeps it base-64 encoded in an XML element), or the VST2 bank with
// the plug-in's chunk as it is.
juce::MemoryBlock savedState (juce::AudioPluginInstance& plugin, bool vst3)
{
    juce::MemoryBlock outer;
    plugin.getStateInformation (outer);
    if (! vst3)
        return outer;
    juce::MemoryBlock component;
    auto xml = juce::AudioProcessor::getXmlFromBinary (outer.getData(), (int) outer.getSize());
    if (xml != nullptr && xml->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return component;
}

bool contains (const juce::MemoryBlock& block, const juce::String& text)
{
    const auto* begin = static_cast<const char*> (block.getData());
    const auto* end = begin + block.getSize();
    const char* wanted = text.toRawUTF8();
    return std::search (begin, end, wanted, wanted + std::strlen (wanted)) != end;
}

// A copy of the module with two programs beside it: "A Tone", which sounds on every
// key, and "B Broken", whose header is intact but whose groups are cut short.
class ProgramFailureHostTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const juce::File root (juce::String (temp.path()));
        configHome.redirect (root);

        hosttest::PluginCopy copy;
        ASSERT_TRUE (hosttest::copyPlugin (juce::File (GetParam().vst3 ? vst3Path : vst2Path), GetParam().vst3, root, copy));
        pluginPath = copy.plugin;
        const auto library = copy.library();
        ASSERT_TRUE (library.createDirectory());

        tonePath = library.getChildFile ("a.kwo").getFullPathName();
        ASSERT_TRUE (testsupport::writeKwo (tonePath.toStdString(), testsupport::toneInstrument ("A Tone", "")));

        testsupport::KwoInstrument broken;
        broken.name = "B Broken";
        broken.vendor = "Tests";
        broken.groups.resize (1);
        auto bytes = testsupport::buildKwo (broken);
        bytes.resize (bytes.size() - 10);
        ASSERT_TRUE (testsupport::writeBytes (library.getChildFile ("b.kwo").getFullPathName().toStdString(), bytes));
    }

    void TearDown() override
    {
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    testsupport::TempFolder temp;
    hosttest::ConfigHome configHome;
    juce::File pluginPath;
    juce::String tonePath;
};

TEST_P (ProgramFailureHostTest, TheHostChoosesTheProgramThatPlayedBeforeAFailedOne)
{
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_EQ (instance->getNumPrograms(), 2);
    ASSERT_EQ (instance->getProgramName (1), "B Broken");

    drnhost::Renderer renderer (*instance, 44100.0, 256);
    ASSERT_TRUE (renderer.selectProgram (0, 20000, error)) << error;
    ASSERT_TRUE (contains (savedState (*instance, GetParam().vst3), tonePath));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        instance->setCurrentProgram (1);

        // The load has failed once the plug-in no longer keeps the tone's path.
        bool failed = false;
        const auto start = juce::Time::getMillisecondCounter();
        while (! failed && juce::Time::getMillisecondCounter() - start < 20000)
        {
            renderer.renderBlock ({});
            failed = ! contains (savedState (*instance, GetParam().vst3), tonePath);
        }
        ASSERT_TRUE (failed) << "the broken program was not taken up";
        EXPECT_EQ (instance->getCurrentProgram(), 1);
        EXPECT_FALSE (renderer.waitForSound (300)) << "the engine still holds an instrument";

        // Back to the program that played: it loads and sounds.
        instance->setCurrentProgram (0);
        ASSERT_TRUE (renderer.waitForSound (20000)) << "the change back to program 0 did not reach the plug-in";
        EXPECT_EQ (instance->getCurrentProgram(), 0);
        EXPECT_TRUE (contains (savedState (*instance, GetParam().vst3), tonePath));
        renderer.settle();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, ProgramFailureHostTest,
                          ::testing::Values (Format { "VST3", true }, Format { "VST2", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
