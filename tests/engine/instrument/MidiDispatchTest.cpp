/*
 * Drives MInstrument's event queue and dispatch through the Harness. Events enter pendingEvents
 * from queueMidiEvent or queueMidiBytes, on any thread; dispatchMidiEvents is then called once per
 * sample with a flag that marks the block's last sample. Each call moves pending events into
 * processingEvents and applies those whose sample has come, keeping queue order. Events queued
 * without an offset are placed from clockValue() relative to the block start. Applying an event
 * runs the group rules, the controller table, the sustain and release-trigger logic, pitch bend
 * and requests queued from other threads, and the delegate counts the resulting notifications.
 */
#include "MidiHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace midiharness;

namespace
{
// Steps dispatch through a block and reports the sample at which controller
// `number` first holds `value` (-1: never).
int sampleWhenControllerIs (MInstrument& instrument, int number, int value, int blockSize)
{
    // Only the final call passes true, which is where held-back events (late, out of range or
    // waiting behind another) are released.
    for (int i = 0; i < blockSize; ++i)
    {
        instrument.dispatchMidiEvents (i, i == blockSize - 1);
        if (instrument.controllerValues[number] == value)
            return i;
    }
    return -1;
}
} // namespace

TEST (MidiQueue, EventsAreDispatchedAtTheirSampleInQueueOrder)
{
    // Dispatch keeps queue order: with offsets 100 then 10 the second waits for the first and both
    // land at 100. Offset 900 in a 256-sample block and offset -5 in a 64-sample block both fall
    // to the last sample, taking the event queued behind them along. In a one-sample block, sample
    // 0 is already the last.
    struct Case { const char* what; int firstOffset, secondOffset, blockSize, expectFirst, expectSecond; };
    const Case cases[] = {
        { "in order",                       10, 20,  64,  10,  20 },
        { "earlier held back by later",    100, 10, 512, 100, 100 },
        { "beyond the block: last sample",  900,  5, 256, 255, 255 },
        { "negative: last sample",           -5,  5,  64,  63,  63 },
        { "one-sample block",                 3,  0,   1,   0,   0 },
    };
    for (const auto& c : cases)
    {
        Harness h;
        h.instrument.queueMidiEvent (0xB0, 0, 20, 1, c.firstOffset);
        h.instrument.queueMidiEvent (0xB0, 0, 21, 1, c.secondOffset);
        int first = -1, second = -1;
        for (int i = 0; i < c.blockSize; ++i)
        {
            h.instrument.dispatchMidiEvents (i, i == c.blockSize - 1);
            if (first < 0 && h.instrument.controllerValues[20] == 1) first = i;
            if (second < 0 && h.instrument.controllerValues[21] == 1) second = i;
        }
        EXPECT_EQ (first, c.expectFirst) << c.what;
        EXPECT_EQ (second, c.expectSecond) << c.what;
        // The last-sample call leaves nothing behind for the next block.
        EXPECT_TRUE (h.instrument.processingEvents.empty()) << c.what;
    }
}

TEST (MidiQueue, EventWithoutOffsetKeepsItsDistanceFromTheBlockStart)
{
    Harness h;
    // At 48 kHz, 5 ms after the block started at 1000 ms is 5 * 48 = 240 samples.
    h.instrument.setSampleRate (48000.0f);
    clockValue() = 1000.0;
    h.dispatchBlock (16);               // the block starts at 1000 ms
    clockValue() = 1005.0;
    h.instrument.queueMidiEvent (0xB0, 0, 30, 9);
    EXPECT_EQ (sampleWhenControllerIs (h.instrument, 30, 9, 512), 240);

    // The same 240-sample distance does not fit in a 200-sample block, so the event waits for
    // sample 199.
    clockValue() = 2000.0;
    h.dispatchBlock (16);
    clockValue() = 2005.0;
    h.instrument.queueMidiEvent (0xB0, 0, 31, 9);
    EXPECT_EQ (sampleWhenControllerIs (h.instrument, 31, 9, 200), 199);   // short block: last sample
}

