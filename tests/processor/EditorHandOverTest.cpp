// The editor's knobs, faders, switches and boxes moved on the message thread while blocks render on
// another thread, as a host renders them (under the processor's callback lock): every
// value reaches the engine through the processor's hand-over, at the latest in the
// first block that starts after the move, and nothing writes the engine while a block
// reads it (the thread sanitizer build runs this test).
#include "CDRN.h"
#include "CDRNGUI.h"
#include "LibraryFixture.h"
#include "ControlFunctions.h"
#include "RFader.h"
#include "instrument/MGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace libraryfixture;

namespace
{
// What the engine holds, read on the audio thread after a block.
struct EngineValues
{
    float volume = 0, effectDepth = 0, bend = 0, drive = 0;
    std::int32_t velocityFloor = 0, delayOn = 0, cabinetOn = 0, lfoShape = 0;
    std::int32_t disabled0 = 0, disabled1 = 0, rule0 = 0, rule1 = 0;
    float attack0 = 0, attack1 = 0, attack10 = 0, releaseDecay0 = 0, releaseDecay1 = 0;
};

EngineValues readEngine (MInstrument& instrument)
{
    EngineValues v;
    v.volume = instrument.settings.volume;
    v.effectDepth = instrument.settings.effectDepth;
    v.bend = instrument.getPitchBend();
    v.drive = instrument.settings.distortionDrive;
    v.velocityFloor = instrument.settings.velocityFloor;
    v.delayOn = instrument.settings.delayOn;
    v.cabinetOn = instrument.settings.cabinetOn;
    v.lfoShape = instrument.settings.lfoShape;
    v.disabled0 = instrument.getGroup (0)->settings.disabled;
    v.disabled1 = instrument.getGroup (1)->settings.disabled;
    v.rule0 = instrument.getGroup (0)->settings.rule;
    v.rule1 = instrument.getGroup (1)->settings.rule;
    v.attack0 = instrument.getGroup (0)->settings.attackScale;
    v.attack1 = instrument.getGroup (1)->settings.attackScale;
    v.attack10 = instrument.getGroup (10)->settings.attackScale;
    v.releaseDecay0 = instrument.getGroup (0)->settings.releaseDecay;
    v.releaseDecay1 = instrument.getGroup (1)->settings.releaseDecay;
    return v;
}

// Renders blocks on its own thread, each under the callback lock as the plug-in
// wrappers do, with a note in the first one so that voices read the groups. After a
// block that started at or after `target`, it reads the engine once.
class RenderThread
{
public:
    // addEvents (midi, n) may add events to block n (counted from 1) after the note.
    using AddEvents = std::function<void (juce::MidiBuffer&, std::uint64_t)>;

    explicit RenderThread (CDRN& processor, AddEvents events = {}) : p (processor), addEvents (std::move (events))
    {
        thread = std::thread ([this] { run(); });
    }

    ~RenderThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::uint64_t blocksStarted() const { return started.load(); }

    // Waits until a block that starts after this call has rendered, and returns what
    // the engine held after it.
    EngineValues valuesAfterNextBlock()
    {
        std::unique_lock<std::mutex> lock (captureLock);
        captured = false;
        target = started.load() + 1;
        captureDone.wait (lock, [this] { return captured; });
        return capturedValues;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            const juce::ScopedLock callback (p.getCallbackLock());
            const std::uint64_t n = ++started;
            midi.clear();
            if (n == 1)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (addEvents)
                addEvents (midi, n);
            p.processBlock (buffer, midi);

            std::lock_guard<std::mutex> lock (captureLock);
            if (! captured && n >= target)
            {
                capturedValues = readEngine (p.instrument);
                captured = true;
                captureDone.notify_all();
            }
        }
    }

    static constexpr int blockSize = 128;
    CDRN& p;
    AddEvents addEvents;
    std::thread thread;
    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> started { 0 };
    std::mutex captureLock;
    std::condition_variable captureDone;
    std::uint64_t target = ~std::uint64_t { 0 };
    bool captured = true;
    EngineValues capturedValues;
};

