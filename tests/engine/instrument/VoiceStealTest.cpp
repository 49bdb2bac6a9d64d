// Voice stealing with real voices: a note that waits on a stolen voice starts
// from its first frame.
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