// A stamp 1e12 ms late would overflow an int sample offset unless it is clamped first; clamped, it
// waits for the last sample. The stamp before the block start gives a negative offset and ends
// there too.
TEST (MidiQueue, TimeStampIsClampedBeforeConversion)
{
    Harness h;
    h.instrument.setSampleRate (192000.0f);
    clockValue() = 0.0;
    h.dispatchBlock (4);
    clockValue() = 1.0e12;              // absurdly late: offset saturates, waits for the last sample
    h.instrument.queueMidiEvent (0xB0, 0, 40, 1);
    clockValue() = -1.0e12;             // before the block start: negative, last sample too
    h.instrument.queueMidiEvent (0xB0, 0, 41, 1);
    EXPECT_EQ (sampleWhenControllerIs (h.instrument, 41, 1, 32), 31);
    // Controller 40 was queued ahead of 41, so it has been applied by the time 41 is.
    EXPECT_EQ (h.instrument.controllerValues[40], 1);
}

// Each event carries one data byte above 127: note 200, velocity 255, controller number 150, value
// 128 for controller 7, and raw bytes with 0xFF. Every one of them is discarded whole, so no voice
// plays, volume stays at 0 dB and every controller stays 0.
TEST (MidiQueue, DataBytesAbove127AreDropped)
{
    Harness h;
    MGroup* group = h.instrument.getGroup (0);
    h.addRegion (group, 0, 127);
    h.instrument.queueMidiEvent (0x90, 0, 200, 100, 0);    // note 200
    h.instrument.queueMidiEvent (0x90, 0, 60, 255, 0);     // velocity 255
    h.instrument.queueMidiEvent (0xB0, 0, 150, 1, 0);      // editor controller 150
    h.instrument.queueMidiEvent (0xB0, 0, 7, 128, 0);
    const std::uint8_t raw[3] = { 0x90, 0xFF, 0x40 };
    h.instrument.queueMidiBytes (raw, 0);
    h.dispatchBlock();
    EXPECT_EQ (h.playingCount(), 0);
    EXPECT_FLOAT_EQ (h.instrument.settings.volume, 0.0f);
    // The dropped-event count covers only a full queue, not malformed bytes.
    EXPECT_EQ (h.instrument.getDroppedEventCount(), 0u);    // not a full queue
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (h.instrument.controllerValues[i], 0);
}

TEST (MidiQueue, FullQueueDropsAndCountsAlsoWhileSuspended)
{
    Harness h;
    h.instrument.setSuspended (true);
    const int extra = 25;
    // Capacity plus 25 events: the first capacity events are kept and exactly 25 are counted as
    // dropped, even while suspended.
    for (int i = 0; i < (int) engine::midiQueueCapacity + extra; ++i)
        h.instrument.queueMidiEvent (0xB0, 0, 20, (std::uint8_t) (i & 127), 0);
    EXPECT_EQ (h.instrument.getDroppedEventCount(), (std::uint32_t) extra);
    EXPECT_EQ (h.instrument.pendingEvents.size(), engine::midiQueueCapacity);

    // Silent while suspended; afterwards the first block takes every kept event.
    auto out = h.render (32);
    EXPECT_EQ (h.instrument.pendingEvents.size(), engine::midiQueueCapacity);
    h.instrument.setSuspended (false);
    h.render (32);
    EXPECT_TRUE (h.instrument.pendingEvents.empty());
    // The last kept event is i = capacity - 1, whose value is (capacity - 1) & 127.
    EXPECT_EQ (h.instrument.controllerValues[20], (engine::midiQueueCapacity - 1) & 127);
}

