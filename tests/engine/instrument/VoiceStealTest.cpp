// Voice stealing with real voices: a note that waits on a stolen voice starts
// from its first frame, and stacked regions on too few voices leave no voice
// silent while its note is held, whatever the engine clock does.
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MDSVoice.h"
#include "voice/MVoice.h"
#include "MemorySound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using testsupport::MemorySound;

namespace
{
std::vector<std::int16_t> ramp (int frames, int channels, int first)
{
    std::vector<std::int16_t> s ((size_t) (frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[(size_t) (i * channels + c)] = (std::int16_t) (first + 7 * i + 3 * c);
    return s;
}

MRegion* addRegion (MInstrument& in, std::vector<std::int16_t> samples, int channels, int key, int loopStart, int loopEnd)
{
    auto* region = new MRegion (&in, std::make_unique<MemorySound> (std::move (samples), channels, 44100));
    region->settings.rootKey = 60;
    region->settings.keyLow = key < 0 ? 0 : key;
    region->settings.keyHigh = key < 0 ? 127 : key;
    region->settings.velocityHigh = 127;
    region->settings.release = 50.0f;
    if (loopEnd > loopStart)
    {
        region->settings.loopMode = 2;
        region->settings.loopStart = (std::uint64_t) loopStart;
        region->settings.loopEnd = (std::uint64_t) loopEnd;
    }
    region->clampPoints();
    region->updateCoefficients();
    in.getGroup (0)->addRegion (region);
    return region;
}

void setUpVoices (MInstrument& in, bool streaming, int voiceCount, int streamFrames)
{
    auto& s = in.settings;
    s.streaming = streaming ? 1 : 0;
    s.sample16Bit = 1;
    s.streamFrames = streamFrames;
    s.voiceCount = voiceCount;
    s.interpolation = 1;
    in.createVoices();
}
} // namespace

// ---- one voice ------------------------------------------------------------------------------

TEST (VoiceSteal, WaitingNoteStartsAtItsFirstFrameAsOnAnIdleVoice)
{
    // A voice stolen while it sounds releases quickly and then starts the note it
    // kept. From that point on it must sound exactly like the same note started
    // on an idle voice: the same frames from the first one on, and a note that
    // lasts a single output sample must still be heard. The block render must
    // give the same samples as the render one sample at a time.
    struct Case
    {
        const char* name;
        bool streaming;
        int note;       // of the kept note; 60 plays the sample at its own rate
        int frames;     // of the kept note's sample
        int start;      // its region's start
    };
    const Case cases[] = {
        { "in memory, a fifth up, from an offset start", false, 67, 3000, 5 },
        { "in memory, a sample of three frames", false, 60, 3, 0 },
        { "in memory, a sample of one frame below the root", false, 48, 1, 0 },
        { "streaming, a fifth up", true, 67, 3000, 5 },
        { "streaming, a sample of three frames", true, 60, 3, 0 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        MInstrument in;
        setUpVoices (in, c.streaming, 3, 512);
        in.setSuspended (true);   // the test serves the streams itself
        in.waitForStreamingIdle();
        MRegion* first = addRegion (in, ramp (4000, 2, 100), 2, -1, 1000, 3000);
        MRegion* kept = addRegion (in, ramp (c.frames, 2, -5000), 2, -1, 0, 0);
        kept->settings.start = (std::uint64_t) c.start;
        kept->clampPoints();
        MVoice& stolen = *in.getVoice (0);
        MVoice& idle = *in.getVoice (1);
        MVoice& byBlock = *in.getVoice (2);

        auto serve = [&]
        {
            if (! c.streaming)
                return;
            for (int v = 0; v < 3; ++v)
                dynamic_cast<MDSVoice*> (in.getVoice (v))->serviceRequest();
        };

        // Sample by sample: the note plays, is stolen at sample 300, and the kept
        // note starts when the fast release ends.
        const int n = 800, stealAt = 300;
        std::vector<float> sl ((size_t) n, 0.0f), sr = sl;
        std::vector<char> sounds ((size_t) n, 0);
        int restartedAt = -1;
        ASSERT_TRUE (stolen.start (first, 60, 100, 0));
        for (int i = 0; i < n; ++i)
        {
            if (i == stealAt)
            {
                stolen.steal();
                EXPECT_FALSE (stolen.start (kept, (std::uint8_t) c.note, 90, 0));
            }
            if (i % 64 == 0)
                serve();
            const bool waiting = stolen.isPending();
            sounds[(size_t) i] = stolen.render (sl[(size_t) i], sr[(size_t) i]) ? 1 : 0;
            if (waiting && ! stolen.isPending() && restartedAt < 0)
                restartedAt = i;
        }
        ASSERT_GT (restartedAt, stealAt);
        EXPECT_LT (restartedAt, stealAt + 60);   // the fast release takes about 44 samples

        // The same note on an idle voice, started just after the sample in which
        // the release ended, with the same samples served.
        const int from = restartedAt + 1;
        ASSERT_TRUE (idle.start (kept, (std::uint8_t) c.note, 90, 0));
        int heard = 0;
        for (int i = from; i < n; ++i)
        {
            if (i % 64 == 0)
                serve();
            float l = 0.0f, r = 0.0f;
            const bool sounding = idle.render (l, r);
            ASSERT_EQ (sounding, sounds[(size_t) i] != 0) << "sample " << i;
            if (! sounding)
                break;
            ASSERT_EQ (l, sl[(size_t) i]) << "sample " << i;
            ASSERT_EQ (r, sr[(size_t) i]) << "sample " << i;
            heard += l != 0.0f ? 1 : 0;
        }
        EXPECT_GT (heard, 0);

        // In blocks of uneven length, the steal at a block's start as the
        // instrument's dispatch does it.
        const int lengths[] = { 64, 17, 1, 100, 3, 128 };
        std::vector<float> bl ((size_t) n, 0.0f), br = bl;
        ASSERT_TRUE (byBlock.start (first, 60, 100, 0));
        int playedTo = n;
        for (int at = 0, k = 0; at < n && playedTo == n; ++k)
        {
            int until = std::min (n, at + lengths[k % 6]);
            if (at < stealAt && until > stealAt)
                until = stealAt;
            if (at == stealAt)
            {
                byBlock.steal();
                byBlock.start (kept, (std::uint8_t) c.note, 90, 0);
            }
            serve();
            const int got = byBlock.renderBlock (bl.data() + at, br.data() + at, until - at);
            if (got < until - at)
                playedTo = at + got;
            at = until;
        }
        int soundingUntil = n;
        for (int i = 0; i < n; ++i)
            if (sounds[(size_t) i] == 0)
            {
                soundingUntil = i;
                break;
            }
        EXPECT_EQ (playedTo, soundingUntil);
        EXPECT_EQ (0, std::memcmp (bl.data(), sl.data(), sizeof (float) * (size_t) soundingUntil));
        EXPECT_EQ (0, std::memcmp (br.data(), sr.data(), sizeof (float) * (size_t) soundingUntil));
        EXPECT_EQ (in.getStreamUnderrunCount(), 0u);
    }
}

// ---- stacked regions on too few voices ------------------------------------------------------

namespace
{
// The engine clock of the scenarios: constant, or one millisecond further every
// `tickEvery` readings, so that the steal order sees ties and strict orders alike.
struct ScriptedClock
{
    static inline int tickEvery = 0;
    static inline long readings = 0;
    static double now() noexcept
    {
        const long k = readings++;
        return 5000.0 + (tickEvery > 0 ? (double) (k / tickEvery) : 0.0);
    }
};

// What a voice played between two starts: the note it answers to, the key of
// the region it sounds, whether any output sample was heard, and how it ended.
struct Life
{
    int slot = 0;
    int note = -1;
    int regionKey = -1;
    bool heard = false;
    bool stolen = false;
    bool ended = false;
};

struct LifeLog
{
    std::vector<Life> lives;
    std::vector<int> current;   // per slot: index into lives, -1 when none is open

    Life* open (int slot) { return current[(size_t) slot] < 0 ? nullptr : &lives[(size_t) current[(size_t) slot]]; }
};

// A real voice (in memory or streaming) that reports its starts, steals and stops
// to the log and otherwise behaves exactly as its base.
template <typename Base>
class LoggedVoice : public Base
{
public:
    LoggedVoice (MInstrument& owner, int slotNumber, LifeLog& lifeLog) : Base (owner), slot (slotNumber), log (lifeLog) {}

    bool start (MRegion* region, std::uint8_t n, std::uint8_t velocity, std::uint8_t tag) override
    {
        const bool fresh = ! this->isPlaying() && ! this->isPending();
        const bool started = Base::start (region, n, velocity, tag);
        if (started && fresh)
        {
            Life life;
            life.slot = slot;
            life.note = n;
            life.regionKey = region->settings.keyLow;
            log.current[(size_t) slot] = (int) log.lives.size();
            log.lives.push_back (life);
        }
        else if (started)
        {
            if (Life* life = log.open (slot))
                life->note = n;   // a start on a sounding voice keeps its sound
        }
        return started;
    }

    void steal() override
    {
        if (! this->isPending())
            close (true);
        Base::steal();
    }

    void stop() override
    {
        if (! this->isPending())
            close (false);
        Base::stop();
    }

private:
    void close (bool byTheft)
    {
        if (Life* life = log.open (slot))
        {
            life->stolen = byTheft;
            life->ended = true;
            log.current[(size_t) slot] = -1;
        }
    }

    int slot;
    LifeLog& log;
};

struct Scenario
{
    const char* name;
    bool streaming;
    int voices;
    int regionsPerKey;
    int notes;
    int spacing;        // samples between note-ons (0: all at one offset)
    bool looped;        // looped samples sound while held; else a short sample
    int frames = 4000;
};

std::string describe (const Scenario& s, int tickEvery)
{
    return std::string (s.name) + ", clock " + (tickEvery == 0 ? std::string ("constant") : "ticks every " + std::to_string (tickEvery));
}

// Plays the scenario, checks it, and returns what every voice played.
std::vector<Life> play (const Scenario& s, int tickEvery)
{
    SCOPED_TRACE (describe (s, tickEvery));
    ScriptedClock::tickEvery = tickEvery;
    ScriptedClock::readings = 0;

    LifeLog log;
    log.current.assign ((size_t) s.voices, -1);
    {
        MInstrument in;
        in.clockSource = ScriptedClock::now;
        setUpVoices (in, s.streaming, s.voices, 512);
        in.voices.clear();
        in.voiceArray.clear();
        for (int slot = 0; slot < s.voices; ++slot)
        {
            if (s.streaming)
            {
                auto voice = std::make_unique<LoggedVoice<MDSVoice>> (in, slot, log);
                EXPECT_TRUE (voice->allocateStreamBuffers (512, true));
                in.voices.push_back (std::move (voice));
            }
            else
            {
                in.voices.push_back (std::make_unique<LoggedVoice<MVoice>> (in, slot, log));
            }
            in.voiceArray.push_back (in.voices.back().get());
        }
        // The test serves the streams itself, every 64 samples, well ahead of
        // need: the streaming thread's timing cannot silence a note.
        in.setSuspended (true);
        in.waitForStreamingIdle();

        const int firstKey = 48;
        for (int k = 0; k < s.notes; ++k)
            for (int r = 0; r < s.regionsPerKey; ++r)
                addRegion (in, ramp (s.frames, 2, 1000 + 40 * r), 2, firstKey + k, s.looped ? 500 : 0, s.looped ? s.frames - 100 : 0);

        // Hold every note for a while, then let them all go.
        const int heldSamples = 6000, totalSamples = 12000;
        const int lastNote = firstKey + s.notes - 1;
        std::vector<int> heardAtEnd ((size_t) s.voices, 0);
        for (int k = 0; k < s.notes; ++k)
            in.queueMidiEvent (0x90, 0, (std::uint8_t) (firstKey + k), 100, k * s.spacing);

        for (int i = 0; i < totalSamples; ++i)
        {
            const int block = 1024, inBlock = i % block;
            if (i == heldSamples)
            {
                // Before any note-off: no note is left without sound while held.
                for (int slot = 0; slot < s.voices; ++slot)
                {
                    MVoice& v = *in.getVoice (slot);
                    if (s.looped)
                    {
                        EXPECT_TRUE (v.isPlaying() && ! v.isPending()) << "slot " << slot;
                        EXPECT_GT (heardAtEnd[(size_t) slot], 0) << "slot " << slot << " silent while held";
                    }
                }
                for (int k = 0; k < s.notes; ++k)
                    in.queueMidiEvent (0x80, 0, (std::uint8_t) (firstKey + k), 0, 0);
            }
            in.dispatchMidiEvents (inBlock, inBlock == block - 1);
            if (s.streaming && i % 64 == 0)
                for (int slot = 0; slot < s.voices; ++slot)
                    dynamic_cast<MDSVoice*> (in.getVoice (slot))->serviceRequest();
            for (int slot = 0; slot < s.voices; ++slot)
            {
                float l = 0.0f, r = 0.0f;
                const bool sounding = in.getVoice (slot)->render (l, r);
                const bool heard = sounding && (l != 0.0f || r != 0.0f);
                if (heard)
                    if (Life* life = log.open (slot))
                        life->heard = true;
                if (i >= heldSamples - 256 && i < heldSamples)
                    heardAtEnd[(size_t) slot] += heard ? 1 : 0;
            }
        }

        // Every note was let go: no voice plays on.
        for (int slot = 0; slot < s.voices; ++slot)
            EXPECT_FALSE (in.getVoice (slot)->isPlaying()) << "slot " << slot << " still plays after every note-off";

        // No life that ended on its own was silent: a note that a steal did not
        // take away sounded.
        for (const Life& life : log.lives)
            if (life.ended && ! life.stolen)
                EXPECT_TRUE (life.heard) << "slot " << life.slot << " note " << life.note << " key " << life.regionKey
                                         << " ended without a sound";

        // The most recent notes sound, each with a region of its own: as many
        // notes as the voices hold all their regions, and at least the last one.
        const int recent = std::max (1, s.voices / s.regionsPerKey);
        for (int note = lastNote - recent + 1; note <= lastNote; ++note)
        {
            bool heard = false;
            for (const Life& life : log.lives)
                heard = heard || (life.heard && life.note == note && life.regionKey == note);
            EXPECT_TRUE (heard) << "note " << note << " was never heard";
        }
        if (s.streaming)
            EXPECT_EQ (in.getStreamUnderrunCount(), 0u);
    }
    return log.lives;
}
} // namespace

TEST (VoiceSteal, StackedRegionsOnTooFewVoicesLeaveNoHeldNoteSilent)
{
    const Scenario scenarios[] = {
        { "8 per key, 4 voices, 9 notes at one offset, in memory", false, 4, 8, 9, 0, true },
        { "8 per key, 4 voices, 9 notes at one offset, streaming", true, 4, 8, 9, 0, true },
        { "8 per key, 4 voices, notes 7 samples apart (inside the fast release), in memory", false, 4, 8, 9, 7, true },
        { "8 per key, 4 voices, notes 7 samples apart, streaming", true, 4, 8, 9, 7, true },
        { "8 per key, 4 voices, notes 100 samples apart (after the fast release)", false, 4, 8, 9, 100, true },
        { "3 per key, 1 voice, 5 notes at one offset", false, 1, 3, 5, 0, true },
        { "3 per key, 6 voices, 5 notes 20 samples apart, streaming", true, 6, 3, 5, 20, true },
        { "short samples, 8 per key, 4 voices, 9 notes at one offset", false, 4, 8, 9, 0, false, 2 },
        { "short samples, 8 per key, 4 voices, 9 notes at one offset, streaming", true, 4, 8, 9, 0, false, 2 },
        { "short samples, 2 per key, 3 voices, 9 notes 1 sample apart", false, 3, 2, 9, 1, false, 3 },
    };
    for (const Scenario& s : scenarios)
    {
        // Which voice plays what does not depend on how the clock ticks.
        const std::vector<Life> reference = play (s, 0);
        for (int tickEvery : { 1, 3, 7 })
        {
            const std::vector<Life> lives = play (s, tickEvery);
            ASSERT_EQ (lives.size(), reference.size()) << describe (s, tickEvery);
            for (size_t k = 0; k < lives.size(); ++k)
            {
                const Life& a = lives[k];
                const Life& b = reference[k];
                EXPECT_TRUE (a.slot == b.slot && a.note == b.note && a.regionKey == b.regionKey && a.heard == b.heard
                             && a.stolen == b.stolen)
                    << describe (s, tickEvery) << ": life " << k << " differs from the constant clock's";
            }
        }
    }
}
