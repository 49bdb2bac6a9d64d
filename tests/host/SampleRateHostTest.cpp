// The built plug-ins at every sample rate a host may set, with the effects on: a note
// stays finite and about as loud as at 44.1 kHz, through the VST3 bundle and the VST2
// library alike. The effects' filters are designed from frequencies in hertz, and a
// design at or above the Nyquist frequency of a low rate would blow up or fold back.
#include "HostPaths.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"
#include "ToneInstrument.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using hostpaths::vst2Path;
using hostpaths::vst3Path;

struct Format
{
    const char* name;
    bool vst3;
};

constexpr int blockSize = 512;

struct Level
{
    float peak = 0.0f;
    double rms = 0.0;
    bool finite = true;
};

// Peak and RMS of output pair 0 (the pair the effects act on); finite over every channel.
Level levelOf (const juce::AudioBuffer<float>& audio)
{
    Level level;
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (! std::isfinite (data[i]))
            {
                level.finite = false;
                continue;
            }
            if (ch < 2)
            {
                level.peak = std::max (level.peak, std::abs (data[i]));
                sum += (double) data[i] * (double) data[i];
            }
        }
    }
    level.rms = std::sqrt (sum / (2.0 * juce::jmax (1, audio.getNumSamples())));
    return level;
}

// A copy of the module with two programs beside it, both the tone of ToneInstrument:
//   "A Effects"  every stage of the effect chain on (distortion, cabinet, delay,
//                chorus, reverb) and hard clipping off, so that nothing hides a level;
//   "B Plain"    as a new instrument: effects off, hard clipping on.
class SampleRateHostTest : public ::testing::TestWithParam<Format>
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

        auto effects = testsupport::toneInstrument ("A Effects", "<skin/>");
        auto& s = effects.settings;
        s.hardClip = 0;
        s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
        s.delayTime = 0.05f;
        s.delayFeedback = 0.3f;
        s.reverbSize = 0.2f;
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("a.kwo").getFullPathName().toStdString(), effects));
        const auto plain = testsupport::toneInstrument ("B Plain", "<skin/>");
        ASSERT_TRUE (testsupport::writeKwo (library.getChildFile ("b.kwo").getFullPathName().toStdString(), plain));
    }

    void TearDown() override
    {
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    // Loads the plug-in at rate, selects the program, switches on the named host
    // parameters, and plays one note for half a second with half a second of tail.
    Level play (double rate, int program, const juce::StringArray& switchOn = {})
    {
        juce::AudioPluginFormatManager formats;
        juce::String error;
        auto instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance == nullptr)
            return {};

        drnhost::Renderer renderer (*instance, rate, blockSize);
        EXPECT_TRUE (renderer.selectProgram (program, 20000, error)) << error;
        for (const auto& name : switchOn)
        {
            juce::AudioProcessorParameter* found = nullptr;
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (100) == name)
                    found = parameter;
            EXPECT_NE (found, nullptr) << name;
            if (found != nullptr)
                found->setValue (1.0f);
        }
        renderer.renderBlock ({});

        juce::MidiMessageSequence note;
        note.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0.0);
        note.addEvent (juce::MidiMessage::noteOff (1, 69), 0.5);
        note.sort();
        return levelOf (renderer.render (note, 0.5));
    }

    testsupport::TempFolder temp;
    juce::File pluginPath;
    hosttest::ConfigHome configHome;
};

// Every effect on, hard clipping off: at every rate the note is finite, below full
// scale and within 12 dB of its level at 44.1 kHz. The level moves with the rate by
// design (seen from -6 to +8 dB): the cabinet's impulse response and the chorus's
// delays count in samples, so the tone meets another part of the cabinet's response
// and of the chorus's comb. A filter that blows up is hundreds of dB away.
TEST_P (SampleRateHostTest, EveryEffectKeepsItsLevelAtEveryRate)
{
    const Level reference = play (44100.0, 0);
    ASSERT_TRUE (reference.finite);
    ASSERT_GT (reference.rms, 0.01);

    for (double rate : { 8000.0, 11025.0, 12500.0, 16000.0, 22050.0, 23900.0, 24000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const Level level = play (rate, 0);
        EXPECT_TRUE (level.finite);
        EXPECT_LT (level.peak, 1.0f);
        EXPECT_NEAR (20.0 * std::log10 (juce::jmax (level.rms, 1.0e-9) / reference.rms), 0.0, 12.0)
            << "RMS " << level.rms << " against " << reference.rms;
        EXPECT_NEAR (20.0 * std::log10 (juce::jmax ((double) level.peak, 1.0e-9) / reference.peak), 0.0, 12.0)
            << "peak " << level.peak << " against " << reference.peak;
    }
}

// The delay switched on by the host on an instrument that plays with hard clipping
// on, as a new one does: at 22,050 Hz its echo sounds as at 44,100 Hz instead of
// full-scale noise.
TEST_P (SampleRateHostTest, DelaySwitchedOnByTheHostSoundsAsAt44100)
{
    const Level reference = play (44100.0, 1, { "Delay Enable" });
    ASSERT_TRUE (reference.finite);
    ASSERT_GT (reference.rms, 0.01);

    const Level level = play (22050.0, 1, { "Delay Enable" });
    EXPECT_TRUE (level.finite);
    EXPECT_NEAR (20.0 * std::log10 (juce::jmax (level.rms, 1.0e-9) / reference.rms), 0.0, 3.0)
        << "RMS " << level.rms << " against " << reference.rms;
    EXPECT_NEAR (level.peak, reference.peak, 0.1f * reference.peak);
}

INSTANTIATE_TEST_SUITE_P (Formats, SampleRateHostTest,
                          ::testing::Values (Format { "VST2", false }, Format { "VST3", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