TEST (MidiQueue, ManyProducersLoseNothingBelowCapacity)
{
    Harness h;
    // 4 producers times 500 events is 2000; each stamps its index into the channel nibble and
    // counts up in data1.
    constexpr int producers = 4, perProducer = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&h, p] {
            for (int i = 0; i < perProducer; ++i)
                h.instrument.queueMidiEvent (0xC0, (std::uint8_t) p, (std::uint8_t) (i & 127), 0, 10);
        });
    for (auto& t : threads)
        t.join();
    // At sample 0 with offset 10 and not the last sample, events are only moved to
    // processingEvents, not applied, so all 2000 can be counted there.
    h.instrument.dispatchMidiEvents (0, false);
    EXPECT_EQ (h.instrument.processingEvents.size(), (size_t) producers * perProducer);
    // Each producer's events keep their order.
    int next[producers] = {};
    // Within each producer, data1 must run 0, 1, 2... modulo 128, so interleaving between threads
    // is allowed but reordering within one is not.
    for (const auto& e : h.instrument.processingEvents)
    {
        const int p = e.statusByte & 0x0F;
        EXPECT_EQ (e.data1, next[p] & 127);
        ++next[p];
    }
}

TEST (MidiDispatch, GroupActivationRules)
{
    // Groups: 0 Always, 1 Channel 3, 2 Note 36, 3 Note 36, 4 Controller 1 in 64..127,
    // 5 Program 2, 6 Manual, 7 Always but disabled.
    Harness h;
    MInstrument& in = h.instrument;
    in.clear();
    auto* always = in.addGroup ("always");
    auto* channel = in.addGroup ("channel");   channel->settings.rule = 1; channel->settings.channel = 3;
    auto* key1 = in.addGroup ("key1");         key1->settings.rule = 2; key1->settings.keyswitchNote = 36;
    auto* key2 = in.addGroup ("key2");         key2->settings.rule = 2; key2->settings.keyswitchNote = 36;
    auto* ctrl = in.addGroup ("ctrl");         ctrl->settings.rule = 3; ctrl->settings.controller = 1;
                                               ctrl->settings.controllerLow = 64; ctrl->settings.controllerHigh = 127;
    auto* prog = in.addGroup ("prog");         prog->settings.rule = 4; prog->settings.program = 2;
    auto* manual = in.addGroup ("manual");     manual->settings.rule = 5;
    auto* disabled = in.addGroup ("disabled"); disabled->settings.disabled = 1;
    in.activateGroup (manual);
    in.activateGroup (disabled);

    // A 4-sample block after each event applies it and its rules at once.
    auto send = [&] (std::uint8_t status, std::uint8_t ch, std::uint8_t d1, std::uint8_t d2) {
        in.queueMidiEvent (status, ch, d1, d2, 0);
        h.dispatchBlock (4);
    };

    // Channel pressure serves as a neutral event that only runs the rules.
    send (0xD0, 0, 5, 0);    // channel pressure on channel 0: rules apply, nothing else
    EXPECT_TRUE (in.isGroupActive (always));
    EXPECT_FALSE (in.isGroupActive (channel));
    EXPECT_FALSE (in.isGroupActive (disabled));
    EXPECT_TRUE (in.isGroupActive (manual));
    EXPECT_FALSE (in.isGroupActive (ctrl));
    EXPECT_FALSE (in.isGroupActive (prog));

    send (0xD0, 3, 5, 0);    // channel 3
    EXPECT_TRUE (in.isGroupActive (channel));
    // The Channel group goes off at any event on another channel, here a note-off.
    send (0x80, 2, 60, 0);   // any kind of event on another channel
    EXPECT_FALSE (in.isGroupActive (channel));

    // Controller rule lags one event.
    send (0xB0, 0, 1, 100);
    EXPECT_FALSE (in.isGroupActive (ctrl));
    send (0xD0, 0, 0, 0);
    EXPECT_TRUE (in.isGroupActive (ctrl));

    // Program rule lags the same way.
    send (0xC0, 0, 2, 0);
    EXPECT_FALSE (in.isGroupActive (prog));
    send (0xD0, 0, 0, 0);
    EXPECT_TRUE (in.isGroupActive (prog));

    // Key switch (velocity 0 included): the list is emptied at the first Note group,
    // both Note groups activate, later groups follow their rules.
    const int notified = h.delegate.groups;
    send (0x90, 0, 36, 0);
    EXPECT_FALSE (in.isGroupActive (always));    // dropped without notice, back at the next event
    EXPECT_EQ (always->settings.active, 0);
    EXPECT_FALSE (in.isGroupActive (manual));
    EXPECT_TRUE (in.isGroupActive (key1));
    EXPECT_TRUE (in.isGroupActive (key2));
    EXPECT_TRUE (in.isGroupActive (ctrl));
    EXPECT_TRUE (in.isGroupActive (prog));
    EXPECT_GT (h.delegate.groups, notified);
    send (0xD0, 0, 0, 0);
    EXPECT_TRUE (in.isGroupActive (always));
    EXPECT_TRUE (in.isGroupActive (key1));       // other events leave Note groups alone
    EXPECT_FALSE (in.isGroupActive (disabled));

    // Controller value back outside the range: off at the next event.
    send (0xB0, 0, 1, 10);
    send (0xD0, 0, 0, 0);
    EXPECT_FALSE (in.isGroupActive (ctrl));

    // A Controller group naming a controller outside the table is left as it is.
    ctrl->settings.controller = 500;
    in.activateGroup (ctrl);
    send (0xD0, 0, 0, 0);
    EXPECT_TRUE (in.isGroupActive (ctrl));

    // applyControllerRule touches only Controller and Program groups.
    in.deactivateGroup (always);
    in.applyControllerRule (always);
    EXPECT_FALSE (in.isGroupActive (always));
    in.applyControllerRule (prog);
    EXPECT_TRUE (in.isGroupActive (prog));
}