class EditorHandOver : public HeadlessSettingsTest
{
protected:
    // Eleven groups (one more than the host's group parameters), each with a region.
    bool writeLibrary()
    {
        const std::string folder = lib.path();
        if (! writeSample (folder + "/s.wav", 44100))
            return false;
        testsupport::KwoInstrument instrument;
        instrument.name = "Knobs";
        instrument.skinXml =
            "<player width=\"400\" height=\"200\">"
            "<knob 2=\"2\" x=\"0\" y=\"0\"/>"                    // volume: host parameter "2"
            "<knob 2=\"6\" x=\"20\" y=\"0\"/>"                   // effect depth: queued
            "<knob 2=\"7\" x=\"40\" y=\"0\"/>"                   // velocity floor (int32): queued
            "<knob 2=\"9\" x=\"60\" y=\"0\"/>"                   // pitch bend
            "<knob 2=\"101\" 9=\"3\" x=\"80\" y=\"0\"/>"         // attack of groups 0, 1: "0 101", "1 101"
            "<knob 2=\"101\" 9=\"1024\" x=\"100\" y=\"0\"/>"     // attack of group 10: queued
            "<knob 2=\"105\" 9=\"3\" x=\"120\" y=\"0\"/>"        // release decay of groups 0, 1: queued
            "<fader 2=\"400\" x=\"140\" y=\"0\" height=\"100\"/>" // distortion drive: host parameter "400"
            "<Button 2=\"201\" 3=\"1\"/>"                       // delay switch: host parameter "201"
            "<Button 2=\"204\" 3=\"1\"/>"                       // cabinet switch: queued
            "<Button 2=\"101\" 3=\"1\" 9=\"3\"/>"               // groups 0, 1 disabled: queued
            "<Combo 2=\"4\"/>"                                  // LFO shape: queued
            "<Combo 2=\"100\" 9=\"3\"/>"                        // rule of groups 0, 1: queued
            "</player>";
        for (int g = 0; g < 11; ++g)
        {
            testsupport::KwoGroup group;
            group.name = "G" + std::to_string (g);
            group.settings.active = 1;
            testsupport::KwoRegion region;
            region.samplePath = "s.wav";
            region.settings = testsupport::makeRegionSettings();
            group.regions.push_back (region);
            instrument.groups.push_back (group);
        }
        return testsupport::writeKwo (folder + "/Knobs.kwo", instrument);
    }

    testsupport::TempFolder lib;
};
} // namespace

TEST_F (EditorHandOver, ControlsMovedWhileBlocksRenderReachTheEngineByTheNextBlock)
{
    ASSERT_TRUE (writeLibrary());
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    ASSERT_EQ (p.instrument.getNumGroups(), 11);
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 7);
    ASSERT_EQ (panel->faders.size(), 1);
    p.prepareToPlay (44100.0, 128);

    ASSERT_EQ (panel->buttons.size(), 3);
    ASSERT_EQ (panel->combos.size(), 2);
    // Every control to the position x; switches and boxes on from 0.5, as a click
    // or a choice delivers them.
    auto moveAll = [&] (double x)
    {
        for (auto* knob : panel->knobs)
            knob->setValue (x, juce::sendNotificationSync);
        panel->faders[0]->setValue ((float) x, false, true);
        const bool on = x >= 0.5;
        for (auto* button : panel->buttons)
        {
            button->setToggleState (on, juce::dontSendNotification);
            editor->buttonClicked (button);
        }
        for (auto* combo : panel->combos)
        {
            combo->setSelectedItemIndex (on ? 1 : 0, juce::dontSendNotification);
            editor->comboBoxChanged (combo);
        }
    };

    {
        RenderThread render (p);
        // Many moves while blocks render: some land between blocks, some during one.
        // (Fewer than the processor's queue holds: the last moves are queued at once.)
        for (int round = 0; round < 40; ++round)
            moveAll ((round % 20) / 20.0);

        // A last position for every control; the first block that starts afterwards
        // renders with all of it.
        moveAll (0.75);
        const auto v = render.valuesAfterNextBlock();
        EXPECT_FLOAT_EQ (v.volume, -3.0f);
        EXPECT_FLOAT_EQ (v.effectDepth, 0.75f);
        EXPECT_EQ (v.velocityFloor, -15);
        EXPECT_FLOAT_EQ (v.bend, 0.5f);
        EXPECT_FLOAT_EQ (v.attack0, 1.5f);
        EXPECT_FLOAT_EQ (v.attack1, 1.5f);
        EXPECT_FLOAT_EQ (v.attack10, 1.5f);
        EXPECT_FLOAT_EQ (v.releaseDecay0, 750.0f);
        EXPECT_FLOAT_EQ (v.releaseDecay1, 750.0f);
        EXPECT_FLOAT_EQ (v.drive, 0.75f);
        EXPECT_EQ (v.delayOn, 1);
        EXPECT_EQ (v.cabinetOn, 1);
        EXPECT_EQ (v.disabled0, 1);
        EXPECT_EQ (v.disabled1, 1);
        EXPECT_EQ (v.lfoShape, 1);
        EXPECT_EQ (v.rule0, 1);
        EXPECT_EQ (v.rule1, 1);

        // The host sees the values of its parameters.
        for (auto* parameter : p.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto id = ranged->getParameterID();
                if (id == "2")
                    EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getValue()), -3.0f);
                else if (id == "400" || id == "0 101" || id == "1 101")
                    EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getValue()), id == "400" ? 0.75f : 1.5f, 1.0e-5f);
            }
        EXPECT_GT (render.blocksStarted(), 1u);
    }
    p.releaseResources();
    editor.reset();
}

