// The VST3 bundle in a host that bends the interface's rules: blocks larger than the
// maximum the host gave in setupProcessing, and normalised parameter values outside
// 0..1 (NaN included) through the controller and through the processor's parameter
// changes. Nothing may be written past a buffer, a block of any size must sound as
// the same notes do through blocks of the prepared size, and the values that the
// host reads back must be normalised values.
#include "HostPaths.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
using hostpaths::vst3Path;

constexpr double sampleRate = 44100.0;
constexpr int preparedBlock = 512;

// One group of noise on every key, in memory, looping while held.
testsupport::KwoInstrument noiseInstrument()
{
    testsupport::KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = "Noise";
    instrument.settings.storedStreaming = 0;
    instrument.settings.storedSample16Bit = 0;
    testsupport::KwoGroup group;
    group.name = "Noise";
    testsupport::KwoRegion region;
    region.samplePath = "noise";
    region.settings = testsupport::makeRegionSettings();
    region.settings.loopMode = loopRepeat;
    region.settings.loopStart = 100;
    region.sound.channels = 1;
    juce::Random random (12345);
    for (int i = 0; i < 44100; ++i)
        region.sound.samples.push_back (random.nextFloat() * 0.5f - 0.25f);
    group.regions.push_back (region);
    instrument.groups.push_back (group);
    return instrument;
}

// A copy of the bundle with a library of that one instrument, loaded and prepared for
// 512-sample blocks, its instrument loaded (the saved state names it once it plays).
class Vst3Session
{
public:
    bool open (juce::String& error)
    {
        const juce::File root (juce::String (temp.path()));
        configHome.redirect (root);
        if (! hosttest::copyPlugin (juce::File (vst3Path), true, root, copy) || ! copy.library().createDirectory()
            || ! testsupport::writeKwo (copy.library().getChildFile ("Instrument.kwo").getFullPathName().toStdString(),
                                        noiseInstrument()))
        {
            error = "cannot copy the plug-in and its library";
            return false;
        }
        instance = drnhost::createPlugin (formats, copy.plugin.getFullPathName(), sampleRate, preparedBlock, error);
        if (instance == nullptr)
            return false;
        instance->setRateAndBufferSizeDetails (sampleRate, preparedBlock);
        instance->prepareToPlay (sampleRate, preparedBlock);

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // The framework's host keeps the component's state base-64 encoded in XML.
            juce::MemoryBlock outer, state;
            instance->getStateInformation (outer);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (outer.getData(), (int) outer.getSize());
            if (xml != nullptr && xml->getChildByName ("IComponent") != nullptr)
                state.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
            const std::string bytes (static_cast<const char*> (state.getData()), state.getSize());
            if (bytes.find ("Instrument.kwo") != std::string::npos)
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        error = "the instrument did not load";
        return false;
    }

    ~Vst3Session()
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    // The first two outputs of one block of frames, a note starting at notePosition.
    juce::AudioBuffer<float> render (int frames, int notePosition)
    {
        juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), frames);
        buffer.clear();
        juce::MidiBuffer midi;
        if (notePosition >= 0 && notePosition < frames)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), notePosition);
        instance->processBlock (buffer, midi);
        return buffer;
    }

    testsupport::TempFolder temp;
    hosttest::ConfigHome configHome;
    hosttest::PluginCopy copy;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    Steinberg::Vst::IComponent* component() const
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* found = nullptr;
        } visitor;
        instance->getExtensions (visitor);
        return visitor.found;
    }
};

class Vst3OversizedBlock : public ::testing::TestWithParam<int>
{
};

