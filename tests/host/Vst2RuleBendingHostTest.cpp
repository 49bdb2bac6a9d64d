// The VST2 library in a host that bends the interface's rules, as real hosts do: a
// block larger than the block size it gave before resuming (with the unused outputs
// sharing one buffer or left out), blocks after a suspend, malformed events,
// parameter values outside 0..1, and a switch to offline rendering during playback
// without a suspend. None of it may crash the host or write past a buffer, and what
// is rendered must be what a well-behaved host gets.
#include "Vst2HostTestMain.h"
#include "Vst2TestHost.h"

#include "files/KwoWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vst2test::Buffers;
using vst2test::Events;
using vst2test::LibraryCopy;
using vst2test::Plugin;

constexpr double sampleRate = 44100.0;
constexpr int preparedBlock = 512;
constexpr std::chrono::seconds loadTimeout { 120 };

// One group of noise on every key, rooted at middle C, looping while held: in memory
// or streamed from its file through small stream buffers.
testsupport::KwoInstrument noiseInstrument (bool streaming, int frames)
{
    testsupport::KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = "Noise";
    instrument.settings.storedStreaming = streaming ? 1 : 0;
    instrument.settings.storedStreamFrames = 4096;
    instrument.settings.storedSample16Bit = 0;
    instrument.settings.storedVoiceCount = 8;
    testsupport::KwoGroup group;
    group.name = "Noise";
    testsupport::KwoRegion region;
    region.samplePath = "noise";
    region.settings = testsupport::makeRegionSettings();
    region.settings.loopMode = loopRepeat;
    region.settings.loopStart = 100;
    region.sound.channels = 1;
    std::uint32_t seed = 12345;
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        region.sound.samples.push_back ((float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.25f);
    }
    group.regions.push_back (region);
    instrument.groups.push_back (group);
    return instrument;
}

