#include "MidiHarness.h"

#include <gtest/gtest.h>

using namespace midiharness;

TEST (NoteStart, PickModes)
{
    // Round Robin: the count is shared by every cell of the group.
    {
        Harness h (16);
        MGroup* g = h.instrument.getGroup (0);
        g->settings.pickMode = 1;
        MRegion* r[3] = { h.addRegion (g, 0, 127), h.addRegion (g, 0, 127), h.addRegion (g, 0, 127) };
        const int notes[] = { 60, 61, 40, 90, 60 };
        const int expected[] = { 1, 2, 0, 1, 2 };
        for (int i = 0; i < 5; ++i)
        {
            h.noteOn (notes[i], 100);
            h.dispatchBlock();
            ASSERT_EQ (h.starts.size(), (size_t) i + 1);
            EXPECT_EQ (h.starts.back().region, r[expected[i]]) << i;
        }
    }
    // Random Robin never repeats the last pick in a cell of several regions, and a
    // single region plays every time.
    {
        Harness h (4);
        MGroup* g = h.instrument.getGroup (0);
        g->settings.pickMode = 2;
        h.addRegion (g, 60, 60);
        h.addRegion (g, 60, 60);
        h.addRegion (g, 60, 60);
        MRegion* single = h.addRegion (g, 70, 70);
        int last = -1;
        for (int i = 0; i < 200; ++i)
        {
            MRegion* picked = g->pickRegion (60, 100);
            ASSERT_NE (picked, nullptr);
            EXPECT_NE (g->lastPick, last);
            last = g->lastPick;
        }
        for (int i = 0; i < 5; ++i)
        {
            g->lastPick = i % 2;
            EXPECT_EQ (g->pickRegion (70, 100), single);
        }
    }
    // Total Random draws from the instrument's seeded source: same seed, same picks.
    {
        Harness a (4), b (4);
        std::vector<int> picksA, picksB;
        for (Harness* h : { &a, &b })
        {
            MGroup* g = h->instrument.getGroup (0);
            g->settings.pickMode = 3;
            for (int i = 0; i < 4; ++i)
                h->addRegion (g, 0, 127);
            h->instrument.random.setSeed (77);
            for (int i = 0; i < 50; ++i)
            {
                g->pickRegion (64, 64);
                (h == &a ? picksA : picksB).push_back (g->lastPick);
            }
        }
        EXPECT_EQ (picksA, picksB);
        bool varied = false;
        for (int p : picksA)
            varied = varied || p != picksA[0];
        EXPECT_TRUE (varied);
    }
    // Stack starts every region of the cell, in order, each on its own voice.
    {
        Harness h (8);
        MGroup* g = h.instrument.getGroup (0);
        MRegion* r0 = h.addRegion (g, 50, 70);
        MRegion* r1 = h.addRegion (g, 60, 60);
        MRegion* r2 = h.addRegion (g, 0, 127);
        h.noteOn (60, 100);
        h.dispatchBlock();
        ASSERT_EQ (h.starts.size(), 3u);
        EXPECT_EQ (h.starts[0].region, r0);
        EXPECT_EQ (h.starts[1].region, r1);
        EXPECT_EQ (h.starts[2].region, r2);
        EXPECT_EQ (h.starts[2].slot, 2);
        EXPECT_EQ (g->stackCursor, 0);
        EXPECT_EQ (h.instrument.getLastNote(), 60);
    }
}

TEST (NoteStart, GroupLimitsAndEmptyCells)
{
    Harness h;
    MGroup* g = h.instrument.getGroup (0);
    h.addRegion (g, 0, 127, 1, 127);
    g->settings.keyLow = 40;
    g->settings.keyHigh = 80;
    g->settings.velocityLow = 10;
    h.noteOn (30, 100);    // below the group's keys
    h.noteOn (60, 5);      // below the group's velocities
    h.dispatchBlock();
    EXPECT_TRUE (h.starts.empty());
    g->settings.velocityLow = 0;
    h.noteOn (60, 1);
    h.dispatchBlock();
    EXPECT_EQ (h.starts.size(), 1u);
}