// With no block running the editor's values are in the engine as soon as the control
// has moved; while a block holds the callback lock they wait for the next block, and
// a refresh meanwhile leaves the control where the user put it.
TEST_F (EditorHandOver, ValuesWaitForTheBlockInProgressAndTheControlKeepsItsPlace)
{
    ASSERT_TRUE (writeLibrary());
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 7);
    auto* volume = panel->knobs[0];
    auto* effectDepth = panel->knobs[1];
    auto* release = panel->knobs[6];
    p.prepareToPlay (44100.0, 128);

    // Idle: at once.
    volume->setValue (1.0, juce::sendNotificationSync);
    effectDepth->setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.5f);

    // A block in progress on another thread.
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, release_ = false;
    std::thread block ([&]
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        std::unique_lock<std::mutex> lock (m);
        holding = true;
        cv.notify_all();
        cv.wait (lock, [&] { return release_; });
    });
    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return holding; });
    }

    volume->setValue (0.5, juce::sendNotificationSync);
    release->setValue (0.1, juce::sendNotificationSync);
    // More moves than the processor's queue holds: the last one waits in the editor.
    for (int i = 0; i <= drn::HostParameterHandOver::editorWriteCapacity; ++i)
        effectDepth->setValue (0.75 - i / 10000.0, juce::sendNotificationSync);
    effectDepth->setValue (0.25, juce::sendNotificationSync);
    // Nothing written while the block runs (read under the same lock discipline: the
    // block thread only waits).
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.5f);
    EXPECT_NE (p.instrument.getGroup (0)->settings.releaseDecay, 100.0f);

    // A refresh meanwhile keeps the controls where they are.
    editor->refreshAllControls();
    EXPECT_DOUBLE_EQ (volume->getValue(), 0.5);
    EXPECT_DOUBLE_EQ (effectDepth->getValue(), 0.25);
    EXPECT_DOUBLE_EQ (release->getValue(), 0.1);

    {
        std::lock_guard<std::mutex> lock (m);
        release_ = true;
    }
    cv.notify_all();
    block.join();

    // The next block takes them over before it renders.
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
    juce::MidiBuffer midi;
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, -12.0f);
    EXPECT_FLOAT_EQ (p.instrument.getGroup (0)->settings.releaseDecay, 100.0f);
    EXPECT_FLOAT_EQ (p.instrument.getGroup (1)->settings.releaseDecay, 100.0f);
    // The value that did not fit follows with the editor's next poll; nothing is lost.
    ASSERT_TRUE (pumpUntil ([&p] { return p.instrument.settings.effectDepth == 0.25f; }));

    // And the refresh shows what the engine holds.
    editor->refreshAllControls();
    EXPECT_NEAR (volume->getValue(), 0.5, 1.0e-6);
    EXPECT_NEAR (release->getValue(), 0.1, 1.0e-6);
    p.releaseResources();
}

