#include "voice/EngineStatics.h"
#include "voice/MDSVoice.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "MemorySound.h"
#include "TestSupport.h"
#include "WavWriter.h"
#include "files/KwoWriter.h"
#include "files/SampleMemory.h"
#include "files/Records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

// ---- shared streaming thread -------------------------------------------------------

TEST (StreamingThread, FirstInstrumentStartsItLastStopsAndJoinsItNextFirstStartsAFreshOne)
{
    ASSERT_EQ (getEngineInstanceCount(), 0);
    ASSERT_FALSE (isStreamingThreadRunning());
    const auto startsBefore = getStreamingThreadStartCount();

    for (int round = 1; round <= 3; ++round)
    {
        auto first = std::make_unique<MInstrument>();
        EXPECT_TRUE (isStreamingThreadRunning());
        EXPECT_EQ (getStreamingThreadStartCount(), startsBefore + (std::uint64_t) round);

        // A second instance shares the thread and the registry.
        auto second = std::make_unique<MInstrument>();
        EXPECT_EQ (getStreamingThreadStartCount(), startsBefore + (std::uint64_t) round);
        EXPECT_EQ (getEngineInstanceCount(), 2);
        EXPECT_EQ (getRegisteredInstrumentCount(), 2);

        // Wake-ups reach the thread: every one gives a pass over both instruments.
        const auto passes = getStreamingPassCount();
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE (signalStreamingThread());
        for (int wait = 0; wait < 2000 && getStreamingPassCount() < passes + 5; ++wait)
            plat::sleepMilliseconds (1);
        EXPECT_GE (getStreamingPassCount(), passes + 5);

        // Destroying the first leaves the thread running for the second.
        first.reset();
        EXPECT_TRUE (isStreamingThreadRunning());
        EXPECT_EQ (getEngineInstanceCount(), 1);
        EXPECT_EQ (getRegisteredInstrumentCount(), 1);

        // The last one stops the thread and has waited for its end when it returns.
        second.reset();
        EXPECT_FALSE (isStreamingThreadRunning());
        EXPECT_EQ (getEngineInstanceCount(), 0);
        EXPECT_EQ (getRegisteredInstrumentCount(), 0);
        EXPECT_FALSE (signalStreamingThread());
    }
}

TEST (StreamingThread, StopsWhileTheSemaphoreIsFull)
{
    auto instrument = std::make_unique<MInstrument>();
    // Far more wake-ups than the semaphore holds: the extra ones are dropped.
    int accepted = 0;
    for (int i = 0; i < 5000; ++i)
        accepted += signalStreamingThread() ? 1 : 0;
    EXPECT_GT (accepted, 0);
    instrument.reset();
    EXPECT_FALSE (isStreamingThreadRunning());
}

// ---- streaming voice ---------------------------------------------------------------------

namespace
{
using testsupport::MemorySound;

// Deterministic pseudo-random 16-bit samples (no structure a wrong block
// offset could hide behind).
std::vector<std::int32_t> noise (int frames, int channels, std::uint32_t seed)
{
    std::vector<std::int32_t> s ((size_t) (frames * channels));
    for (auto& v : s)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (std::int32_t) ((seed >> 16) & 0xffff) - 32768;
        v /= 2;
    }
    return s;
}

// An instrument with the given streaming set-up and rebuilt voices. The
// instrument is suspended so that the shared streaming thread leaves it alone:
// tests serve the voices themselves, at points of their choosing.
struct StreamRig
{
    StreamRig (bool streaming, int streamFrames, bool sample16 = true, int interpolation = 2, bool suspend = true)
    {
        auto& s = instrument.settings;
        s.streaming = streaming ? 1 : 0;
        s.streamFrames = streamFrames;
        s.sample16Bit = sample16 ? 1 : 0;
        s.interpolation = interpolation;
        s.voiceCount = 4;
        instrument.createVoices();
        if (suspend)
        {
            instrument.setSuspended (true);
            instrument.waitForStreamingIdle();
        }
    }

    MRegion* add (MRegion* region)
    {
        region->settings.rootKey = 60;   // note 60 plays at the file's own rate
        instrument.getGroup (0)->addRegion (region);
        return region;
    }
    MRegion* addWav (const std::string& path) { return add (new MRegion (&instrument, path, nullptr, 0)); }
    MRegion* addSound (std::unique_ptr<MSoundFile> sound) { return add (new MRegion (&instrument, std::move (sound))); }

    MVoice* voice() { return instrument.getVoice (0); }
    MDSVoice* streamingVoice() { return dynamic_cast<MDSVoice*> (instrument.getVoice (0)); }

    MInstrument instrument;
};

struct Rendered
{
    std::vector<float> left, right;
    int played = 0;
};

// Renders a voice sample by sample; a streaming voice is served after every
// block of 64 samples, as the streaming thread would between two audio blocks.
Rendered render (MVoice& voice, int samples, MDSVoice* serveAfterBlocks)
{
    Rendered out;
    out.left.assign ((size_t) samples, 0.0f);
    out.right.assign ((size_t) samples, 0.0f);
    for (int i = 0; i < samples; ++i)
    {
        if (serveAfterBlocks != nullptr && i % 64 == 0)
            serveAfterBlocks->serviceRequest();
        if (! voice.render (out.left[(size_t) i], out.right[(size_t) i]))
            break;
        out.played = i + 1;
    }
    return out;
}