// System common and real-time messages (a host's MIDI clock among them) leave every
// group as it is: the lower four bits of 0xF8 are no channel.
TEST (MidiDispatch, SystemMessagesRunNoGroupRule)
{
    Harness h;
    MInstrument& in = h.instrument;
    in.clear();
    auto* always = in.addGroup ("always");
    auto* channel = in.addGroup ("channel");   channel->settings.rule = 1; channel->settings.channel = 3;
    auto* ctrl = in.addGroup ("ctrl");         ctrl->settings.rule = 3; ctrl->settings.controller = 1;
                                               ctrl->settings.controllerLow = 64; ctrl->settings.controllerHigh = 127;

    in.queueMidiEvent (0xD0, 3, 0, 0, 0);     // channel 3 switches the Channel group on
    h.dispatchBlock (4);
    ASSERT_TRUE (in.isGroupActive (channel));
    in.deactivateGroup (always);              // an Always group would come back at any event
    in.activateGroup (ctrl);                  // outside its range: off at any event

    // clock, start, continue, stop, active sensing, reset, song position, song
    // select, time code, tune request
    const std::uint8_t messages[][3] = { { 0xF8, 0, 0 }, { 0xFA, 0, 0 }, { 0xFB, 0, 0 }, { 0xFC, 0, 0 },
                                         { 0xFE, 0, 0 }, { 0xFF, 0, 0 }, { 0xF2, 0x10, 0x20 }, { 0xF3, 5, 0 },
                                         { 0xF1, 0x23, 0 }, { 0xF6, 0, 0 } };
    const int notified = h.delegate.groups;
    for (const auto& m : messages)
    {
        SCOPED_TRACE (testing::Message() << "status " << std::hex << (int) m[0]);
        // Each message goes in twice, as raw bytes and as status 0xF0 with the message's low
        // nibble as channel, and neither form may change a group or notify.
        in.queueMidiBytes (m, 0);                                                   // as the processor's bytes
        in.queueMidiEvent (0xF0, (std::uint8_t) (m[0] & 0x0F), m[1], m[2], 10);     // as status and channel
        h.dispatchBlock (16);
        EXPECT_TRUE (in.isGroupActive (channel));
        EXPECT_FALSE (in.isGroupActive (always));
        EXPECT_TRUE (in.isGroupActive (ctrl));
    }
    EXPECT_EQ (h.delegate.groups, notified);
    EXPECT_EQ (in.getDroppedEventCount(), 0u);

    // A channel message after them runs the rules as before.
    in.queueMidiEvent (0xD0, 0, 0, 0, 0);
    h.dispatchBlock (4);
    EXPECT_FALSE (in.isGroupActive (channel));
    EXPECT_TRUE (in.isGroupActive (always));
    EXPECT_FALSE (in.isGroupActive (ctrl));
}