// The engine clock of the next test: it moves only when the test moves it.
static std::atomic<double> steppedClockMs { 1000.0 };
static double steppedClock() noexcept { return steppedClockMs.load(); }

// While blocks flow, a write from the editor or from a host thread leaves the callback
// lock to the blocks: the next block would wait for whoever holds it. The values wait
// in the hand-over and the next block takes them over at its start, also when no block
// holds the lock at the moment of the write (with the lock free and nothing else in
// the way, a write that took it would be in the engine at once, as it is while idle).
// Once no block has started for a while, or the host has released its resources,
// writes reach the engine at once again, and so do those still waiting.
TEST_F (EditorHandOver, WhileBlocksFlowWritesLeaveTheCallbackLockToTheBlocks)
{
    ASSERT_TRUE (writeLibrary());
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 7);
    auto* volume = panel->knobs[0];        // host parameter "2"
    auto* effectDepth = panel->knobs[1];   // queued
    juce::RangedAudioParameter* drive = nullptr;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == "400")
                drive = ranged;
    ASSERT_NE (drive, nullptr);

    steppedClockMs = 1000.0;
    p.instrument.clockSource = steppedClock;
    p.prepareToPlay (44100.0, 128);   // blocks of 3 ms: flowing for 100 ms after a start

    // One block on an audio thread of its own, under the callback lock as the wrappers
    // render.
    auto renderBlock = [&p] (int samples)
    {
        std::thread audio ([&p, samples]
        {
            juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), samples);
            juce::MidiBuffer midi;
            const juce::ScopedLock callback (p.getCallbackLock());
            p.processBlock (buffer, midi);
        });
        audio.join();
    };
    // A host changing a parameter on a thread of its own.
    auto hostSets = [drive] (float value)
    {
        std::thread host ([drive, value] { drive->setValue (drive->convertTo0to1 (value)); });
        host.join();
    };
    auto moveAll = [&] (double volumeKnob, double depthKnob, float driveValue)
    {
        volume->setValue (volumeKnob, juce::sendNotificationSync);
        effectDepth->setValue (depthKnob, juce::sendNotificationSync);
        hostSets (driveValue);
    };

    // Never rendered: at once.
    moveAll (1.0, 0.5, 0.25f);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.5f);
    EXPECT_NEAR (p.instrument.settings.distortionDrive, 0.25f, 1.0e-5f);

    // Blocks flowing, the lock free between two of them: nothing is written now, and the
    // editor's poll meanwhile does not write either.
    renderBlock (128);
    steppedClockMs = 1050.0;
    moveAll (0.5, 0.25, 0.75f);
    editor->timerCallback (CDRNGUI::handOverTimer);   // the editor's poll
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.5f);
    EXPECT_NEAR (p.instrument.settings.distortionDrive, 0.25f, 1.0e-5f);
    // The next block starts with all of them.
    renderBlock (128);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, -12.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.25f);
    EXPECT_NEAR (p.instrument.settings.distortionDrive, 0.75f, 1.0e-5f);

    // The host stops rendering: what was written after the last block reaches the
    // engine with the editor's next poll once the blocks are over, and later writes
    // at once.
    steppedClockMs = 1100.0;
    moveAll (1.0, 0.5, 0.25f);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, -12.0f);
    steppedClockMs = 1200.0;
    editor->timerCallback (CDRNGUI::handOverTimer);   // the editor's poll
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.5f);
    EXPECT_NEAR (p.instrument.settings.distortionDrive, 0.25f, 1.0e-5f);
    moveAll (0.5, 0.25, 0.75f);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, -12.0f);
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, 0.25f);

    // Released resources end the flow at once.
    renderBlock (128);
    p.releaseResources();
    moveAll (1.0, 0.5, 0.25f);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);

    // Large blocks come further apart: 8192 samples (186 ms) still flow 500 ms after a
    // block's start.
    p.prepareToPlay (44100.0, 8192);
    renderBlock (8192);
    steppedClockMs = 1700.0;
    moveAll (0.5, 0.25, 0.75f);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    renderBlock (8192);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, -12.0f);
    p.releaseResources();
    editor.reset();
}