std::vector<std::int16_t> toInt16 (const std::vector<std::int32_t>& s)
{
    return std::vector<std::int16_t> (s.begin(), s.end());
}
} // namespace

TEST (StreamingVoice, PoolIsStreamingVoicesWithZeroedBuffersOfTheSetLength)
{
    struct Case { bool sample16; int frames; std::size_t bytesPerVoice; };
    for (const Case c : { Case { true, 44100, 2u * 44100u * 2u * 2u }, Case { false, 1000, 2u * 1000u * 2u * 4u } })
    {
        StreamRig rig (true, c.frames, c.sample16);
        ASSERT_EQ (rig.instrument.getNumVoices(), 4);
        for (int i = 0; i < 4; ++i)
        {
            auto* v = dynamic_cast<MDSVoice*> (rig.instrument.getVoice (i));
            ASSERT_NE (v, nullptr);
            EXPECT_EQ (v->getBufferFrames(), c.frames);
            EXPECT_EQ (v->usesInt16Buffers(), c.sample16);
            EXPECT_EQ (v->getStreamMemoryBytes(), c.bytesPerVoice);
        }
    }
    StreamRig plain (false, 44100);
    EXPECT_EQ (dynamic_cast<MDSVoice*> (plain.instrument.getVoice (0)), nullptr);
}

// The streamed voice must sound exactly like the in-memory voice: same block
// data, same neighbours across buffer boundaries and loop ends.
TEST (StreamingVoice, RendersBitForBitLikeTheInMemoryVoice)
{
    testsupport::TempFolder folder;
    constexpr int frames = 30000;
    constexpr std::uint64_t loopStart = 3001, loopEnd = 3001 + 1777;

    // One-shot stereo, and a looped stereo file whose frames around both loop
    // ends match, so that the in-memory voice's neighbours at the wrap (the
    // file's own frames) equal the unrolled stream's.
    testsupport::WavDescription once;
    once.channels = 2;
    once.samples = noise (frames, 2, 7);
    ASSERT_TRUE (testsupport::writeWav (folder.file ("once.wav"), once));

    testsupport::WavDescription looped = once;
    looped.samples = noise (frames, 2, 11);
    auto at = [&] (std::uint64_t frame, int c) -> std::int32_t& { return looped.samples[(size_t) (frame * 2 + (std::uint64_t) c)]; };
    for (int c = 0; c < 2; ++c)
    {
        for (std::uint64_t k = 0; k < 3; ++k)
            at (loopEnd + k, c) = at (loopStart + k, c);
        at (loopStart - 1, c) = at (loopEnd - 1, c);
    }
    looped.writeSampler = true;
    looped.loops.push_back ({ (std::int32_t) loopStart, (std::int32_t) loopEnd });
    ASSERT_TRUE (testsupport::writeWav (folder.file ("looped.wav"), looped));

    struct Case { const char* file; int sampleRate; int note; bool sample16; int interpolation; };
    // Pitch steps 1, 1.5, 2 and 3, through the file's rate and the note.
    const Case cases[] = {
        { "once.wav", 44100, 60, true, 2 },   { "once.wav", 66150, 60, false, 1 }, { "once.wav", 44100, 72, true, 0 },
        { "looped.wav", 44100, 60, true, 1 }, { "looped.wav", 66150, 60, true, 2 }, { "looped.wav", 66150, 72, false, 2 },
        { "looped.wav", 44100, 72, true, 0 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::string (c.file) + " rate " + std::to_string (c.sampleRate) + " note " + std::to_string (c.note));
        testsupport::WavDescription wave = std::string (c.file) == "once.wav" ? once : looped;
        wave.sampleRate = (std::uint32_t) c.sampleRate;
        const std::string path = folder.file ("case.wav");
        ASSERT_TRUE (testsupport::writeWav (path, wave));

        constexpr int n = 1024;
        StreamRig streamed (true, n, c.sample16, c.interpolation);
        StreamRig memory (false, n, c.sample16, c.interpolation);
        MRegion* rs = streamed.addWav (path);
        MRegion* rm = memory.addWav (path);
        ASSERT_TRUE (rs->isValid() && rm->isValid());
        ASSERT_EQ (rs->settings.loopMode, rm->settings.loopMode);
        // A one-shot ends a few frames before the file does: the in-memory
        // voice repeats the last frame as a neighbour past the file's end,
        // stream data has silence there.
        if (rs->settings.loopMode == 0)
            rs->settings.end = rm->settings.end = frames - 4;

        ASSERT_TRUE (streamed.voice()->start (rs, (std::uint8_t) c.note, 100, 0));
        ASSERT_TRUE (memory.voice()->start (rm, (std::uint8_t) c.note, 100, 0));

        const int samples = 40000;
        const Rendered a = render (*streamed.voice(), samples, streamed.streamingVoice());
        const Rendered b = render (*memory.voice(), samples, nullptr);

        EXPECT_EQ (a.played, b.played);
        EXPECT_GT (streamed.streamingVoice()->getCurrentBlock(), 10);   // many buffer switches
        EXPECT_EQ (streamed.instrument.getStreamUnderrunCount(), 0u);
        int firstDifference = -1;
        for (int i = 0; i < samples && firstDifference < 0; ++i)
            if (std::memcmp (&a.left[(size_t) i], &b.left[(size_t) i], sizeof (float)) != 0
                || std::memcmp (&a.right[(size_t) i], &b.right[(size_t) i], sizeof (float)) != 0)
                firstDifference = i;
        EXPECT_EQ (firstDifference, -1);
    }
}

