// The built plug-ins as a host drives them: prepared first, then a program change to an
// instrument whose file switches the delay on. Its echo must come a quarter second
// after the dry note at every rate, through the VST3 bundle and the VST2 library alike.
#include "HostPaths.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using hostpaths::vst2Path;
using hostpaths::vst3Path;

struct Case
{
    const char* name;
    bool vst3;
    double rate;
};

constexpr int blockSize = 512;
constexpr float onsetLevel = 1.0e-4f;

// A short 1 kHz burst (inside the band the delay passes), 44.1 kHz, half scale.
std::vector<float> burst()
{
    std::vector<float> samples (1500);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * (float) std::sin (2.0 * 3.14159265358979323846 * 1000.0 * (double) i / 44100.0);
    return samples;
}

testsupport::KwoGroup burstGroup (const std::string& samplePath, const std::vector<float>& sound)
{
    testsupport::KwoGroup group;
    group.name = "Burst";
    group.settings.active = 1;
    testsupport::KwoRegion region;
    region.samplePath = samplePath;
    region.sound.channels = 1;
    region.sound.samples = sound;
    group.regions.push_back (region);
    return group;
}

float peakIn (const juce::AudioBuffer<float>& audio, int channel, int start, int end)
{
    start = juce::jlimit (0, audio.getNumSamples(), start);
    end = juce::jlimit (start, audio.getNumSamples(), end);
    return end > start ? audio.getMagnitude (channel, start, end - start) : 0.0f;
}

int firstAbove (const juce::AudioBuffer<float>& audio, int channel, int from, float level)
{
    const float* data = audio.getReadPointer (channel);
    for (int i = juce::jmax (0, from); i < audio.getNumSamples(); ++i)
        if (std::abs (data[i]) > level)
            return i;
    return -1;
}

// A copy of the module in a temporary folder with a library beside it:
//   "A Waiting"  the program loaded at start; one of its samples is missing, so its
//                load asks the host's message thread (busy preparing the plug-in) and
//                is certain to be running while the host prepares.
//   "B Echo"     the burst with the delay on: free time 0.25 s, feedback 0.25, mix 0.5.
class EffectHostTest : public ::testing::TestWithParam<Case>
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

        const auto sound = burst();

        ASSERT_TRUE (library.getChildFile ("samples").createDirectory());
        testsupport::WavDescription wav;
        wav.channels = 1;
        wav.bits = 16;
        for (float x : sound)
            wav.samples.push_back ((std::int32_t) std::lround (x * 32767.0f));
        ASSERT_TRUE (testsupport::writeWav (library.getChildFile ("samples/burst.wav").getFullPathName().toStdString(), wav));

        testsupport::KwoInstrument waiting;
        waiting.name = "A Waiting";
        waiting.vendor = "Fixture";
        auto group = burstGroup ("samples/burst.wav", {});
        testsupport::KwoRegion missing;
        missing.samplePath = "gone/missing.wav";
        group.regions.push_back (missing);
        waiting.groups.push_back (group);
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("a.kwo").getFullPathName().toStdString(), waiting));

        testsupport::KwoInstrument echo;
        echo.embedded = true;
        echo.name = "B Echo";
        echo.vendor = "Fixture";
        echo.settings.delayOn = 1;
        echo.settings.delayTime = 0.25f;
        echo.settings.delayFeedback = 0.25f;
        echo.settings.delayMix = 0.5f;
        echo.settings.delaySyncLeft = 0;
        echo.settings.delaySyncRight = 0;
        echo.groups.push_back (burstGroup ("burst", sound));
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("b.kwo").getFullPathName().toStdString(), echo));
    }

    void TearDown() override
    {
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    testsupport::TempFolder temp;
    juce::File pluginPath;
    hosttest::ConfigHome configHome;
};

TEST_P (EffectHostTest, DelayEchoesAQuarterSecondAfterTheNote)
{
    const double rate = GetParam().rate;
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), rate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_EQ (instance->getNumPrograms(), 2);

    drnhost::Renderer renderer (*instance, rate, blockSize);
    ASSERT_TRUE (renderer.selectProgram (1, 20000, error)) << error;

    // The probe chord that told the program had loaded echoes on: quiet gaps between
    // its repeats are longer than the renderer's settling wait. Wait for a silence
    // longer than the delay time.
    const int quietBlocksNeeded = (int) std::ceil (0.5 * rate / blockSize);
    int quietBlocks = 0;
    for (int i = 0; i < (int) (20.0 * rate / blockSize) && quietBlocks < quietBlocksNeeded; ++i)
        quietBlocks = drnhost::peak (renderer.renderBlock ({})) < 1.0e-6f ? quietBlocks + 1 : 0;
    ASSERT_EQ (quietBlocks, quietBlocksNeeded) << "the probe's echoes did not die away";

    // One short note: its release is over long before the first echo.
    juce::MidiMessageSequence note;
    note.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0.0);
    note.addEvent (juce::MidiMessage::noteOff (1, 60), 0.01);
    note.sort();
    const auto audio = renderer.render (note, 0.8);

    const int lag = (int) (0.25f * (float) rate);
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        const int onset = firstAbove (audio, channel, 0, onsetLevel);
        ASSERT_GE (onset, 0) << "the note did not sound";
        const float dry = peakIn (audio, channel, onset, onset + lag / 2);
        ASSERT_GT (dry, 0.05f);

        // Silence between the dry note and its echo, then the echo itself.
        EXPECT_LT (peakIn (audio, channel, onset + lag / 2, onset + lag - 1), 1.0e-6f);
        const int echoOnset = firstAbove (audio, channel, onset + lag / 2, onsetLevel);
        EXPECT_GE (echoOnset - onset, lag - 1);
        EXPECT_LE (echoOnset - onset, lag + 3);

        // Mix 0.5: the dry note at half level (the burst peaks at 0.5) and the first
        // repeat about as loud; the second repeat a quarter of the first (feedback 0.25).
        EXPECT_NEAR (dry, 0.25f, 0.02f);
        const float first = peakIn (audio, channel, onset + lag, onset + lag + lag / 2);
        const float second = peakIn (audio, channel, onset + 2 * lag, onset + 2 * lag + lag / 2);
        EXPECT_GT (first, 0.7f * dry);
        EXPECT_LT (first, 1.3f * dry);
        EXPECT_NEAR (second / juce::jmax (first, 1.0e-9f), 0.25f, 0.05f);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, EffectHostTest,
                          ::testing::Values (Case { "VST2_44100", false, 44100.0 }, Case { "VST2_48000", false, 48000.0 },
                                             Case { "VST3_44100", true, 44100.0 }, Case { "VST3_48000", true, 48000.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
