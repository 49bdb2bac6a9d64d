// What the process pays for an instrument, measured by the system (the resident
// set's high-water mark) rather than by the engine's own count, in a child
// process of its own so that nothing else this program did is in the figure.
#include "voice/EngineStatics.h"
#include "instrument/MInstrument.h"
#include "platform/Platform.h"
#include "EngineConstants.h"
#include "TestSupport.h"
#include "ToneInstrument.h"
#include "files/KwoWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A sanitizer's allocator and shadow memory move the resident figures on their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define DRN_RESIDENT_FIGURES_MEAN_NOTHING 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define DRN_RESIDENT_FIGURES_MEAN_NOTHING 1
 #endif
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;

// 1,000 regions on every key and velocity, all naming one embedded record of a
// single stereo float frame, streaming with 131,072-frame heads: a file of about
// 600 KB whose sample data is eight bytes.
testsupport::KwoInstrument craftedInstrument (bool looping, int voices)
{
    testsupport::KwoInstrument k;
    k.embedded = true;
    k.name = "Crafted";
    k.settings.storedStreaming = 1;
    k.settings.storedSample16Bit = 0;
    k.settings.storedStreamFrames = 131072;
    k.settings.storedVoiceCount = voices;
    testsupport::KwoGroup group;
    group.settings.active = 1;
    for (int r = 0; r < 1000; ++r)
    {
        testsupport::KwoRegion region;
        region.samplePath = "frame";
        region.settings = testsupport::makeRegionSettings();
        if (looping)
            region.settings.loopMode = loopRepeat;
        if (r == 0)
        {
            region.sound.channels = 2;
            region.sound.samples = { 0.5f, -0.5f };
        }
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    return k;
}
constexpr std::uint64_t craftedSampleBytes = 2 * sizeof (float);

// A load as the processor runs one: suspended, the old voices stopped first.
bool loadSuspended (MInstrument& in, const std::string& path)
{
    in.setSuspended (true);
    in.waitForStreamingIdle();
    in.stopAllVoices();
    const bool loaded = in.loadInstrumentFile (path);
    in.setSuspended (false);
    return loaded;
}

// Plays from `from` to `to` seconds of the host's timeline, with note 60 held
// from noteOn to noteOff (either may lie outside the span).
void play (MInstrument& in, double& clock, double to, double noteOn, double noteOff)
{
    std::vector<float> l (blockFrames), r (blockFrames);
    float* channels[2] = { l.data(), r.data() };
    while (clock < to)
    {
        const double next = clock + blockFrames / sampleRate;
        if (noteOn >= clock && noteOn < next)
            in.queueMidiEvent (0x90, 0, 60, 100, (std::int32_t) ((noteOn - clock) * sampleRate));
        if (noteOff >= clock && noteOff < next)
            in.queueMidiEvent (0x80, 0, 60, 0, (std::int32_t) ((noteOff - clock) * sampleRate));
        in.renderInstrument (channels, 2, blockFrames);
        clock = next;
    }
}

// The host's session: note 60 from 0.2 to 0.6 s, the change to a plain sine at
// 1.0 s, note 60 from 4.0 to 4.5 s; the streaming thread is held from the first
// note until after the change, as a thread that the system does not schedule
// would be, so every request of the first note is still waiting while the next
// instrument loads. Answers the exit code: 0 when the process's peak above its
// resident set before the load stays within the rule for sample memory, with the
// voice pool's stream buffers beside it, and the load went as expected.
int playSession (bool looping, int voices, bool loads)
{
    std::uint64_t residentBefore = 0, peak = 0;
    {
        testsupport::TempFolder folder;
        const std::string crafted = folder.file ("crafted.kwo");
        const std::string sine = folder.file ("sine.kwo");
        testsupport::KwoInstrument plain = testsupport::toneInstrument ("Sine", "<skin/>");
        plain.settings.storedStreaming = 0;
        if (! testsupport::writeKwo (sine, plain))
            return 2;

        // What the process holds with an instrument loaded and played once: the
        // plug-in's fixed cost.
        MInstrument in;
        in.setSampleRate ((float) sampleRate);
        double clock = 0.0;
        if (! loadSuspended (in, sine))
            return 2;
        play (in, clock, 0.5, 0.0, 0.3);
        if (! testsupport::writeKwo (crafted, craftedInstrument (looping, voices)))
            return 2;
        if (! plat::processResidentBytes (residentBefore, peak))
            return 2;

        clock = 0.0;
        const bool loaded = loadSuspended (in, crafted);
        play (in, clock, 0.2, 0.2, 0.6);
        {
            StreamingThreadHold hold;
            play (in, clock, 1.0, 0.2, 0.6);
            if (! loadSuspended (in, sine))
                return 2;
            play (in, clock, 1.5, 4.0, 4.5);
        }
        play (in, clock, 5.0, 4.0, 4.5);

        std::uint64_t residentAfter = 0;
        if (! plat::processResidentBytes (residentAfter, peak))
            return 2;
        // The sample memory rule, and the stream buffers of the voice pool when the
        // instrument loaded with them.
        const std::uint64_t streamBuffers = loaded && looping ? (std::uint64_t) voices * 2u * 131072u * 2u * sizeof (float) : 0u;
        const std::uint64_t rule = engine::sampleMemoryAllowanceBytes + engine::sampleMemoryBytesFactor * craftedSampleBytes
                                 + streamBuffers;
        const std::uint64_t above = peak > residentBefore ? peak - residentBefore : 0;
        std::fprintf (stderr, "loaded %d, peak %llu bytes above the %llu resident before, rule %llu\n", loaded ? 1 : 0,
                      (unsigned long long) above, (unsigned long long) residentBefore, (unsigned long long) rule);
        if (loaded != loads || above > rule)
            return 1;
    }
    return 0;
}
// Two programs of two-second sounds: one streaming (every voice with stream
// buffers), one held in memory.
testsupport::KwoInstrument twoSecondProgram (bool streaming)
{
    testsupport::KwoInstrument k = testsupport::toneInstrument (streaming ? "Streaming" : "Memory", "<skin/>");
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedSample16Bit = 0;
    auto& sound = k.groups[0].regions[0].sound;
    sound.channels = 2;
    sound.samples.resize (2 * 88200);
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] = 0.5f * (float) std::sin ((double) i * 0.03);
    return k;
}