// A load request drops the editor's writes queued before it: they were meant for the
// records that the load replaces.
TEST (EditorWriteQueue, ARequestDropsTheWritesQueuedBeforeIt)
{
    drn::HostParameterHandOver handOver;
    drn::EditorWrite write;
    write.kind = drn::EditorWrite::Kind::instrumentFloat;
    write.instrumentFloat = &MInstrumentSettings::effectDepth;

    std::vector<float> applied;
    auto collect = [&] (const drn::EditorWrite& w) { applied.push_back (w.floatValue); };

    write.floatValue = 0.1f;
    ASSERT_TRUE (handOver.queueEditorWrite (write, handOver.requestNumber()));
    const auto before = handOver.requestNumber();
    handOver.beginRequest();
    write.floatValue = 0.2f;
    ASSERT_TRUE (handOver.queueEditorWrite (write, handOver.requestNumber()));
    write.floatValue = 0.3f;
    ASSERT_TRUE (handOver.queueEditorWrite (write, before));   // made before the request
    EXPECT_TRUE (handOver.hasEditorWrites());
    EXPECT_TRUE (handOver.takeOverEditorWrites (collect));
    EXPECT_EQ (applied, std::vector<float> { 0.2f });
    EXPECT_FALSE (handOver.hasEditorWrites());

    // A full queue refuses more; after a take-over it has room again, in order.
    applied.clear();
    int queued = 0;
    for (int i = 0; i < drn::HostParameterHandOver::editorWriteCapacity + 5; ++i)
    {
        write.floatValue = (float) i;
        queued += handOver.queueEditorWrite (write, handOver.requestNumber()) ? 1 : 0;
    }
    EXPECT_EQ (queued, drn::HostParameterHandOver::editorWriteCapacity);
    handOver.takeOverEditorWrites (collect);
    ASSERT_EQ ((int) applied.size(), drn::HostParameterHandOver::editorWriteCapacity);
    EXPECT_EQ (applied.front(), 0.0f);
    EXPECT_EQ (applied.back(), (float) (drn::HostParameterHandOver::editorWriteCapacity - 1));
    EXPECT_TRUE (handOver.queueEditorWrite (write, handOver.requestNumber()));
}

// The render writes settings fields itself (MIDI controllers: here the volume, the
// pan and the modulation depth) while the editor refreshes on the message thread. A
// refresh reads only what the processor published after a block (the thread sanitizer
// build sees any read that overlaps the block's writes), so the controls end up
// showing the engine's values without the editor ever holding up a block.
TEST_F (EditorHandOver, RefreshesWhileControllersMoveShowWhatTheBlocksPublished)
{
    ASSERT_TRUE (writeLibrary());
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 7);
    auto* volume = panel->knobs[0];
    p.prepareToPlay (44100.0, 128);

    std::atomic<int> lastVolumeController { -1 };
    {
        RenderThread render (p, [&] (juce::MidiBuffer& midi, std::uint64_t n)
        {
            const int v = (int) (n % 128);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, v), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 10, 127 - v), 1);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, v), 2);
            lastVolumeController = v;
        });
        // Refreshes of both kinds, and the timer's, interleaved with the blocks.
        const auto until = render.blocksStarted() + 300;
        while (render.blocksStarted() < until)
        {
            editor->refreshAllControls();
            editor->handleAsyncUpdate();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        render.stop();
    }
    ASSERT_GE (lastVolumeController.load(), 0);
    // (A quiet controller position lies below the knob's range: the knob stops at 0.)
    const double shown = juce::jlimit (0.0, 1.0, controls::getControlValue (p.instrument, nullptr, volume->getProperties()["2"]));
    // With no block running, a refresh shows the engine's value at once.
    editor->refreshAllControls();
    ASSERT_DOUBLE_EQ (volume->getValue(), shown);

    // A block in progress holds the callback lock (as the wrappers do) and changes the
    // engine. A refresh meanwhile neither waits for the block nor reads what it writes:
    // it shows what the last finished block published, and the block's own value once
    // the block has ended.
    auto positionOf = [&] (float dB)
    {
        MInstrumentSettings settings = p.instrument.settings;
        settings.volume = dB;
        return juce::jlimit (0.0, 1.0, controls::getControlValue (settings, nullptr, 0.0f, volume->getProperties()["2"]));
    };
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
    juce::MidiBuffer noMidi;
    p.instrument.settings.volume = -6.0f;   // as a controller would, inside this block
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        p.processBlock (buffer, noMidi);
    }
    std::mutex m;
    std::condition_variable cv;
    bool holding = false, done = false;
    std::thread block ([&]
    {
        const juce::ScopedLock callback (p.getCallbackLock());
        p.instrument.settings.volume = 0.0f;
        {
            std::unique_lock<std::mutex> lock (m);
            holding = true;
            cv.notify_all();
            cv.wait (lock, [&] { return done; });
        }
        juce::AudioBuffer<float> blockBuffer (p.getTotalNumOutputChannels(), 128);
        juce::MidiBuffer blockMidi;
        p.processBlock (blockBuffer, blockMidi);
    });
    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return holding; });
    }
    editor->refreshAllControls();
    EXPECT_NEAR (volume->getValue(), positionOf (-6.0f), 1.0e-9);
    {
        std::lock_guard<std::mutex> lock (m);
        done = true;
    }
    cv.notify_all();
    block.join();
    editor->refreshAllControls();
    EXPECT_NEAR (volume->getValue(), positionOf (0.0f), 1.0e-9);
    p.releaseResources();
}