TEST (StreamingVoice, FirstBlockStartsWhereTheUnrolledHeadEnds)
{
    // start 0, N 44100, loop 1000..11000: the first block read starts at frame 4100.
    std::vector<std::int16_t> ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (std::int16_t) (i % 30000);
    auto sound = std::make_unique<MemorySound> (ramp, 1, 44100);
    sound->loop = true;
    sound->loopStart = 1000;
    sound->loopEnd = 11000;

    StreamRig rig (true, 44100);
    MRegion* region = rig.addSound (std::move (sound));
    ASSERT_EQ (region->settings.loopMode, 2);
    ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));
    MDSVoice& v = *rig.streamingVoice();
    EXPECT_EQ (v.getCurrentBuffer(), -1);
    EXPECT_EQ (v.getWantedBlock (0), 0);
    EXPECT_EQ (v.getWantedBlock (1), 1);

    v.serviceRequest();
    float l, r;
    v.readFrame (0, l, r, true);   // the head's successor: buffer 0
    EXPECT_EQ (l, 4100.0f / 32768.0f);
    v.readFrame (5899, l, r, true);   // the loop end, then the loop again
    EXPECT_EQ (l, 9999.0f / 32768.0f);
    v.readFrame (6900, l, r, true);
    EXPECT_EQ (l, 1000.0f / 32768.0f);
}

TEST (StreamingVoice, RequestsTheBufferItLeavesAndNoneWhenLeavingTheHead)
{
    constexpr int n = 1000;
    StreamRig rig (true, n);
    MRegion* region = rig.addSound (std::make_unique<MemorySound> (toInt16 (noise (20 * n, 1, 3)), 1, 44100 * 4));
    ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));   // a pitch step of 4
    MDSVoice& v = *rig.streamingVoice();
    v.serviceRequest();

    float l, r;
    for (int i = 0; i < n / 4; ++i)
        v.render (l, r);
    // Left the head: buffer 0, nothing new wanted.
    EXPECT_EQ (v.getCurrentBuffer(), 0);
    EXPECT_EQ (v.getWantedBlock (0), 0);
    EXPECT_EQ (v.getWantedBlock (1), 1);

    // A buffer of N frames lasts N / 4 output samples; leaving buffer 0 asks
    // for it again, with the block after the one in buffer 1.
    for (int i = 0; i < n / 4; ++i)
        v.render (l, r);
    EXPECT_EQ (v.getCurrentBuffer(), 1);
    EXPECT_EQ (v.getWantedBlock (0), 2);
    EXPECT_EQ (v.getWantedBlock (1), 1);
    EXPECT_EQ (rig.instrument.getStreamUnderrunCount(), 0u);
}

// Both buffers switch before any service: nothing is lost, the voice plays
// silence (counted) until the refill, then the right data again.
TEST (StreamingVoice, LateRefillsPlaySilenceAreCountedAndCatchUp)
{
    constexpr int n = 1024;
    testsupport::TempFolder folder;
    testsupport::WavDescription wave;
    wave.channels = 2;
    wave.samples = noise (12 * n, 2, 5);
    ASSERT_TRUE (testsupport::writeWav (folder.file ("a.wav"), wave));

    StreamRig streamed (true, n);
    StreamRig memory (false, n);
    MRegion* rs = streamed.addWav (folder.file ("a.wav"));
    MRegion* rm = memory.addWav (folder.file ("a.wav"));
    ASSERT_TRUE (streamed.voice()->start (rs, 60, 127, 0));
    ASSERT_TRUE (memory.voice()->start (rm, 60, 127, 0));
    MDSVoice& v = *streamed.streamingVoice();

    // Head, block 0 and block 1 without any service.
    const Rendered early = render (v, 3 * n - 1, nullptr);
    const Rendered reference = render (*memory.voice(), 6 * n, nullptr);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (early.left[(size_t) i], reference.left[(size_t) i]) << i;   // the head plays from memory
    for (int i = n + 1; i < 3 * n - 1; ++i)
        ASSERT_EQ (early.left[(size_t) i], 0.0f) << i;
    EXPECT_EQ (streamed.instrument.getStreamUnderrunCount(), 2u);
    EXPECT_EQ (v.getWantedBlock (0), 2);
    EXPECT_EQ (v.getWantedBlock (1), 1);

    // The service catches up with the blocks the voice needs now.
    v.serviceRequest();
    const Rendered later = render (v, 3 * n, &v);
    EXPECT_EQ (v.getReadyBlock (0), 4);
    for (int i = 0; i < 3 * n; ++i)
        ASSERT_EQ (later.left[(size_t) i], reference.left[(size_t) (3 * n - 1 + i)]) << i;
    EXPECT_EQ (streamed.instrument.getStreamUnderrunCount(), 2u);
}

