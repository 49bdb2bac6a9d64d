// Damaged saved states, as a host hands them back from a project damaged on disk, into
// both deliverables: the bytes the plug-in itself wrote (the VST3 component's stream,
// the VST2 chunk), with bits flipped in the VST3 wrapper's trailer, cut short, or
// flipped at random. The host must survive every one, and the instrument's own state
// must still restore whenever its bytes are intact.
#include "HostPaths.h"
#include "HostStateTrailer.h"
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include "files/KwoWriter.h"
#include "instrument/SavedState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using hostpaths::vst2Path;
using hostpaths::vst3Path;
using Bytes = std::vector<std::uint8_t>;

struct Format
{
    const char* name;
    bool vst3;
};

constexpr float savedVolume = -3.0f;    // the instrument file's volume: what the saved state holds
constexpr float baselineVolume = -20.0f;
constexpr std::size_t volumeOffset = 48; // in the settings record

// The bytes a plug-in wrote, and the way back in, as the host's own format wraps them.
// VST3: the framework's host keeps the component's stream base-64 encoded in an XML
// element; VST2: a bank of chunk type "FBCh", its 160-byte header ending in the chunk's
// size (big-endian), then the chunk.
class RawState
{
public:
    RawState (juce::AudioPluginInstance& p, bool isVst3) : plugin (p), vst3 (isVst3) {}

    bool read (Bytes& out)
    {
        juce::MemoryBlock outer;
        plugin.getStateInformation (outer);
        if (vst3)
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (outer.getData(), (int) outer.getSize());
            if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
                return false;
            juce::MemoryBlock component;
            if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
                return false;
            lastOuter = outer;
            out.assign (component.begin(), component.end());
            return true;
        }
        if (outer.getSize() < chunkHeader || std::memcmp (static_cast<const char*> (outer.getData()) + 8, "FBCh", 4) != 0)
            return false;
        const auto* bytes = static_cast<const std::uint8_t*> (outer.getData());
        const std::size_t chunkBytes = juce::ByteOrder::bigEndianInt (bytes + chunkHeader - 4);
        if (chunkBytes != outer.getSize() - chunkHeader)
            return false;
        lastOuter = outer;
        out.assign (bytes + chunkHeader, bytes + outer.getSize());
        return true;
    }

    // Hands the plug-in exactly these bytes (read must have succeeded once).
    void write (const Bytes& state)
    {
        juce::MemoryBlock outer;
        if (vst3)
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (lastOuter.getData(), (int) lastOuter.getSize());
            auto* component = xml->getChildByName ("IComponent");
            component->deleteAllTextElements();
            component->addTextElement (juce::MemoryBlock (state.data(), state.size()).toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*xml, outer);
        }
        else
        {
            outer.append (lastOuter.getData(), chunkHeader - 4);
            const auto size = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) state.size());
            outer.append (&size, 4);
            outer.append (state.data(), state.size());
        }
        plugin.setStateInformation (outer.getData(), (int) outer.getSize());
    }

private:
    static constexpr std::size_t chunkHeader = 160;
    juce::AudioPluginInstance& plugin;
    bool vst3;
    juce::MemoryBlock lastOuter;
};

// The instrument's part of what the plug-in wrote: its blob, taken apart.
bool readBlob (const Bytes& raw, bool vst3, std::string& path, MSavedState& state)
{
    const std::size_t size = vst3 ? drn::splitHostState (raw.data(), raw.size()).stateBytes : raw.size();
    std::size_t offset = 0;
    return splitStateBlob (raw.data(), size, path, offset) == SavedStatePath::instrument
        && parseSavedStateBlock (raw.data() + offset, size - offset, state);
}

float volumeOf (RawState& access, bool vst3)
{
    Bytes raw;
    std::string path;
    MSavedState state;
    if (! access.read (raw) || ! readBlob (raw, vst3, path, state))
        return NAN;
    return state.settings.volume;
}

struct Damage
{
    std::string name;
    Bytes state;
    bool instrumentIntact;   // the instrument's own bytes are all there, unchanged
};