TEST (NoteStart, FixedVelocityAndVelocityModulation)
{
    Harness h;
    MInstrument& in = h.instrument;
    MGroup* g = in.getGroup (0);
    MRegion* soft = h.addRegion (g, 0, 127, 0, 50);
    h.addRegion (g, 0, 127, 51, 127);
    g->settings.pickMode = 1;
    in.settings.fixedVelocity = 100;
    in.settings.modulationSource = 3;
    in.settings.velocityCurve = 2;
    h.noteOn (60, 20);
    h.dispatchBlock();
    ASSERT_EQ (h.starts.size(), 1u);
    EXPECT_EQ (h.starts[0].region, soft);       // looked up at the played velocity
    EXPECT_EQ (h.starts[0].velocity, 100);      // sounds at the fixed one
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, velocityCurveValue (2, 20));

    // Depth follows the velocity even when no region is found.
    g->settings.keyHigh = 10;
    h.noteOn (60, 127);
    h.dispatchBlock();
    EXPECT_EQ (h.starts.size(), 1u);
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, velocityCurveValue (2, 127));

    in.settings.fixedVelocity = 128;            // outside 1..127: the played velocity
    g->settings.keyHigh = 127;
    h.noteOn (61, 90);
    h.dispatchBlock();
    EXPECT_EQ (h.starts.back().velocity, 90);
}

TEST (NoteStart, ChokeGroups)
{
    Harness h;
    MGroup* g = h.instrument.getGroup (0);
    h.addRegion (g, 60, 60, 0, 127, 2, 1);
    h.addRegion (g, 61, 61, 0, 127, 2, 1);
    h.addRegion (g, 62, 62, 0, 127, 2, 0);
    h.noteOn (62, 100);
    h.noteOn (60, 100);
    h.dispatchBlock();
    EXPECT_FALSE (h.voice (1).isReleasing());
    h.noteOn (61, 100);
    h.dispatchBlock();
    EXPECT_TRUE (h.voice (1).isReleasing());    // the other region of choke group 1
    EXPECT_FALSE (h.voice (0).isReleasing());   // choke group 0 never chokes
    h.noteOn (61, 100);
    h.dispatchBlock();
    EXPECT_TRUE (h.voice (2).isReleasing());    // the same region cuts its own earlier voice
}

TEST (NoteStart, StealsTheOldestVoice)
{
    Harness h (4);
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    const double times[] = { 50.0, 20.0, 20.0, 30.0 };
    for (int i = 0; i < 4; ++i)
    {
        clockValue() = times[i];
        h.noteOn (60 + i, 100);
        h.dispatchBlock();
    }
    clockValue() = 100.0;
    h.noteOn (70, 100);
    h.dispatchBlock();
    // Slots 1 and 2 share the earliest time: the lower slot is stolen; its new note waits.
    EXPECT_EQ (h.voice (1).stealCalls, 1);
    EXPECT_EQ (h.voice (2).stealCalls, 0);
    EXPECT_TRUE (h.voice (1).isPending());
    EXPECT_TRUE (h.voice (1).isPendingNote (70, 0));
    EXPECT_DOUBLE_EQ (h.voice (1).getStartTime(), 100.0);
    EXPECT_EQ (h.starts.size(), 4u);

    // A note-off for the waiting note cancels it.
    h.noteOff (70);
    h.dispatchBlock();
    EXPECT_FALSE (h.voice (1).isPending());
}

TEST (NoteStart, AmongEqualStartTimesTheVoiceAllocatedFirstIsStolen)
{
    // All in one millisecond: every steal takes the voice allocated longest ago,
    // never the one just stolen, so the newest notes keep their voices.
    Harness h (3);
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    clockValue() = 10.0;
    for (int note : { 60, 61, 62, 63, 64, 65, 66 })
        h.noteOn (note, 100);
    h.dispatchBlock();
    // Notes 63 to 66 take slots 0, 1, 2 and 0 again; the second steal of slot 0
    // replaces its waiting note 63 with 66.
    EXPECT_EQ (h.voice (0).stealCalls, 2);
    EXPECT_EQ (h.voice (1).stealCalls, 1);
    EXPECT_EQ (h.voice (2).stealCalls, 1);
    EXPECT_TRUE (h.voice (0).isPendingNote (66, 0));
    EXPECT_TRUE (h.voice (1).isPendingNote (64, 0));
    EXPECT_TRUE (h.voice (2).isPendingNote (65, 0));
}