// `count` instruments are made, each loads one of the programs in turn and plays a
// note, and then all of them go. Answers the exit code: 0 when the process's
// resident size afterwards is back within `slack` bytes of where it was before.
int openPlayAndClose (int count, std::uint64_t slack)
{
    testsupport::TempFolder folder;
    const std::string paths[2] = { folder.file ("streaming.kwo"), folder.file ("memory.kwo") };
    if (! testsupport::writeKwo (paths[0], twoSecondProgram (true)) || ! testsupport::writeKwo (paths[1], twoSecondProgram (false)))
        return 2;

    std::uint64_t before = 0, open = 0, after = 0, peak = 0;
    if (! plat::processResidentBytes (before, peak))
        return 2;
    {
        std::vector<std::unique_ptr<MInstrument>> instruments;
        for (int i = 0; i < count; ++i)
        {
            auto in = std::make_unique<MInstrument>();
            in->setSampleRate ((float) sampleRate);
            if (! loadSuspended (*in, paths[i % 2]))
                return 2;
            double clock = 0.0;
            play (*in, clock, 0.5, 0.0, 0.3);
            instruments.push_back (std::move (in));
        }
        if (! plat::processResidentBytes (open, peak))
            return 2;
    }
    if (! plat::processResidentBytes (after, peak))
        return 2;
    std::fprintf (stderr, "resident %llu bytes before, %llu with %d instruments, %llu after they went\n",
                  (unsigned long long) before, (unsigned long long) open, count, (unsigned long long) after);
    return after <= before + slack ? 0 : 1;
}
} // namespace

TEST (ProcessMemory, InstrumentsThatGoGiveTheirLargeBlocksBackToTheSystem)
{
#if DRN_RESIDENT_FIGURES_MEAN_NOTHING
    GTEST_SKIP() << "resident figures under a sanitizer";
#else
    std::uint64_t resident = 0, peak = 0;
    if (! plat::processResidentBytes (resident, peak))
        GTEST_SKIP() << "the system does not tell the process's resident memory";

    // Sixteen instruments hold well over 200 MB (delay lines, sample memory, stream
    // buffers); once they have gone, what is left beside the process's start is the
    // heap's own slack, not their blocks. A fresh process: the figures are its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::exit (openPlayAndClose (16, 32u << 20)), ::testing::ExitedWithCode (0), "after they went");
#endif
}

TEST (ProcessMemory, ACraftedStreamingInstrumentStaysWithinTheMemoryRuleWhileTheStreamingThreadIsHeld)
{
    std::uint64_t resident = 0, peak = 0;
    if (! plat::processResidentBytes (resident, peak))
        GTEST_SKIP() << "the system does not tell the process's resident memory";

    // A fresh process for each session: the figure is the process's own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    struct Case { const char* what; bool looping; int voices; bool loads; };
    const Case cases[] = {
        // Every region ends within its head: no voice needs stream buffers.
        { "one frame played once, 32 voices", false, 32, true },
        // A looped frame streams forever: 128 voices hold their buffers (256 MiB),
        // the voice pool's cost, which no amount of sample data has to justify.
        { "one frame looped, 128 voices", true, 128, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EXIT (std::exit (playSession (c.looping, c.voices, c.loads)), ::testing::ExitedWithCode (0), "loaded");
    }
}