Bytes flipped (Bytes state, std::size_t byte, int bit)
{
    state[byte] ^= (std::uint8_t) (1u << bit);
    return state;
}

Bytes cut (const Bytes& state, std::size_t size)
{
    return Bytes (state.begin(), state.begin() + (std::ptrdiff_t) size);
}

// A host's stream over saved bytes that hands at most `piece` bytes to each read. With
// sizeable it also answers its size, as most hosts' streams do (the wrapper then reads
// it into one block of that size).
class PiecewiseStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    PiecewiseStream (const Bytes& content, bool isSizeable, int pieceBytes)
        : bytes (content), sizeable (isSizeable), piece (pieceBytes) {}

    int references() const noexcept { return count; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        static const Steinberg::TUID sizeableIid = INLINE_UID (0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
        using Steinberg::FUnknownPrivate::iidEqual;
        *object = nullptr;
        if (iidEqual (iid, Steinberg::FUnknown::iid) || iidEqual (iid, Steinberg::IBStream::iid))
            *object = static_cast<Steinberg::IBStream*> (this);
        else if (sizeable && iidEqual (iid, sizeableIid))
            *object = static_cast<Steinberg::ISizeableStream*> (this);
        if (*object == nullptr)
            return Steinberg::kNoInterface;
        addRef();
        return Steinberg::kResultOk;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++count; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --count; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 wanted, Steinberg::int32* got) override
    {
        const auto n = (std::size_t) std::max (0, std::min ({ wanted, (Steinberg::int32) piece,
                                                              (Steinberg::int32) (bytes.size() - cursor) }));
        std::memcpy (buffer, bytes.data() + cursor, n);
        cursor += n;
        if (got != nullptr)
            *got = (Steinberg::int32) n;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 position, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const Steinberg::int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) cursor : (Steinberg::int64) bytes.size();
        if (base + position < 0 || base + position > (Steinberg::int64) bytes.size())
            return Steinberg::kResultFalse;
        cursor = (std::size_t) (base + position);
        if (result != nullptr)
            *result = (Steinberg::int64) cursor;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* position) override
    {
        if (position != nullptr)
            *position = (Steinberg::int64) cursor;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

private:
    const Bytes& bytes;
    bool sizeable;
    int piece;
    std::size_t cursor = 0;
    int count = 1;
};

// The table of damaged states made from one saved state whose instrument blob takes
// the first blobBytes bytes.
std::vector<Damage> damagedStates (const Bytes& saved, std::size_t blobBytes, bool vst3)
{
    std::vector<Damage> cases;
    if (vst3)
    {
        // Every bit of the trailer's size field, then one bit of every trailer byte (the
        // zero field, the private data, the size and the name).
        const std::size_t sizeField = saved.size() - drn::hoststate::nameBytes - drn::hoststate::sizeFieldBytes;
        for (int bit = 0; bit < 64; ++bit)
            cases.push_back ({ "size bit " + std::to_string (bit), flipped (saved, sizeField + (std::size_t) bit / 8, bit % 8), true });
        for (std::size_t byte = blobBytes; byte < saved.size(); ++byte)
            cases.push_back ({ "trailer byte " + std::to_string (byte - blobBytes), flipped (saved, byte, (int) (byte % 8)), true });
    }

    // Cut short: inside the path, the settings record and the group records, at the
    // blob's end and, for VST3, inside the trailer.
    const std::size_t cuts[] = { 1, 5, blobBytes / 2, blobBytes - 1, blobBytes, blobBytes + 7, saved.size() - 16, saved.size() - 1 };
    for (const std::size_t size : cuts)
        if (size > 0 && size < saved.size())
            cases.push_back ({ "cut to " + std::to_string (size), cut (saved, size), size >= blobBytes });

    // One random bit anywhere, and a burst of random bytes.
    std::mt19937 random (34);
    for (int i = 0; i < 40; ++i)
    {
        const std::size_t byte = random() % saved.size();
        cases.push_back ({ "random bit in byte " + std::to_string (byte), flipped (saved, byte, (int) (random() % 8)), byte >= blobBytes });
    }
    for (int i = 0; i < 8; ++i)
    {
        Bytes state = saved;
        const std::size_t start = random() % saved.size();
        for (std::size_t k = start; k < std::min (saved.size(), start + 32); ++k)
            state[k] = (std::uint8_t) random();
        cases.push_back ({ "random bytes from " + std::to_string (start), state, false });
    }
    return cases;
}