TEST (StreamingVoice, ANewNoteNeverPlaysTheBuffersOfThePreviousOne)
{
    constexpr int n = 1024;
    StreamRig rig (true, n);
    MRegion* first = rig.addSound (std::make_unique<MemorySound> (toInt16 (noise (8 * n, 1, 1)), 1, 44100));
    MRegion* second = rig.addSound (std::make_unique<MemorySound> (toInt16 (noise (8 * n, 1, 2)), 1, 44100));
    ASSERT_TRUE (rig.voice()->start (first, 60, 127, 0));
    MDSVoice& v = *rig.streamingVoice();
    render (v, 2 * n, &v);   // the first note's data sits in both buffers
    ASSERT_EQ (rig.instrument.getStreamUnderrunCount(), 0u);

    v.stop();
    ASSERT_TRUE (v.start (second, 60, 127, 0));
    const Rendered out = render (v, 2 * n - 1, nullptr);   // no refill in time
    for (int i = n + 1; i < 2 * n - 1; ++i)
        ASSERT_EQ (out.left[(size_t) i], 0.0f) << i;
    EXPECT_EQ (rig.instrument.getStreamUnderrunCount(), 1u);
}

TEST (StreamingVoice, ASampleShorterThanTheHeadEndsInsideIt)
{
    constexpr int n = 1024;
    StreamRig streamed (true, n);
    StreamRig memory (false, n);
    auto samples = toInt16 (noise (600, 1, 9));
    MRegion* rs = streamed.addSound (std::make_unique<MemorySound> (samples, 1, 44100));
    MRegion* rm = memory.addSound (std::make_unique<MemorySound> (samples, 1, 44100));
    ASSERT_TRUE (streamed.voice()->start (rs, 60, 127, 0));
    ASSERT_TRUE (memory.voice()->start (rm, 60, 127, 0));
    MDSVoice& v = *streamed.streamingVoice();
    v.serviceRequest();   // the requested buffers are filled, never played
    EXPECT_EQ (v.getReadyBlock (0), 0);
    EXPECT_EQ (v.getReadyBlock (1), 1);

    const Rendered a = render (v, 2 * n, &v);
    const Rendered b = render (*memory.voice(), 2 * n, nullptr);
    EXPECT_EQ (a.played, b.played);
    EXPECT_LT (a.played, 600);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (v.getCurrentBuffer(), -1);
}

TEST (StreamingVoice, AFileThatVanishedStreamsSilence)
{
    constexpr int n = 1024;
    testsupport::TempFolder folder;
    testsupport::WavDescription wave;
    wave.channels = 1;
    wave.samples = noise (10 * n, 1, 4);
    for (auto& s : wave.samples)
        s = s == 0 ? 1 : s;   // no zero in the signal
    const std::string path = folder.file ("gone.wav");
    ASSERT_TRUE (testsupport::writeWav (path, wave));

    StreamRig rig (true, n);
    MRegion* region = rig.addWav (path);
    ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));
    MDSVoice& v = *rig.streamingVoice();
    const Rendered before = render (v, 2 * n, &v);   // blocks 0 and 1 hold data
    EXPECT_NE (before.left[(size_t) (n + 10)], 0.0f);

    ASSERT_EQ (std::remove (path.c_str()), 0);
    const Rendered after = render (v, 2 * n, &v);    // block 1 from before, then block 2: no file
    EXPECT_NE (after.left[(size_t) (n / 2)], 0.0f);
    for (int i = n; i < 2 * n; ++i)
        ASSERT_EQ (after.left[(size_t) i], 0.0f) << i;
    EXPECT_EQ (rig.instrument.getStreamUnderrunCount(), 0u);
}

// ---- the streaming thread and the instrument -------------------------------------------

namespace
{
// A sound whose block reads can be held at a gate (a slow or stuck disk).
class GatedSound : public MemorySound
{
public:
    using MemorySound::MemorySound;

    std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t count) override
    {
        if (gated.load())
        {
            inside.store (true);
            while (gated.load())
                plat::sleepMilliseconds (1);
        }
        if (delayMs.load() > 0)
            plat::sleepMilliseconds (delayMs.load());
        return MemorySound::readFramesInt16 (out, count);
    }

    std::atomic<bool> gated { false };
    std::atomic<bool> inside { false };
    std::atomic<int> delayMs { 0 };
};

template <typename Predicate>
bool waitFor (Predicate done, int ms = 5000)
{
    for (int i = 0; i < ms; ++i)
    {
        if (done())
            return true;
        plat::sleepMilliseconds (1);
    }
    return done();
}
} // namespace