// The editor open on the message thread, refreshing, rebuilding and writing, while
// blocks render on an audio thread (skipped while processing is suspended, as the
// wrappers do) and a host thread changes programs and saves and restores states, so
// that loads and restores replace and rewrite the group list underneath. The editor
// reads only what the processor publishes and writes only through its hand-over: the
// thread sanitizer build reports any read of what another thread writes, and the
// audio thread never waits for the editor.
TEST_F (EditorHandOver, EditorOpenWhileBlocksRenderAndLoadsAndRestoresRun)
{
    ASSERT_TRUE (writeLibrary());
    {
        // A second instrument with fewer groups and a skin of its own.
        testsupport::KwoInstrument pads;
        pads.name = "Pads";
        pads.skinXml = "<player width=\"300\" height=\"120\">"
                       "<label 2=\"1\" x=\"0\" y=\"0\" width=\"100\" height=\"20\"/>"
                       "<label 2=\"2\" x=\"0\" y=\"20\" width=\"100\" height=\"20\"/>"
                       "<label 2=\"3\" x=\"0\" y=\"40\" width=\"100\" height=\"20\"/>"
                       "<knob 2=\"103\" 9=\"6\" x=\"100\" y=\"0\"/>"
                       "<knob 2=\"2\" x=\"140\" y=\"0\"/>"
                       "<Button 2=\"102\" 3=\"1\" 9=\"2\"/>"
                       "<Combo 2=\"101\"/>"
                       "</player>";
        for (int g = 0; g < 3; ++g)
        {
            testsupport::KwoGroup group;
            group.name = "P" + std::to_string (g);
            group.settings.active = g == 0 ? 1 : 0;
            testsupport::KwoRegion region;
            region.samplePath = "s.wav";
            region.settings = testsupport::makeRegionSettings();
            group.regions.push_back (region);
            pads.groups.push_back (group);
        }
        ASSERT_TRUE (testsupport::writeKwo (lib.path() + "/Pads.kwo", pads));
    }
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (pumpUntil ([&p] { return ! p.loading.load(); }));
    ASSERT_EQ (p.getNumPrograms(), 2);
    p.prepareToPlay (44100.0, 128);
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();

    std::atomic<bool> hostDone { false }, stopAudio { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
        juce::MidiBuffer midi;
        for (int n = 0; ! stopAudio; ++n)
        {
            midi.clear();
            if (n % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n % 12, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, n % 128), 1);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 10, 127 - n % 128), 2);
            const juce::ScopedLock callback (p.getCallbackLock());
            if (p.isSuspended())
                buffer.clear();
            else
                p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread host ([&]
    {
        auto waitForLoad = [&p]
        {
            while (p.loading.load())
                std::this_thread::yield();
        };
        juce::MemoryBlock knobsState;
        p.getStateInformation (knobsState);
        for (int round = 0; round < 3; ++round)
        {
            p.setCurrentProgram (1);
            waitForLoad();
            juce::MemoryBlock padsState;
            p.getStateInformation (padsState);
            p.setStateInformation (padsState.getData(), (int) padsState.getSize());   // a restore of the same instrument
            waitForLoad();
            p.setStateInformation (knobsState.getData(), (int) knobsState.getSize());   // a load with a restore
            waitForLoad();
            while (p.isRestoreOutstanding())
                std::this_thread::yield();
        }
        hostDone = true;
    });

    // The message thread: every kind of control moved, groups chosen, refreshes of
    // every kind, menus built, and the editor's timers (rebuilds after loads).
    for (int round = 0; ! hostDone; ++round)
    {
        const double x = (round % 10) / 10.0;
        for (auto* knob : panel->knobs)
            knob->setValue (x, juce::sendNotificationSync);
        for (auto* fader : panel->faders)
            fader->setValue ((float) x, false, true);
        for (auto* button : panel->buttons)
        {
            button->setToggleState (round % 2 == 0, juce::dontSendNotification);
            editor->buttonClicked (button);
        }
        for (auto* combo : panel->combos)
        {
            combo->setSelectedItemIndex (round % 2, juce::dontSendNotification);
            editor->comboBoxChanged (combo);
        }
        editor->selectGroup (round % 4);
        editor->refreshAllControls();
        editor->handleAsyncUpdate();
        juce::StringArray shownPaths;
        editor->buildInstrumentMenu (shownPaths);
        editor->buildGroupMenu();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    host.join();

    // The last request (the first instrument with its state) has loaded and the editor
    // shows it, with blocks still rendering.
    ASSERT_TRUE (pumpUntil ([&] { return ! p.loading.load() && p.getCurrentPath().endsWith ("Knobs.kwo"); }));
    EXPECT_TRUE (pumpUntil ([&] { return panel->knobs.size() == 7; }));
    const int before = blocks.load();
    EXPECT_TRUE (pumpUntil ([&] { return blocks.load() > before + 10; }));
    stopAudio = true;
    audio.join();
    EXPECT_EQ (p.instrument.getNumGroups(), 11);
    editor->refreshAllControls();
    EXPECT_NEAR (panel->knobs[0]->getValue(),
                 juce::jlimit (0.0, 1.0, controls::getControlValue (p.instrument, nullptr, panel->knobs[0]->getProperties()["2"])),
                 1.0e-9);
    p.releaseResources();
    editor.reset();
}