// A steady clock while the engine is suspended (a load) takes no room from the notes.
TEST (MidiQueue, ClockDuringASuspensionTakesNoRoom)
{
    Harness h;
    MGroup* group = h.instrument.getGroup (0);
    h.addRegion (group, 0, 127);
    h.instrument.setSuspended (true);
    const std::uint8_t clock[3] = { 0xF8, 0, 0 };
    // Twice the queue capacity in clock bytes while suspended takes no slot and drops nothing;
    // only the note-on is pending.
    for (int i = 0; i < (int) engine::midiQueueCapacity * 2; ++i)
        h.instrument.queueMidiBytes (clock, 0);
    h.noteOn (60, 100);
    EXPECT_EQ (h.instrument.pendingEvents.size(), 1u);
    EXPECT_EQ (h.instrument.getDroppedEventCount(), 0u);
    h.instrument.setSuspended (false);
    h.dispatchBlock();
    EXPECT_EQ (h.playingCount(), 1);
}

TEST (MidiDispatch, ControllerTable)
{
    Harness h;
    MInstrument& in = h.instrument;
    MGroup* g = in.getGroup (0);
    auto cc = [&] (int n, int v) { h.controller (n, v); h.dispatchBlock (4); };

    // Controller 1 sets lfoDepth (127 gives 1.0) only while modulationSource is 1; with source 0 a
    // value of 0 leaves it at 1.0.
    in.settings.modulationSource = 1;
    cc (1, 127);
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, 1.0f);
    in.settings.modulationSource = 0;
    cc (1, 0);
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, 1.0f);

    // Controller 6 at 12 sets the bend range to 12; a value of 0 leaves it at 12.
    cc (6, 12);
    EXPECT_EQ (in.bendRange.load(), 12);
    cc (6, 0);
    EXPECT_EQ (in.bendRange.load(), 12);

    const int before = h.delegate.parameters;
    // Controller 7 maps 0 to -60 dB and 127 to 0 dB, with one parameter notification per change.
    cc (7, 0);
    EXPECT_FLOAT_EQ (in.settings.volume, -60.0f);
    EXPECT_EQ (h.delegate.parameters, before + 1);
    cc (7, 127);
    EXPECT_FLOAT_EQ (in.settings.volume, 0.0f);

    // Both pan results fit (v - 64) / 64: 0 gives -1 and 96 gives 32 / 64 = 0.5, through
    // controller 10 or 8 alike.
    cc (10, 0);
    EXPECT_FLOAT_EQ (in.settings.pan, -1.0f);
    cc (8, 96);
    EXPECT_FLOAT_EQ (in.settings.pan, 0.5f);

    // Controller 11 at 0 brings the gain target to 10^-1.5, about 0.0316; updateParameters
    // recomputes it from the 0 dB volume alone, giving 1.0 again.
    cc (11, 0);
    EXPECT_NEAR (in.masterGainTarget.load(), std::pow (10.0f, -1.5f), 1e-7);
    in.updateParameters();
    EXPECT_FLOAT_EQ (in.masterGainTarget.load(), 1.0f);   // volume 0 dB again

    // The group envelope scales fit 2 * v / 127: 127 gives 2.0 and 0 gives 0.0.
    cc (72, 127);
    EXPECT_FLOAT_EQ (g->settings.releaseScale, 2.0f);
    cc (73, 0);
    EXPECT_FLOAT_EQ (g->settings.attackScale, 0.0f);
    cc (75, 127);
    EXPECT_FLOAT_EQ (g->settings.decayScale, 2.0f);
    cc (76, 127);
    EXPECT_FLOAT_EQ (g->settings.sustainScale, 2.0f);

    // Cutoff fits (v / 127)^5: 64 gives about 0.504^5, roughly 0.0325.
    cc (74, 0);
    EXPECT_EQ (in.settings.filterCutoff, 0.0f);
    cc (74, 127);
    EXPECT_FLOAT_EQ (in.settings.filterCutoff, 1.0f);
    cc (74, 64);
    EXPECT_NEAR (in.settings.filterCutoff, std::pow (64.0 / 127.0, 5.0), 1e-6);

    cc (91, 127);
    EXPECT_FLOAT_EQ (in.settings.effectDepth, 1.0f);

    // An unassigned controller is only stored in the table.
    cc (50, 99);
    EXPECT_EQ (in.controllerValues[50], 99);

    // Polyphonic aftertouch with modulation source 2; channel pressure does nothing.
    in.settings.modulationSource = 2;
    in.queueMidiEvent (0xA0, 0, 60, 127, 0);
    h.dispatchBlock (4);
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, 1.0f);
    in.queueMidiEvent (0xD0, 0, 0, 0, 0);
    h.dispatchBlock (4);
    EXPECT_FLOAT_EQ (in.settings.lfoDepth, 1.0f);
    EXPECT_EQ (in.program, 0);
    in.queueMidiEvent (0xC0, 0, 17, 0, 0);
    h.dispatchBlock (4);
    EXPECT_EQ (in.program, 17);
}