TEST (NoteStart, MonoAndLegato)
{
    {
        Harness h (4);
        h.instrument.settings.voiceMode = 1;
        h.addRegion (h.instrument.getGroup (0), 0, 127);
        h.noteOn (60, 100);
        h.dispatchBlock();
        h.noteOn (62, 100);
        h.dispatchBlock();
        EXPECT_TRUE (h.voice (0).isReleasing());
        EXPECT_EQ (h.voice (0).fastReleaseCalls, 1);
        EXPECT_EQ (h.starts.back().slot, 1);
        EXPECT_EQ (h.instrument.getLastNote(), 62);
    }
    {
        Harness h (4);
        h.instrument.settings.voiceMode = 2;
        h.addRegion (h.instrument.getGroup (0), 0, 127);
        h.noteOn (60, 100);
        h.dispatchBlock();
        h.noteOn (64, 100);
        h.dispatchBlock();
        ASSERT_EQ (h.starts.size(), 2u);
        EXPECT_EQ (h.starts[1].slot, 0);          // the sounding voice takes the new note
        EXPECT_TRUE (h.starts[1].wasPlaying);
        EXPECT_EQ (h.playingCount(), 1);
        EXPECT_EQ (h.voice (0).getNote(), 64);

        // A releasing voice is stolen: the new note waits for the release.
        h.noteOff (64);
        h.dispatchBlock();
        ASSERT_TRUE (h.voice (0).isReleasing());
        h.noteOn (67, 100);
        h.dispatchBlock();
        EXPECT_EQ (h.voice (0).stealCalls, 1);
        EXPECT_TRUE (h.voice (0).isPendingNote (67, 0));
    }
}

TEST (NoteStart, NoteOffMatching)
{
    Harness h (8);
    MInstrument& in = h.instrument;
    MGroup* channelGroup = in.getGroup (0);
    channelGroup->settings.rule = 1;
    channelGroup->settings.channel = 2;          // tag 3
    h.addRegion (channelGroup, 60, 60);
    MGroup* anyGroup = in.addGroup ("any");
    in.activateGroup (anyGroup);
    h.addRegion (anyGroup, 61, 61);
    h.addRegion (anyGroup, 62, 62, 0, 127, 1);   // one-shot

    h.noteOn (60, 100, 2);
    h.noteOn (61, 100, 2);
    h.noteOn (62, 100, 2);
    h.dispatchBlock();
    ASSERT_EQ (h.starts.size(), 3u);
    EXPECT_EQ (h.starts[0].tag, 3);
    EXPECT_EQ (h.starts[1].tag, 0);

    h.noteOff (60, 5);
    h.noteOff (62, 5);
    h.dispatchBlock();
    EXPECT_FALSE (h.voice (0).isReleasing());   // tag 3, note-off on channel 5
    EXPECT_FALSE (h.voice (2).isReleasing());   // one-shot plays on
    h.noteOff (61, 9);
    h.noteOff (60, 2);
    h.dispatchBlock();
    EXPECT_TRUE (h.voice (1).isReleasing());    // tag 0: any channel
    EXPECT_TRUE (h.voice (0).isReleasing());
}

TEST (NoteStart, ReleaseAllAndStopAll)
{
    Harness h (4);
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    h.noteOn (60, 100);
    h.noteOn (61, 100);
    h.dispatchBlock();
    h.instrument.setSuspended (true);
    h.instrument.releaseVoices (false, true);
    EXPECT_FALSE (h.voice (0).isReleasing());   // nothing while suspended
    h.instrument.setSuspended (false);
    h.instrument.releaseVoices (false, false);
    EXPECT_TRUE (h.voice (0).isReleasing());
    EXPECT_EQ (h.voice (0).fastReleaseCalls, 0);
    h.instrument.stopAllVoices();
    EXPECT_EQ (h.playingCount(), 0);
}