TEST (StreamingService, SuspendingWaitsForAServiceUnderWay)
{
    constexpr int n = 1024;
    StreamRig rig (true, n, true, 2, false);   // served by the shared thread
    auto owned = std::make_unique<GatedSound> (toInt16 (noise (8 * n, 1, 1)), 1, 44100);
    GatedSound* sound = owned.get();
    MRegion* region = rig.addSound (std::move (owned));

    sound->gated = true;
    ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));   // asks for both buffers
    ASSERT_TRUE (waitFor ([&] { return sound->inside.load(); }));

    std::atomic<bool> idle { false };
    std::thread loader ([&] {
        rig.instrument.setSuspended (true);
        rig.instrument.waitForStreamingIdle();
        idle = true;
    });
    plat::sleepMilliseconds (50);
    EXPECT_FALSE (idle.load());   // the block read is still going on
    sound->gated = false;
    loader.join();
    EXPECT_TRUE (idle.load());

    // Suspended, the instrument is not served: a new note's requests wait.
    rig.voice()->stop();
    ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));
    plat::sleepMilliseconds (30);
    EXPECT_EQ (rig.streamingVoice()->getReadyBlock (0), -1);
    rig.instrument.setSuspended (false);
    signalStreamingThread();
    EXPECT_TRUE (waitFor ([&] { return rig.streamingVoice()->getReadyBlock (1) == 1; }));
}

// Offline, a voice waits for its refill: a bounce through a slow disk sounds
// exactly like playback with timely refills. In real time it never waits.
TEST (StreamingService, OfflineRenderingWaitsForRefillsRealTimeDoesNot)
{
    constexpr int n = 1024;
    const auto samples = toInt16 (noise (12 * n, 1, 8));
    StreamRig memory (false, n);
    MRegion* rm = memory.addSound (std::make_unique<MemorySound> (samples, 1, 44100));
    ASSERT_TRUE (memory.voice()->start (rm, 60, 127, 0));
    const Rendered reference = render (*memory.voice(), 10 * n, nullptr);

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        StreamRig rig (true, n, true, 2, false);
        auto owned = std::make_unique<GatedSound> (samples, 1, 44100);
        GatedSound* sound = owned.get();
        MRegion* region = rig.addSound (std::move (owned));
        rig.instrument.setRenderingOffline (offline);
        // Offline, every block read takes longer than a buffer plays here; in real time
        // no refill ever arrives while the render runs: the disk is held shut until the
        // render has returned.
        sound->delayMs = offline ? 50 : 0;
        sound->gated = ! offline;
        ASSERT_TRUE (rig.voice()->start (region, 60, 127, 0));
        if (offline)
        {
            const Rendered out = render (*rig.voice(), 10 * n, nullptr);
            EXPECT_EQ (out.left, reference.left);
            EXPECT_EQ (rig.instrument.getStreamUnderrunCount(), 0u);
            continue;
        }

        // A render that waited for a refill would return only once the watchdog opens
        // the disk, however fast the machine is.
        std::atomic<bool> rendered { false }, openedByWatchdog { false };
        std::thread watchdog ([&]
        {
            for (int i = 0; i < 30000 && ! rendered.load(); ++i)
                plat::sleepMilliseconds (1);
            if (! rendered.load())
            {
                openedByWatchdog = true;
                sound->gated = false;
            }
        });
        render (*rig.voice(), 10 * n, nullptr);
        rendered = true;
        watchdog.join();
        sound->gated = false;
        EXPECT_FALSE (openedByWatchdog.load()) << "the real-time render waited for a refill";
        EXPECT_GT (rig.instrument.getStreamUnderrunCount(), 0u);
    }
}

// Several instruments stream while one of them loads again and again, and
// instruments come and go: no service may touch freed voices or regions.
// Run it under ThreadSanitizer too.
TEST (StreamingService, InstrumentsStreamWhileOneReloads)
{
    constexpr int n = 1024;
    constexpr int instrumentCount = 3;
    testsupport::TempFolder folder;
    testsupport::WavDescription wave;
    wave.channels = 2;
    wave.samples = noise (40 * n, 2, 12);
    ASSERT_TRUE (testsupport::writeWav (folder.file ("s.wav"), wave));

    struct Player
    {
        std::unique_ptr<StreamRig> rig;
        std::mutex callbackLock;   // what the processor holds around each audio block
    };
    Player players[instrumentCount];
    for (auto& p : players)
    {
        p.rig = std::make_unique<StreamRig> (true, n, true, 2, false);
        p.rig->addWav (folder.file ("s.wav"));
    }

    std::atomic<bool> quit { false };
    std::thread audio ([&] {
        std::vector<float> l (64), r (64);
        while (! quit.load())
        {
            for (auto& p : players)
            {
                std::lock_guard<std::mutex> lock (p.callbackLock);
                MInstrument& inst = p.rig->instrument;
                if (inst.isSuspended())
                    continue;
                MGroup* group = inst.getGroup (0);
                for (int v = 0; v < inst.getNumVoices(); ++v)
                {
                    MVoice* voice = inst.getVoice (v);
                    if (! voice->isPlaying() && group != nullptr && ! group->regions.empty())
                        voice->start (group->regions.front(), (std::uint8_t) (60 + v), 127, 0);
                    voice->renderBlock (l.data(), r.data(), 64);
                }
            }
            plat::sleepMilliseconds (0);
        }
    });

    std::thread lifecycle ([&] {
        while (! quit.load())
        {
            MInstrument extra;
            plat::sleepMilliseconds (1);
        }
    });

    Player& reloading = players[0];
    for (int load = 0; load < 40; ++load)
    {
        MInstrument& inst = reloading.rig->instrument;
        {
            std::lock_guard<std::mutex> lock (reloading.callbackLock);
            inst.setSuspended (true);
        }
        inst.waitForStreamingIdle();
        inst.clear();
        inst.settings.streamFrames = load % 2 == 0 ? n : 2 * n;
        inst.createVoices();
        inst.activateGroup (inst.addGroup ("Loaded"));
        reloading.rig->addWav (folder.file ("s.wav"));
        {
            std::lock_guard<std::mutex> lock (reloading.callbackLock);
            inst.setSuspended (false);
        }
        plat::sleepMilliseconds (5);
    }

    quit = true;
    audio.join();
    lifecycle.join();
    for (auto& p : players)
        p.rig.reset();
    EXPECT_EQ (getEngineInstanceCount(), 0);
    EXPECT_FALSE (isStreamingThreadRunning());
}