TEST (MidiDispatch, ResetAllControllersKeepsTheExcludedSet)
{
    Harness h;
    MInstrument& in = h.instrument;
    h.addRegion (in.getGroup (0), 0, 127);
    // Controllers 120, 121, 123, 64 and 6 are left at 0, so their zeros below do not depend on the
    // reset.
    for (int n = 0; n < 128; ++n)
        if (n != 121 && n != 120 && n != 123 && n != 64 && n != 6)
            in.controllerValues[n] = 50;
    in.settings.volume = -12.0f;
    in.program = 9;
    h.noteOn (60, 100);
    h.dispatchBlock();
    ASSERT_EQ (h.playingCount(), 1);

    h.controller (121, 0);
    h.dispatchBlock();    // 121 queues the reset for the next block
    h.dispatchBlock();
    // These controllers keep 50 through the reset, as do volume and program; the others return to
    // 0, and the playing voice gets a fast release.
    for (int n : { 7, 8, 10, 11, 40, 43, 72, 73, 74, 75, 76, 89, 91 })
        EXPECT_EQ (in.controllerValues[n], 50) << n;
    for (int n : { 0, 1, 2, 5, 12, 63, 64, 65, 120, 122, 123, 127 })
        EXPECT_EQ (in.controllerValues[n], 0) << n;
    EXPECT_FLOAT_EQ (in.settings.volume, -12.0f);
    EXPECT_EQ (in.program, 9);
    EXPECT_GT (h.voice (0).fastReleaseCalls, 0);
}

TEST (MidiDispatch, SustainPedalHoldsAndReleases)
{
    Harness h;
    MInstrument& in = h.instrument;
    h.addRegion (in.getGroup (0), 0, 127);
    h.noteOn (60, 100);
    h.noteOn (62, 100);
    // 64 counts as pedal down: note-offs while it is down leave both voices sustained rather than
    // releasing.
    h.controller (64, 64);
    h.noteOff (60);
    h.noteOff (62);
    h.dispatchBlock();
    EXPECT_TRUE (in.sustainPedal);
    EXPECT_FALSE (h.voice (0).isReleasing());
    EXPECT_TRUE (h.voice (0).isSustained());
    EXPECT_TRUE (h.voice (1).isSustained());

    // 63 counts as pedal up and releases every held voice.
    h.controller (64, 63);
    h.dispatchBlock();
    EXPECT_FALSE (in.sustainPedal);
    EXPECT_TRUE (h.voice (0).isReleasing());
    EXPECT_TRUE (h.voice (1).isReleasing());
}