// A copy of the module with a library beside it: "A Plain", one group whose sample is
// embedded, saved with the instrument volume at -3 dB, and a copy of it.
class StateDamageHostTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const juce::File root (juce::String (temp.path()));
        configHome.redirect (root);

        hosttest::PluginCopy copy;
        ASSERT_TRUE (hosttest::copyPlugin (juce::File (GetParam().vst3 ? vst3Path : vst2Path), GetParam().vst3, root, copy));
        pluginPath = copy.plugin;
        ASSERT_TRUE (copy.library().createDirectory());

        testsupport::KwoInstrument plain;
        plain.embedded = true;
        plain.name = "A Plain";
        plain.vendor = "Fixture";
        plain.settings.volume = savedVolume;
        testsupport::KwoGroup group;
        group.name = "Tone";
        group.settings.active = 1;
        testsupport::KwoRegion region;
        region.samplePath = "tone";
        region.sound.channels = 1;
        for (int i = 0; i < 2000; ++i)
            region.sound.samples.push_back (0.25f * (float) std::sin (0.05 * i));
        group.regions.push_back (region);
        plain.groups.push_back (group);
        ASSERT_TRUE (testsupport::writeKwo (copy.library().getChildFile ("a.kwo").getFullPathName().toStdString(), plain));
        // A VST3 host sees a program list only when there are two programs or more.
        plain.name = "B Other";
        ASSERT_TRUE (testsupport::writeKwo (copy.library().getChildFile ("b.kwo").getFullPathName().toStdString(), plain));
    }

    void TearDown() override
    {
        renderer.reset();
        instance.reset();
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    // Loads the plug-in and its first program, keeps the state it saves and makes the
    // baseline: the same state at another volume, restored before every damaged one so
    // that each case shows whether the instrument's part got through.
    void open()
    {
        vst3 = GetParam().vst3;
        juce::String error;
        instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
        ASSERT_NE (instance, nullptr) << error;
        renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
        ASSERT_TRUE (renderer->selectProgram (0, 20000, error)) << error;

        access = std::make_unique<RawState> (*instance, vst3);
        ASSERT_TRUE (access->read (saved));
        std::string path;
        MSavedState state;
        ASSERT_TRUE (readBlob (saved, vst3, path, state));
        ASSERT_EQ (state.settings.volume, savedVolume);
        ASSERT_EQ (state.groups.size(), 1u);
        blobBytes = path.size() + 1 + 600 + 580;

        // The module's own trailer is what the check expects: intact, right behind the
        // blob, with the bypass switch off.
        if (vst3)
        {
            const auto parts = drn::splitHostState (saved.data(), saved.size());
            ASSERT_EQ (parts.trailer, drn::HostStateParts::Trailer::intact);
            ASSERT_EQ (parts.stateBytes, blobBytes);
            ASSERT_TRUE (parts.hasBypass);
            ASSERT_FALSE (parts.bypass);
        }
        else
        {
            ASSERT_EQ (saved.size(), blobBytes);
        }

        baseline = saved;
        std::memcpy (baseline.data() + path.size() + 1 + volumeOffset, &baselineVolume, sizeof (float));
    }

    void restoreBaseline()
    {
        access->write (baseline);
        ASSERT_EQ (volumeOf (*access, vst3), baselineVolume);
    }

    testsupport::TempFolder temp;
    juce::File pluginPath;
    hosttest::ConfigHome configHome;

    bool vst3 = false;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<drnhost::Renderer> renderer;
    std::unique_ptr<RawState> access;
    Bytes saved, baseline;
    std::size_t blobBytes = 0;
};