// A host that exits without deleting its plug-in leaves an instrument alive
// while the module's statics go: the process must still end, with the shared
// streaming thread stopped rather than waited for forever.
TEST (StreamingThreadDeathTest, ProcessExitsWithAnInstrumentStillAlive)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            auto* leaked = new MInstrument();
            (void) leaked;
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// ---- memory while the streaming thread is starved -----------------------------------------

namespace
{
// 1,000 streaming regions on every key sharing one short looped record, heads of
// 131,072 frames and 32 voices: a note starts every region (each start steals a
// voice and asks for both of its buffers), and the last 32 keep streaming.
testsupport::KwoInstrument sharedLoopInstrument()
{
    testsupport::KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 1;
    k.settings.storedSample16Bit = 1;
    k.settings.storedStreamFrames = 131072;
    k.settings.storedVoiceCount = 32;
    testsupport::KwoGroup group;
    for (int r = 0; r < 1000; ++r)
    {
        testsupport::KwoRegion region;
        region.samplePath = "loop.wav";
        region.settings = testsupport::makeRegionSettings();
        region.settings.loopMode = loopRepeat;
        if (r == 0)
            region.sound.samples.assign (4096, 0.25f);
        group.regions.push_back (std::move (region));
    }
    group.settings.active = 1;
    k.groups.push_back (std::move (group));
    return k;
}

// A load as the processor runs one: suspended, with the old voices stopped first.
bool loadSuspended (MInstrument& in, const std::string& path)
{
    in.setSuspended (true);
    in.stopAllVoices();
    const bool loaded = in.loadInstrumentFile (path);
    in.setSuspended (false);
    return loaded;
}

void renderBlocks (MInstrument& in, int blocks, std::uint8_t note = 0)
{
    std::vector<float> l (512), r (512);
    float* channels[2] = { l.data(), r.data() };
    for (int b = 0; b < blocks; ++b)
    {
        if (note != 0)
            in.queueMidiEvent (0x90, 0, note, 100, 0);
        in.renderInstrument (channels, 2, 512);
    }
}

// Streaming voices of the instrument that play, and how many of them hold the
// first block of their note in buffer 0.
void streamingVoices (const MInstrument& in, int& playing, int& served)
{
    playing = served = 0;
    for (int v = 0; v < in.getNumVoices(); ++v)
        if (auto* voice = dynamic_cast<MDSVoice*> (in.getVoice (v)); voice != nullptr && voice->isPlaying())
        {
            ++playing;
            served += voice->getReadyBlock (0) == 0 ? 1 : 0;
        }
}

// Waits until every playing streaming voice has been served (false after 30 s).
bool waitUntilServed (const MInstrument& in)
{
    const std::uint64_t began = plat::nowMilliseconds();
    for (;;)
    {
        int playing = 0, served = 0;
        streamingVoices (in, playing, served);
        if (playing > 0 && served == playing)
            return true;
        if (plat::nowMilliseconds() - began > 30000)
            return false;
        plat::sleepMilliseconds (1);
    }
}
} // namespace