// True once the plug-in's saved state names the file: the plug-in has loaded it and
// plays it.
bool stateNames (Plugin& plugin, const std::string& fileName)
{
    void* data = nullptr;
    const auto size = plugin.dispatch (effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        return false;
    const std::string state (static_cast<const char*> (data), (size_t) size);
    return state.find (fileName) != std::string::npos;
}

// The plug-in in a library of one instrument, opened, prepared for 512-sample blocks
// and resumed, with its instrument loaded.
struct Session
{
    LibraryCopy copy;
    std::unique_ptr<Plugin> plugin;

    bool open (const testsupport::KwoInstrument& instrument, std::string& error)
    {
        if (! copy.ok() || ! testsupport::writeKwo (copy.instruments() + "/Instrument.kwo", instrument))
        {
            error = "cannot write the plug-in's library";
            return false;
        }
        plugin = Plugin::load (copy.path(), error);
        if (plugin == nullptr)
            return false;
        plugin->start (sampleRate, preparedBlock);
        const auto deadline = std::chrono::steady_clock::now() + loadTimeout;
        while (! stateNames (*plugin, "Instrument.kwo"))
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                error = "the instrument did not load";
                return false;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }
};

Events noteOn (int key, int position)
{
    Events events;
    events.addMidi (0x90, (unsigned char) key, 100, position);
    return events;
}

bool allFinite (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            return false;
    return true;
}

int firstSounding (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
            return i;
    return -1;
}

// The first two outputs of a session prepared for 512 that renders total samples in
// blocks of 512, a note starting at notePosition.
std::vector<std::vector<float>> referenceRender (int total, int notePosition)
{
    Session session;
    std::string error;
    if (! session.open (noiseInstrument (false, 44100), error))
    {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<std::vector<float>> result (2);
    Buffers outputs (32, preparedBlock);
    for (int start = 0; start < total; start += preparedBlock)
    {
        if (notePosition >= start && notePosition < start + preparedBlock)
        {
            auto events = noteOn (60, notePosition - start);
            session.plugin->sendEvents (events.get());
        }
        session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
        for (int channel = 0; channel < 2; ++channel)
            result[(size_t) channel].insert (result[(size_t) channel].end(), outputs.channel (channel),
                                             outputs.channel (channel) + preparedBlock);
    }
    return result;
}
} // namespace

// Outputs 3 to 32 as a host hands them when it uses only the first pair.
enum class UnusedOutputs { own, shareOneBuffer, missing };

struct OversizedCase
{
    const char* name;
    int frames;
    UnusedOutputs unused;
};

class Vst2OversizedBlock : public ::testing::TestWithParam<OversizedCase>
{
};

TEST_P (Vst2OversizedBlock, RendersLikeBlocksOfThePreparedSizeAndStaysInsideTheBuffers)
{
    const auto& c = GetParam();
    const int notePosition = c.frames / 2 + 77;   // inside a later piece of the block

    Session session;
    std::string error;
    ASSERT_TRUE (session.open (noiseInstrument (false, 44100), error)) << error;

    Buffers own (32, c.frames);
    Buffers shared (1, c.frames);
    std::vector<float*> outputs (own.data(), own.data() + 32);
    for (int channel = 2; channel < 32; ++channel)
        outputs[(size_t) channel] = c.unused == UnusedOutputs::own ? own.channel (channel)
                                  : c.unused == UnusedOutputs::shareOneBuffer ? shared.channel (0)
                                                                              : nullptr;
    own.fill (std::numeric_limits<float>::quiet_NaN());
    shared.fill (std::numeric_limits<float>::quiet_NaN());

    auto events = noteOn (60, notePosition);
    session.plugin->sendEvents (events.get());
    session.plugin->processReplacing (nullptr, outputs.data(), c.frames);

    EXPECT_TRUE (own.guardsIntact());
    EXPECT_TRUE (shared.guardsIntact());
    for (int channel = 0; channel < 32; ++channel)
        if (outputs[(size_t) channel] != nullptr)
            ASSERT_TRUE (allFinite (outputs[(size_t) channel], c.frames)) << "output " << channel + 1;

    // The note starts where the host put it, and the block sounds exactly as the
    // same note does through blocks of the prepared size.
    EXPECT_EQ (firstSounding (own.channel (0), c.frames), notePosition);
    const auto reference = referenceRender (c.frames, notePosition);
    ASSERT_EQ (reference.size(), 2u);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < c.frames; ++i)
            ASSERT_EQ (own.channel (channel)[i], reference[(size_t) channel][(size_t) i])
                << "output " << channel + 1 << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Hosts, Vst2OversizedBlock,
    ::testing::Values (OversizedCase { "OwnBuffers2048", 2048, UnusedOutputs::own },
                       OversizedCase { "SharedBuffer2048", 2048, UnusedOutputs::shareOneBuffer },
                       OversizedCase { "Missing2048", 2048, UnusedOutputs::missing },
                       OversizedCase { "SharedBuffer8192", 8192, UnusedOutputs::shareOneBuffer },
                       OversizedCase { "Missing8192", 8192, UnusedOutputs::missing }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Vst2RuleBending, BlocksAfterASuspendAreSilentAndTheNextResumePlaysAgain)
{
    Session session;
    std::string error;
    ASSERT_TRUE (session.open (noiseInstrument (false, 44100), error)) << error;
    Buffers outputs (32, preparedBlock);

    auto events = noteOn (60, 0);
    session.plugin->sendEvents (events.get());
    session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
    ASSERT_GE (firstSounding (outputs.channel (0), preparedBlock), 0);

    session.plugin->suspend();
    for (int block = 0; block < 3; ++block)
    {
        outputs.fill (1.0f);
        session.plugin->sendEvents (events.get());
        session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
        for (int channel = 0; channel < 32; ++channel)
            ASSERT_EQ (firstSounding (outputs.channel (channel), preparedBlock), -1) << "output " << channel + 1;
        EXPECT_TRUE (outputs.guardsIntact());
    }

    session.plugin->resume();
    session.plugin->sendEvents (events.get());
    session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
    EXPECT_GE (firstSounding (outputs.channel (0), preparedBlock), 0);
}

TEST (Vst2RuleBending, MalformedEventsAreDroppedAndTheRestPlay)
{
    Session session;
    std::string error;
    ASSERT_TRUE (session.open (noiseInstrument (false, 44100), error)) << error;
    Buffers outputs (32, preparedBlock);

    char dump[] = { (char) 0xF0, 0x7E, 0x7F, 0x09, 0x01, (char) 0xF7 };
    struct Case
    {
        const char* name;
        char* dump;
        VstIntPtr bytes;
    };
    const Case cases[] = {
        { "no dump, no bytes", nullptr, 0 },
        { "no dump, six bytes", nullptr, 6 },
        { "a dump of no bytes", dump, 0 },
        { "a dump of a negative size", dump, -6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Events events;
        events.addSysex (c.dump, c.bytes, 0);
        events.addMidi (0x90, 60, 100, 10);
        session.plugin->sendEvents (events.get());
        session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
        EXPECT_EQ (firstSounding (outputs.channel (0), preparedBlock), 10);

        Events release;
        release.addMidi (0x80, 60, 0, 0);
        session.plugin->sendEvents (release.get());
        // Until the note has gone.
        for (int block = 0; block < 200 && firstSounding (outputs.channel (0), preparedBlock) >= 0; ++block)
            session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
        ASSERT_EQ (firstSounding (outputs.channel (0), preparedBlock), -1);
    }
}

TEST (Vst2RuleBending, ParameterValuesOutsideTheRangeAreClampedAndNaNIsIgnored)
{
    Session session;
    std::string error;
    ASSERT_TRUE (session.open (noiseInstrument (false, 44100), error)) << error;
    Buffers outputs (32, preparedBlock);

    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        float readBack;   // after the value 0.25
    };
    const Case cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.25f },
        { infinity, 1.0f }, { -infinity, 0.0f },
        { -1.0f, 0.0f }, { 2.0f, 1.0f }, { 1.0e30f, 1.0f },
        { 0.75f, 0.75f },
    };
    // "Gain", "Pan" and the first group's "Gain".
    for (const int index : { 0, 1, 23 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("parameter " + std::to_string (index) + ", value " + std::to_string (c.value));
            session.plugin->setParameter (index, 0.25f);
            session.plugin->setParameter (index, c.value);
            EXPECT_FLOAT_EQ (session.plugin->getParameter (index), c.readBack);

            auto events = noteOn (60, 0);
            session.plugin->sendEvents (events.get());
            session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
            ASSERT_TRUE (allFinite (outputs.channel (0), preparedBlock));
        }
}

