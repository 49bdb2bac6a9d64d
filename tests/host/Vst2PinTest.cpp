// What a VST2 host learns about the 32 outputs: each output pin's properties, read
// through the library's own dispatcher with the values that hosts test, and the bus
// layout that the framework's VST2 hosting builds from them.
#include "HostPaths.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The pin properties as they lie in memory, written out here rather than taken from
// the header, so that the test reads the bytes a host reads.
struct RawPinProperties
{
    char label[64];
    std::int32_t flags;
    std::int32_t arrangementType;
    char shortLabel[8];
    char reserved[48];
};

constexpr int getOutputPropertiesOpcode = 34;
constexpr std::int32_t pinIsActive = 1 << 0;
constexpr std::int32_t pinIsStereo = 1 << 1;     // the first pin of a stereo pair
constexpr std::int32_t pinUseSpeaker = 1 << 2;   // arrangementType is valid
constexpr std::int32_t stereoArrangement = 1;

std::unique_ptr<juce::AudioPluginInstance> createVst2 (juce::AudioPluginFormatManager& formats)
{
    juce::String error;
    auto instance = drnhost::createPlugin (formats, hostpaths::vst2Path, 44100.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}
} // namespace

TEST (Vst2Pins, OutputPinsDescribeSixteenStereoPairs)
{
    juce::AudioPluginFormatManager formats;
    auto instance = createVst2 (formats);
    ASSERT_NE (instance, nullptr);
    auto* effect = static_cast<AEffect*> (instance->getPlatformSpecificData());
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->numOutputs, 32);

    for (int pin = 0; pin < 32; ++pin)
    {
        SCOPED_TRACE ("pin " + std::to_string (pin));
        RawPinProperties properties;
        std::memset (&properties, 0x55, sizeof (properties));
        ASSERT_EQ (effect->dispatcher (effect, getOutputPropertiesOpcode, pin, 0, &properties, 0.0f), 1);

        const bool left = pin % 2 == 0;
        EXPECT_EQ (properties.flags, pinIsActive | pinUseSpeaker | (left ? pinIsStereo : 0));
        EXPECT_EQ (properties.arrangementType, stereoArrangement);
        const juce::String name = "Output " + juce::String (pin / 2 + 1) + (left ? " L" : " R");
        EXPECT_EQ (juce::String::fromUTF8 (properties.label, (int) strnlen (properties.label, sizeof (properties.label))), name);
        // Nothing is written past the structure's reserved bytes.
        EXPECT_EQ (properties.reserved[47], 0x55);
    }

    RawPinProperties beyond {};
    EXPECT_EQ (effect->dispatcher (effect, getOutputPropertiesOpcode, 32, 0, &beyond, 0.0f), 0);
}

TEST (Vst2Pins, HostBuildsSixteenStereoBuses)
{
    juce::AudioPluginFormatManager formats;
    auto instance = createVst2 (formats);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 32);
    ASSERT_EQ (instance->getBusCount (false), 16);
    for (int i = 0; i < 16; ++i)
    {
        const auto* bus = instance->getBus (false, i);
        EXPECT_EQ (bus->getNumberOfChannels(), 2) << "bus " << i;
        EXPECT_TRUE (bus->getName().startsWith ("Output " + juce::String (i + 1) + " ")) << bus->getName();
    }
}