TEST (StreamingMemory, ANoteAndAnInstrumentChangeTakeTheSameMemoryWhenTheStreamingThreadIsStarved)
{
    // Sample memory and stream buffers together never hold more than one voice
    // pool and one instrument's samples, whether the streaming thread keeps up or
    // is held while the notes pile up their requests and the next instrument loads.
    testsupport::TempFolder folder;
    ASSERT_TRUE (testsupport::writeKwo (folder.file ("a.kwo"), sharedLoopInstrument()));
    ASSERT_TRUE (testsupport::writeKwo (folder.file ("b.kwo"), sharedLoopInstrument()));

    std::uint64_t peakAboveSteady[2] = {};
    for (const bool starved : { false, true })
    {
        SCOPED_TRACE (starved ? "starved" : "served");
        MInstrument in;
        ASSERT_TRUE (loadSuspended (in, folder.file ("a.kwo")));
        const std::uint64_t poolBytes = 32u * 2u * 131072u * 2u * sizeof (std::int16_t);
        ASSERT_EQ (streamBufferBytesInUse(), poolBytes);
        const std::uint64_t steady = engineMemoryBytesInUse();
        resetEngineMemoryPeak();

        std::unique_ptr<StreamingThreadHold> hold;
        if (starved)
            hold = std::make_unique<StreamingThreadHold>();

        // Notes on ten keys, every region of each one.
        for (std::uint8_t note = 50; note < 60; ++note)
            renderBlocks (in, 1, note);
        int playing = 0, served = 0;
        streamingVoices (in, playing, served);
        ASSERT_EQ (playing, 32);
        if (starved)
            EXPECT_EQ (served, 0);   // every request still waits
        else
            ASSERT_TRUE (waitUntilServed (in));

        // The program change: the next instrument loads while the voices wait.
        ASSERT_TRUE (loadSuspended (in, folder.file ("b.kwo")));
        renderBlocks (in, 4, 60);

        // The thread catches up with whatever is asked now.
        hold.reset();
        ASSERT_TRUE (waitUntilServed (in));
        renderBlocks (in, 4);

        EXPECT_EQ (streamBufferBytesInUse(), poolBytes);
        peakAboveSteady[starved ? 1 : 0] = engineMemoryPeakBytes() - steady;
        // Never a second pool, nor a voice's buffers more.
        EXPECT_LT (peakAboveSteady[starved ? 1 : 0], poolBytes / 32);
    }
    EXPECT_EQ (peakAboveSteady[1], peakAboveSteady[0]);
}

// ---- stream buffers only where a region plays past its head ---------------------------------

namespace
{
// One group of `regions` streaming regions on every key, all naming one embedded
// record of `frames` frames.
testsupport::KwoInstrument sharedRecordStreaming (std::int64_t frames, int channels, int regions, int voices, int streamFrames,
                                                  bool looping, std::uint64_t start = 0, bool sample16 = false)
{
    testsupport::KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 1;
    k.settings.storedSample16Bit = sample16 ? 1 : 0;
    k.settings.storedStreamFrames = streamFrames;
    k.settings.storedVoiceCount = voices;
    testsupport::KwoGroup group;
    group.settings.active = 1;
    for (int r = 0; r < regions; ++r)
    {
        testsupport::KwoRegion region;
        region.samplePath = "shared";
        region.settings = testsupport::makeRegionSettings();
        region.settings.start = start;
        if (looping)
            region.settings.loopMode = loopRepeat;
        if (r == 0)
        {
            region.sound.channels = channels;
            region.sound.samples.resize ((std::size_t) (frames * channels));
            for (std::size_t i = 0; i < region.sound.samples.size(); ++i)
                region.sound.samples[i] = (float) ((int) ((i * 7919u) % 2001u) - 1000) / 1000.0f;
        }
        group.regions.push_back (std::move (region));
    }
    k.groups.push_back (std::move (group));
    return k;
}

int voicesWithStreamBuffers (const MInstrument& in)
{
    int with = 0;
    for (int v = 0; v < in.getNumVoices(); ++v)
        if (auto* voice = dynamic_cast<MDSVoice*> (in.getVoice (v)); voice != nullptr && voice->hasStreamBuffers())
            ++with;
    return with;
}
} // namespace

TEST (StreamingMemory, VoicesHaveStreamBuffersOnlyWhenARegionPlaysPastItsHead)
{
    // Stream data past a head that holds the whole sample is silence: such an
    // instrument's voices need no buffers, however long its stream length.
    struct Case { const char* what; std::int64_t frames; int streamFrames; bool looping; std::uint64_t start; bool buffers; };
    const Case cases[] = {
        { "one frame, 131,072-frame heads", 1, 131072, false, 0, false },
        { "one frame, looped", 1, 131072, true, 0, true },
        { "the sample just fills the head", 4096, 4096, false, 0, false },
        { "one frame more than the head", 4097, 4096, false, 0, true },
        { "a start that leaves the head's length", 8192, 4096, false, 4096, false },
        { "a start that leaves one frame more", 8192, 4096, false, 4095, true },
    };
    testsupport::TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (testsupport::writeKwo (folder.file ("i.kwo"), sharedRecordStreaming (c.frames, 2, 3, 8, c.streamFrames, c.looping, c.start)));
        MInstrument in;
        ASSERT_TRUE (in.loadInstrumentFile (folder.file ("i.kwo"))) << in.getLoadError();
        EXPECT_EQ (in.needsStreamBuffers(), c.buffers);
        EXPECT_EQ (voicesWithStreamBuffers (in), c.buffers ? 8 : 0);
        const std::uint64_t pool = 8u * 2u * (std::uint64_t) c.streamFrames * 2u * sizeof (float);
        EXPECT_EQ (streamBufferBytesInUse(), c.buffers ? pool : 0u);
    }
    EXPECT_EQ (streamBufferBytesInUse(), 0u);
}