TEST_P (StateDamageHostTest, DamagedStatesNeverTakeTheHostDownAndAnIntactInstrumentStateRestores)
{
    ASSERT_NO_FATAL_FAILURE (open());

    for (const auto& damage : damagedStates (saved, blobBytes, vst3))
    {
        SCOPED_TRACE (damage.name);
        ASSERT_NO_FATAL_FAILURE (restoreBaseline());
        access->write (damage.state);
        if (damage.instrumentIntact)
            EXPECT_EQ (volumeOf (*access, vst3), savedVolume);
        renderer->renderBlock ({});
    }

    // The intact state still restores, and the instrument plays.
    ASSERT_NO_FATAL_FAILURE (restoreBaseline());
    access->write (saved);
    EXPECT_EQ (volumeOf (*access, vst3), savedVolume);
    EXPECT_TRUE (renderer->waitForSound (20000));
}

class Vst3TrailerHostTest : public StateDamageHostTest
{
};

// The VST3 trailer carries the bypass switch: an intact one sets it, a damaged one
// leaves it as it was while the instrument's part still restores.
TEST_P (Vst3TrailerHostTest, CarriesOnlyTheBypassSwitch)
{
    ASSERT_NO_FATAL_FAILURE (open());
    const auto parts = drn::splitHostState (saved.data(), saved.size());

    // The flag is the marker byte of the "Bypass" value: 3 off, 2 on.
    const Bytes marker { 'B', 'y', 'p', 'a', 's', 's', 0, 0x01, 0x01 };
    const auto at = std::search (saved.begin() + (std::ptrdiff_t) parts.stateBytes, saved.end(), marker.begin(), marker.end());
    ASSERT_NE (at, saved.end());
    const std::size_t flag = (std::size_t) (at - saved.begin()) + marker.size();
    ASSERT_EQ (saved[flag], 3);
    Bytes on = saved;
    on[flag] = 2;
    const std::size_t sizeField = saved.size() - drn::hoststate::nameBytes - drn::hoststate::sizeFieldBytes;

    const auto bypassed = [this]
    {
        Bytes raw;
        EXPECT_TRUE (access->read (raw));
        const auto now = drn::splitHostState (raw.data(), raw.size());
        EXPECT_EQ (now.trailer, drn::HostStateParts::Trailer::intact);
        return now.hasBypass && now.bypass;
    };

    Bytes onAtBaseline = baseline;
    onAtBaseline[flag] = 2;
    access->write (onAtBaseline);
    EXPECT_TRUE (bypassed());
    EXPECT_EQ (volumeOf (*access, true), baselineVolume);
    access->write (flipped (saved, sizeField, 4));   // off, but its size is damaged
    EXPECT_TRUE (bypassed());
    EXPECT_EQ (volumeOf (*access, true), savedVolume);
    access->write (saved);
    EXPECT_FALSE (bypassed());
    access->write (flipped (on, sizeField + 7, 7));
    EXPECT_FALSE (bypassed());
}

// Hosts hand the state over as a stream; many streams tell their size, and a read
// may deliver fewer bytes than asked for. A state read in pieces restores as a whole.
TEST_P (Vst3TrailerHostTest, StreamReadInPiecesRestoresTheState)
{
    ASSERT_NO_FATAL_FAILURE (open());
    auto* component = static_cast<Steinberg::Vst::IComponent*> (instance->getPlatformSpecificData());
    ASSERT_NE (component, nullptr);

    for (const bool sizeable : { true, false })
    {
        SCOPED_TRACE (sizeable ? "stream with a size" : "stream without a size");
        ASSERT_NO_FATAL_FAILURE (restoreBaseline());
        PiecewiseStream stream (saved, sizeable, 7);
        EXPECT_EQ (component->setState (&stream), Steinberg::kResultTrue);
        EXPECT_EQ (volumeOf (*access, true), savedVolume);
        EXPECT_EQ (stream.references(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, StateDamageHostTest,
                          ::testing::Values (Format { "VST3", true }, Format { "VST2", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
INSTANTIATE_TEST_SUITE_P (Formats, Vst3TrailerHostTest, ::testing::Values (Format { "VST3", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