TEST_P (Vst3OversizedBlock, RendersLikeBlocksOfThePreparedSize)
{
    const int frames = GetParam();
    const int notePosition = frames / 2 + 77;   // inside a later piece of the block

    Vst3Session big;
    juce::String error;
    ASSERT_TRUE (big.open (error)) << error;
    const auto audio = big.render (frames, notePosition);

    Vst3Session reference;
    ASSERT_TRUE (reference.open (error)) << error;
    juce::AudioBuffer<float> expected (2, frames);
    for (int start = 0; start < frames; start += preparedBlock)
    {
        const auto block = reference.render (preparedBlock, notePosition - start);
        for (int channel = 0; channel < 2; ++channel)
            expected.copyFrom (channel, start, block, channel, 0, preparedBlock);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        const float* samples = audio.getReadPointer (channel);
        int first = -1;
        for (int i = 0; i < frames && first < 0; ++i)
            if (samples[i] != 0.0f)
                first = i;
        EXPECT_EQ (first, notePosition) << "output " << channel + 1;
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (samples[i], expected.getSample (channel, i)) << "output " << channel + 1 << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, Vst3OversizedBlock, ::testing::Values (1024, 4096, 65536),
                          [] (const auto& info) { return std::to_string (info.param) + "Frames"; });

// A second edit controller of the plug-in, created from its module's factory and
// connected to the host's component: it works on the same processor parameters as
// the host's own controller, and lets the test ask what a controller holds.
class Controller
{
public:
    bool open (const juce::File& module, Steinberg::Vst::IComponent* component)
    {
        using namespace Steinberg;
        library = dlopen (module.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr || component == nullptr)
            return false;
        using GetFactory = IPluginFactory* (*)();
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (library, "GetPluginFactory"));
        if (getFactory == nullptr || (factory = getFactory()) == nullptr)
            return false;

        TUID controllerClass;
        if (component->getControllerClassId (controllerClass) != kResultOk
            || factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller == nullptr || controller->initialize (nullptr) != kResultOk)
            return false;

        if (controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint) != kResultOk
            || component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint) != kResultOk)
            return false;
        return controllerPoint->connect (componentPoint) == kResultOk;
    }

    ~Controller()
    {
        if (controllerPoint != nullptr && componentPoint != nullptr)
            controllerPoint->disconnect (componentPoint);
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (factory != nullptr)
            factory->release();
        if (library != nullptr)
            dlclose (library);
    }

    // The ID of the parameter with this title; 0xffffffff when there is none.
    Steinberg::Vst::ParamID find (const juce::String& title) const
    {
        for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == Steinberg::kResultOk
                && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title)) == title)
                return info.id;
        }
        return 0xffffffff;
    }

    Steinberg::Vst::IEditController* operator->() const { return controller; }

private:
    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
};
} // namespace

TEST (Vst3RuleBending, ParameterValuesOutsideTheRangeAreClampedAndNaNIsIgnored)
{
    Vst3Session session;
    juce::String error;
    ASSERT_TRUE (session.open (error)) << error;
    Controller controller;
    ASSERT_TRUE (controller.open (session.copy.module, session.component()));

    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double value;
        double readBack;   // after the value 0.25
    };
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 0.25 },
        { infinity, 1.0 }, { -infinity, 0.0 },
        { -1.0, 0.0 }, { 2.0, 1.0 }, { 1.0e30, 1.0 },
        { 0.75, 0.75 },
    };

    for (const auto* title : { "Gain", "Pan", "Group 1 Gain" })
    {
        const auto id = controller.find (title);
        ASSERT_NE (id, 0xffffffffu) << title;
        juce::AudioProcessorParameter* hosted = nullptr;
        for (auto* parameter : session.instance->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (withId->getParameterID() == juce::String (id))
                    hosted = parameter;
        ASSERT_NE (hosted, nullptr) << title;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (title) + ", value " + juce::String (c.value));

            // Through a controller: what it holds, and what reached the processor
            // (a controller reads the processor's values when the component's state
            // is set).
            controller->setParamNormalized (id, 0.25);
            controller->setParamNormalized (id, c.value);
            EXPECT_NEAR (controller->getParamNormalized (id), c.readBack, 1.0e-6);
            controller->setComponentState (nullptr);
            EXPECT_NEAR (controller->getParamNormalized (id), c.readBack, 1.0e-6);

            // Through the processor's parameter changes in a block.
            hosted->setValue (0.25f);
            session.render (preparedBlock, -1);
            hosted->setValue ((float) c.value);
            const auto audio = session.render (preparedBlock, 0);
            controller->setComponentState (nullptr);
            EXPECT_NEAR (controller->getParamNormalized (id), c.readBack, 1.0e-6);
            for (int i = 0; i < preparedBlock; ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (0, i)));
        }
    }
}