TEST (StreamingMemory, LargeVoicePoolsOverLittleSampleDataLoadAndSound)
{
    // Stream buffers are the voice pool's cost, not a share of the sample-memory
    // budget (64 MiB plus eight times the sample data): each of these pools holds
    // more buffer bytes than that budget, one region over every key, mono samples.
    struct Case { const char* what; bool sample16; int voices; int streamFrames; std::int64_t frames; bool looping; };
    const Case cases[] = {
        { "float, 128 voices, 44,100-frame streams, a 2 s sample", false, 128, 44100, 88200, false },
        { "16-bit, 128 voices, 131,072-frame streams, a 1 s looped sample", true, 128, 131072, 44100, true },
        { "float, 128 voices, 131,072-frame streams, a 1 s looped sample", false, 128, 131072, 44100, true },
        { "float, 128 voices, 65,536-frame streams, a 1.6 s sample", false, 128, 65536, 70560, false },
        { "float, 32 voices, 44,100-frame streams, a 2 s sample", false, 32, 44100, 88200, false },
    };
    testsupport::TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (testsupport::writeKwo (folder.file ("i.kwo"),
                                            sharedRecordStreaming (c.frames, 1, 1, c.voices, c.streamFrames, c.looping, 0, c.sample16)));
        MInstrument in;
        ASSERT_TRUE (in.loadInstrumentFile (folder.file ("i.kwo"))) << in.getLoadError();
        EXPECT_STREQ (in.getLoadError(), "");
        EXPECT_EQ (voicesWithStreamBuffers (in), c.voices);
        const std::uint64_t sampleBytes = c.sample16 ? sizeof (std::int16_t) : sizeof (float);
        EXPECT_EQ (streamBufferBytesInUse(), (std::uint64_t) c.voices * 2u * (std::uint64_t) c.streamFrames * 2u * sampleBytes);

        // Held at the root key past its head: what follows comes from the stream
        // buffers. Offline, so that every refill is waited for.
        in.setSampleRate (44100.0f);
        in.setRenderingOffline (true);
        std::vector<float> l (512), r (512);
        float* channels[2] = { l.data(), r.data() };
        const std::int64_t from = c.streamFrames + 1000, to = c.streamFrames + 3000;
        float pastHead = 0.0f;
        in.queueMidiEvent (0x90, 0, 60, 100, 0);
        for (std::int64_t done = 0; done < to; done += 512)
        {
            in.renderInstrument (channels, 2, 512);
            for (std::int64_t i = std::max (from, done); i < std::min (to, done + 512); ++i)
                pastHead = std::max (pastHead, std::abs (l[(std::size_t) (i - done)]));
        }
        EXPECT_GT (pastHead, 0.05f);
    }
    EXPECT_EQ (streamBufferBytesInUse(), 0u);
}

TEST (StreamingMemory, ARegionEndingInItsHeadSoundsAlikeWithAndWithoutStreamBuffers)
{
    // Two regions whose samples end within their heads (one fills its head
    // exactly): voices without stream buffers must sound bit for bit like the
    // same voices given buffers, which are filled with the silence past the
    // sample, at a pitch below unity (every frame read between neighbours)
    // and with every kernel.
    testsupport::TempFolder folder;
    for (const int interpolation : { 0, 1, 2 })
    {
        SCOPED_TRACE (interpolation);
        testsupport::KwoInstrument k = sharedRecordStreaming (4096, 2, 2, 4, 4096, false);
        k.settings.interpolation = interpolation;
        k.groups[0].regions[1].settings.start = 100;
        ASSERT_TRUE (testsupport::writeKwo (folder.file ("i.kwo"), k));

        std::vector<float> heard[2];
        for (const bool withBuffers : { false, true })
        {
            MInstrument in;
            ASSERT_TRUE (in.loadInstrumentFile (folder.file ("i.kwo"))) << in.getLoadError();
            ASSERT_FALSE (in.needsStreamBuffers());
            if (withBuffers)
                ASSERT_TRUE (in.allocateStreamBuffers());
            EXPECT_EQ (voicesWithStreamBuffers (in), withBuffers ? 4 : 0);
            in.setSkippingSilence (false);
            // Offline, so that the voices with buffers wait for every refill.
            in.setRenderingOffline (true);
            std::vector<float> l (512), r (512);
            float* channels[2] = { l.data(), r.data() };
            for (int b = 0; b < 12; ++b)
            {
                if (b == 0)
                    in.queueMidiEvent (0x90, 0, 59, 100, 0);   // a semitone down: every frame read between neighbours
                in.renderInstrument (channels, 2, 512);
                heard[withBuffers ? 1 : 0].insert (heard[withBuffers ? 1 : 0].end(), l.begin(), l.end());
                heard[withBuffers ? 1 : 0].insert (heard[withBuffers ? 1 : 0].end(), r.begin(), r.end());
            }
        }
        ASSERT_EQ (heard[0].size(), heard[1].size());
        float loudest = 0.0f;
        for (const float v : heard[0])
            loudest = std::max (loudest, std::abs (v));
        EXPECT_GT (loudest, 0.01f);
        EXPECT_EQ (std::memcmp (heard[0].data(), heard[1].data(), heard[0].size() * sizeof (float)), 0);
    }
}