// A host that starts an offline bounce during playback, without suspending: the
// streamed instrument must wait for its data, as the same instrument does from
// memory, at 4 to 16 times the sample's speed.
TEST (Vst2RuleBending, OfflineBounceStartedDuringPlaybackMatchesTheRenderFromMemory)
{
    constexpr int blocks = 400;
    const int keys[] = { 84, 96, 108 };   // two, three and four octaves up

    auto render = [&] (bool streaming, std::vector<float>& left, std::vector<float>& right)
    {
        Session session;
        std::string error;
        ASSERT_TRUE (session.open (noiseInstrument (streaming, 20 * 44100), error)) << error;
        Buffers outputs (32, preparedBlock);

        // Playback in real time for a moment, then the host reports offline.
        for (int block = 0; block < 4; ++block)
            session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
        session.plugin->answers().processLevel.store (kVstProcessLevelOffline);

        Events chord;
        for (const int key : keys)
            chord.addMidi (0x90, (unsigned char) key, 100, 0);
        session.plugin->sendEvents (chord.get());
        for (int block = 0; block < blocks; ++block)
        {
            session.plugin->processReplacing (nullptr, outputs.data(), preparedBlock);
            left.insert (left.end(), outputs.channel (0), outputs.channel (0) + preparedBlock);
            right.insert (right.end(), outputs.channel (1), outputs.channel (1) + preparedBlock);
        }
    };

    std::vector<float> memoryLeft, memoryRight, streamedLeft, streamedRight;
    render (false, memoryLeft, memoryRight);
    render (true, streamedLeft, streamedRight);
    ASSERT_EQ (memoryLeft.size(), (size_t) blocks * preparedBlock);
    ASSERT_EQ (streamedLeft.size(), memoryLeft.size());

    int silentBlocks = 0;
    for (int block = 0; block < blocks; ++block)
        if (firstSounding (streamedLeft.data() + block * preparedBlock, preparedBlock) < 0)
            ++silentBlocks;
    EXPECT_EQ (silentBlocks, 0);
    EXPECT_TRUE (streamedLeft == memoryLeft);
    EXPECT_TRUE (streamedRight == memoryRight);
}