TEST (MidiDispatch, VelocityZeroNoteOnReleasesAndStoresNoVelocity)
{
    Harness h;
    MInstrument& in = h.instrument;
    h.addRegion (in.getGroup (0), 0, 127);
    h.noteOn (60, 90);
    h.dispatchBlock();
    EXPECT_EQ (in.noteVelocity[60], 90);
    // A velocity 0 note-on acts as a note-off: the voice releases, no new start is recorded and
    // the stored velocity keeps 90.
    h.noteOn (60, 0);
    h.dispatchBlock();
    EXPECT_TRUE (h.voice (0).isReleasing());
    EXPECT_EQ (in.noteVelocity[60], 90);
    EXPECT_EQ (h.starts.size(), 1u);
}

TEST (MidiDispatch, ReleaseTriggerVelocityDecays)
{
    struct Case { float decay; double heldMs; int noteOnVelocity; int expect; };
    // The cases fit a linear fall over the decay time: 250 ms of 1000 gives 100 * 0.75 = 75, 1000
    // ms or more gives 0, a decay of 0 keeps 100, and a key never played releases at 127.
    const Case cases[] = {
        { 1000.0f,  250.0, 100,  75 },
        { 1000.0f, 1000.0, 100,   0 },
        { 1000.0f, 1500.0, 100,   0 },
        {    0.0f, 5000.0, 100, 100 },   // no fall
        {    0.0f,    0.0,  -1, 127 },   // never played: stored velocity 127
    };
    for (const auto& c : cases)
    {
        Harness h;
        MInstrument& in = h.instrument;
        MGroup* g = in.getGroup (0);
        g->settings.releaseTrigger = 1;
        g->settings.releaseDecay = c.decay;
        h.addRegion (g, 0, 127);
        clockValue() = 10000.0;
        if (c.noteOnVelocity > 0)
        {
            h.noteOn (60, c.noteOnVelocity);
            h.dispatchBlock();
            // Release-trigger groups start nothing on note-on; their voice starts at note-off.
            EXPECT_TRUE (h.starts.empty());          // release-trigger groups do not play on note-on
        }
        clockValue() = 10000.0 + c.heldMs;
        h.noteOff (60);
        h.dispatchBlock();
        ASSERT_EQ (h.starts.size(), 1u);
        EXPECT_EQ (h.starts[0].velocity, c.expect) << c.decay << " " << c.heldMs;

        // Its voice is not released by the next note-off.
        h.noteOff (60);
        h.dispatchBlock();
        EXPECT_FALSE (h.voice (0).isReleasing());
    }

    // With the pedal down no release trigger fires.
    Harness h;
    h.instrument.getGroup (0)->settings.releaseTrigger = 1;
    h.addRegion (h.instrument.getGroup (0), 0, 127);
    // With the pedal down a note-off starts no release-triggered voice.
    h.controller (64, 127);
    h.noteOff (60);
    h.dispatchBlock();
    EXPECT_TRUE (h.starts.empty());
}

TEST (MidiDispatch, PitchBendTargets)
{
    Harness h;
    MInstrument& in = h.instrument;
    auto bend = [&] (int value) {
        // The 14-bit bend value is split into 7-bit data bytes; 8192 is centre.
        in.queueMidiEvent (0xE0, 0, (std::uint8_t) (value & 127), (std::uint8_t) (value >> 7), 0);
        h.dispatchBlock (4);
        return in.bendTarget.load();
    };
    // With a range of 2 semitones, 0 maps to -2 semitones, a ratio of about 0.8909, and 16383 to
    // just under +2.
    EXPECT_EQ (bend (8192), 1.0f);
    EXPECT_NEAR (bend (0), 0.890899f, 1e-6);
    EXPECT_EQ (bend (0), semitonesToRatio (-2.0f));
    EXPECT_EQ (bend (16383), semitonesToRatio (2.0f * (16383.0f / 8192.0f - 1.0f)));
    // Dispatch sets only bendTarget; the editor's value from getPitchBend stays 0 until
    // setPitchBend, which also moves bendTarget, here to +2 semitones.
    EXPECT_EQ (in.getPitchBend(), 0.0f);   // dispatch does not touch the editor's value

    in.setPitchBend (1.0f);
    EXPECT_EQ (in.getPitchBend(), 1.0f);
    EXPECT_EQ (in.bendTarget.load(), semitonesToRatio (2.0f));
}