// The view's triple buffer: a producer publishing as fast as it can and one reader
// copying at the same time. Every copy the reader gets is one whole publication (its
// fields all from the same one), publications arrive in order, and the last one is
// what the reader ends with; the producer never waits (a second producer meanwhile
// is turned away, not made to wait).
TEST (EngineViewBuffer, ReaderGetsWholePublicationsInOrderWhileAProducerRuns)
{
    drn::EngineViewBuffer buffer;
    buffer.resizeGroups (4);
    constexpr int publications = 20000;
    std::atomic<bool> producerDone { false };
    std::thread producer ([&]
    {
        for (int n = 1; n <= publications; ++n)
        {
            auto* view = buffer.tryBeginPublish();
            ASSERT_NE (view, nullptr);
            EXPECT_EQ (buffer.tryBeginPublish(), nullptr);   // one producer at a time
            view->settings.volume = (float) n;
            for (auto& group : view->groups)
                group.volume = (float) n;
            view->currentGroup = n % 4;
            view->pitchBend = (float) n;
            view->instrumentSerial = (std::uint64_t) n;
            buffer.endPublish();
        }
        producerDone = true;
    });

    drn::EngineView copy;
    float last = 0.0f;
    int torn = 0, backwards = 0;
    auto check = [&]
    {
        if (! buffer.read (copy))
            return;
        const float n = copy.settings.volume;
        for (const auto& group : copy.groups)
            torn += group.volume != n ? 1 : 0;
        torn += (copy.pitchBend != n || copy.instrumentSerial != (std::uint64_t) n || copy.currentGroup != (int) n % 4) ? 1 : 0;
        backwards += n < last ? 1 : 0;
        last = n;
    };
    while (! producerDone)
        check();
    producer.join();
    check();
    EXPECT_EQ (torn, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_EQ (last, (float) publications);
    EXPECT_EQ (copy.numGroups(), 4);
}