TEST (MidiDispatch, RequestsFromOtherThreadsArriveThroughTheQueue)
{
    Harness h;
    MInstrument& in = h.instrument;
    MGroup* second = in.addGroup ("second");
    second->settings.rule = 5;
    h.addRegion (in.getGroup (0), 0, 127);

    // Queued activation takes effect only at dispatch; any index of 0 or more is accepted, unknown
    // ones being skipped at dispatch, and a negative one is refused at once.
    EXPECT_TRUE (in.queueGroupActivation (1, true));
    EXPECT_FALSE (in.isGroupActive (second));       // not before dispatch
    h.dispatchBlock();
    EXPECT_TRUE (in.isGroupActive (second));
    EXPECT_TRUE (in.queueGroupActivation (1, false));
    EXPECT_TRUE (in.queueGroupActivation (99, true)); // unknown index: ignored at dispatch
    h.dispatchBlock();
    EXPECT_FALSE (in.isGroupActive (second));
    EXPECT_FALSE (in.queueGroupActivation (-1, true));

    h.noteOn (60, 100);
    h.dispatchBlock();
    ASSERT_EQ (h.playingCount(), 1);
    // The release request waits for dispatch, then releases the voice with exactly one fast
    // release.
    in.queueReleaseAllVoices (true);
    EXPECT_FALSE (h.voice (0).isReleasing());
    h.dispatchBlock();
    EXPECT_TRUE (h.voice (0).isReleasing());
    EXPECT_EQ (h.voice (0).fastReleaseCalls, 1);
}

TEST (MidiDispatch, GroupSelectionLeavesOneActiveGroupAndNotifiesOnce)
{
    Harness h;
    MInstrument& in = h.instrument;
    MGroup* first = in.getGroup (0);
    MGroup* second = in.addGroup ("second");
    MGroup* third = in.addGroup ("third");
    in.activateGroup (third);
    ASSERT_TRUE (in.isGroupActive (first));

    const int before = h.delegate.groups;
    // Selection takes effect at dispatch: the chosen group becomes the only active one, the others
    // lose their flags, and one notification covers the whole change.
    EXPECT_TRUE (in.queueGroupSelection (1));
    EXPECT_TRUE (in.isGroupActive (first));          // not before dispatch
    h.dispatchBlock();
    EXPECT_FALSE (in.isGroupActive (first));
    EXPECT_TRUE (in.isGroupActive (second));
    EXPECT_FALSE (in.isGroupActive (third));
    EXPECT_EQ (first->settings.active, 0);
    EXPECT_EQ (third->settings.active, 0);
    EXPECT_EQ (second->settings.active, 1);
    EXPECT_EQ (in.activeGroups.size(), 1u);
    EXPECT_EQ (h.delegate.groups, before + 1);

    // Selecting the only active group again keeps it, with one notification.
    EXPECT_TRUE (in.queueGroupSelection (1));
    h.dispatchBlock();
    EXPECT_TRUE (in.isGroupActive (second));
    EXPECT_EQ (in.activeGroups.size(), 1u);
    EXPECT_EQ (h.delegate.groups, before + 2);

    // An index without a group changes nothing; a negative one is refused.
    EXPECT_TRUE (in.queueGroupSelection (7));
    h.dispatchBlock();
    EXPECT_TRUE (in.isGroupActive (second));
    EXPECT_EQ (h.delegate.groups, before + 2);
    EXPECT_FALSE (in.queueGroupSelection (-1));
}
