// The editor's buttons, combo boxes, labels, MIDI and meters on a real processor:
// clicks and picks reach the engine (structure changes through its queue), MIDI from
// the processor's FIFO lights keys and note buttons and moves knobs, one press of a
// note button plays one note, and the meters follow the processor's levels.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "EditorTestSupport.h"
#include "LibraryFixture.h"
#include "instrument/MGroup.h"
#include "RVUMeter.h"
#include "SwitchFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace libraryfixture;

namespace
{
const char* const controlsSkin =
    "<player width=\"400\" height=\"300\">"
    "<Button 2=\"6\" 8=\"prev\"/>"                   // 0 previous group
    "<Button 2=\"7\" 8=\"next\"/>"                   // 1 next group
    "<Button 2=\"9\" 8=\"panic\"/>"                  // 2
    "<Button 2=\"200\" 3=\"1\" 8=\"dist\"/>"         // 3 toggling effect switch
    "<Button 2=\"200\" 8=\"dist push\"/>"            // 4 pushing it does nothing
    "<Button 2=\"10\" 10=\"60\" 8=\"n60\"/>"         // 5 momentary note 60
    "<Button 2=\"10\" 10=\"60\" 8=\"n60 too\"/>"     // 6 momentary note 60
    "<Button 2=\"10\" 10=\"64\" 3=\"1\" 8=\"t64\"/>" // 7 toggling note 64
    "<Button 2=\"10\" 10=\"316\" 3=\"1\" 8=\"t316\"/>" // 8 toggling, no MIDI note
    "<Button 2=\"102\" 3=\"1\" 9=\"4\" 8=\"C\"/>"    // 9 group C on and off
    "<Combo 2=\"2\"/>"                               // velocity curve
    "<Combo 2=\"102\" 9=\"2\"/>"                     // output pair of group B
    "<Label 2=\"1\"/><Label 2=\"2\"/><Label 2=\"3\"/>"
    "<knob 2=\"207\"/><knob 2=\"9\"/>"
    "<keyboard 2=\"3\" width=\"300\" height=\"60\"/>"
    "<meter 2=\"1\"/><meter 2=\"33\"/><meter 2=\"40\"/>"
    "</player>";

class EditorControls : public HeadlessSettingsTest
{
protected:
    void SetUp() override
    {
        HeadlessSettingsTest::SetUp();

        testsupport::KwoInstrument instrument;
        instrument.name = "Caf\xE9";
        instrument.vendor = "Maker";
        instrument.skinXml = controlsSkin;
        for (const char* name : { "A", "Gr\xC3\xA9", "C" })
        {
            testsupport::KwoGroup group;
            group.name = name;
            group.settings.active = 0;
            instrument.groups.push_back (group);
        }
        instrument.groups[0].settings.active = 1;
        ASSERT_TRUE (testsupport::writeKwo (lib.file ("A.kwo"), instrument));
        rememberFolder (juce::String (lib.path()));

        p = std::make_unique<CDRN>();
        ASSERT_TRUE (pumpUntil ([this] { return ! p->loading.load(); }));
        ASSERT_TRUE (p->lastLoadSucceeded.load());
        p->prepareToPlay (44100.0, 256);
        editor.reset (static_cast<CDRNGUI*> (p->createEditor()));
        panel = editor->getPlayer();
        ASSERT_EQ (panel->buttons.size(), 10);
        ASSERT_EQ (panel->combos.size(), 2);
        ASSERT_EQ (panel->labels.size(), 3);
        ASSERT_EQ (panel->knobs.size(), 2);
        ASSERT_EQ (panel->keyboards.size(), 1);
        ASSERT_EQ (panel->meters.size(), 3);
        render();   // the load's controller resets reach the engine
    }

    void TearDown() override
    {
        editor.reset();
        p.reset();
        HeadlessSettingsTest::TearDown();
    }

    // One block on this thread, as the host's audio thread would run it; the host then
    // stops processing, so that the editor's writes reach the engine at once again.
    void render (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        p->processBlock (buffer, midi);
        p->releaseResources();
    }

    // What the editor queued to the engine since the last call (no block runs meanwhile).
    std::vector<MMidiEvent> queued()
    {
        std::vector<MMidiEvent> events;
        MMidiEvent e;
        while (p->instrument.pendingEvents.pop (e))
            events.push_back (e);
        return events;
    }

    // A click as the framework delivers it (toggling buttons change state first).
    void click (juce::Button& button)
    {
        struct Counter : juce::Button::Listener
        {
            void buttonClicked (juce::Button*) override { ++clicks; }
            int clicks = 0;
        } counter;
        button.addListener (&counter);
        button.triggerClick();
        EXPECT_TRUE (pumpUntil ([&counter] { return counter.clicks > 0; }));
        button.removeListener (&counter);
    }

    juce::Button& button (int i) { return *panel->buttons[i]; }
    MGroup* group (int i) { return p->instrument.getGroup (i); }

    testsupport::TempFolder lib;
    editortest::MessageCatcher skinMessages;
    std::unique_ptr<CDRN> p;
    std::unique_ptr<CDRNGUI> editor;
    CPlayerGUI* panel = nullptr;
};
} // namespace

TEST_F (EditorControls, GroupButtonsAndPanicGoThroughTheEngineQueue)
{
    auto& instrument = p->instrument;
    ASSERT_EQ (instrument.getCurrentGroupIndex(), 0);
    ASSERT_TRUE (instrument.isGroupActive (group (0)));

    // Previous on the first group: nothing.
    click (button (0));
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);
    EXPECT_TRUE (queued().empty());

    // Next: B becomes current at once and the only active group once a block ran.
    click (button (1));
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 1);
    EXPECT_TRUE (instrument.isGroupActive (group (0)));
    render();
    EXPECT_FALSE (instrument.isGroupActive (group (0)));
    EXPECT_TRUE (instrument.isGroupActive (group (1)));
    EXPECT_EQ (instrument.activeGroups.size(), 1u);

    // The labels follow: current group byte by byte, active groups as UTF-8.
    auto* current = panel->labels[1];
    auto* active = panel->labels[2];
    ASSERT_TRUE (pumpUntil ([&] { return active->getText() == juce::String (juce::CharPointer_UTF8 ("Gr\xC3\xA9 ")); }));
    EXPECT_EQ (current->getText(), switches::bytesAsCharacters ("Gr\xC3\xA9"));

    // Next twice: C, then no further (no wrap).
    click (button (1));
    click (button (1));
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 2);
    render();
    EXPECT_TRUE (instrument.isGroupActive (group (2)));
    EXPECT_EQ (instrument.activeGroups.size(), 1u);

    // Group switch 102 on group C (mask 4): queued, like the selection.
    button (9).setToggleState (true, juce::dontSendNotification);
    click (button (9));   // toggles off
    auto events = queued();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].command, MMidiEvent::deactivateGroup);
    EXPECT_EQ (events[0].data1, 2);

    // Panic while suspended does nothing; otherwise one queued fast release.
    instrument.setSuspended (true);
    click (button (2));
    EXPECT_TRUE (queued().empty());
    instrument.setSuspended (false);
    click (button (2));
    events = queued();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].command, MMidiEvent::releaseAllVoices);
    EXPECT_EQ (events[0].data1, 1);
}

TEST_F (EditorControls, EffectSwitchWritesTheEngineAndTellsTheHost)
{
    editortest::HostRecorder host (1);
    const int index = editortest::parameterIndex (*p, "200");
    ASSERT_GE (index, 0);
    p->addListener (&host);

    ASSERT_EQ (p->instrument.settings.distortionOn, 0);
    click (button (3));
    EXPECT_EQ (p->instrument.settings.distortionOn, 1);
    const juce::String i (index);
    EXPECT_EQ (host.events.joinIntoString (","), "begin " + i + ",value " + i + " 1.0,end " + i);

    click (button (3));
    EXPECT_EQ (p->instrument.settings.distortionOn, 0);
    // A button that does not toggle never changes an effect switch.
    click (button (4));
    EXPECT_EQ (p->instrument.settings.distortionOn, 0);
    p->removeListener (&host);
}

TEST_F (EditorControls, OnePressOfANoteButtonPlaysOneNote)
{
    auto& note60 = button (5);
    auto& other60 = button (6);
    auto& keys = panel->keyboardState;

    // Hovering sends nothing.
    note60.setState (juce::Button::buttonOver);
    EXPECT_TRUE (queued().empty());

    note60.setState (juce::Button::buttonDown);
    auto events = queued();
    ASSERT_EQ (events.size(), 1u);   // the keyboard state's echo queues nothing
    EXPECT_EQ (events[0].statusByte, 0x90);
    EXPECT_EQ (events[0].data1, 60);
    EXPECT_EQ (events[0].data2, 100);
    EXPECT_TRUE (keys.isNoteOn (1, 60));
    // The posted note lights the other button of the same note, which sends nothing.
    ASSERT_TRUE (pumpUntil ([&] { return other60.getState() == juce::Button::buttonDown; }));
    EXPECT_TRUE (queued().empty());

    note60.setState (juce::Button::buttonNormal);
    events = queued();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].statusByte, 0x80);
    EXPECT_EQ (events[0].data1, 60);
    EXPECT_EQ (events[0].data2, 0);
    EXPECT_FALSE (keys.isNoteOn (1, 60));
    ASSERT_TRUE (pumpUntil ([&] { return other60.getState() == juce::Button::buttonNormal; }));
    EXPECT_TRUE (queued().empty());

    // Toggling note buttons queue on click and light nothing; a property that is no
    // MIDI note (316 would become 60 in a byte) sends nothing.
    click (button (7));
    click (button (7));
    events = queued();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].statusByte, 0x90);
    EXPECT_EQ (events[0].data1, 64);
    EXPECT_EQ (events[1].statusByte, 0x80);
    EXPECT_FALSE (keys.isNoteOn (1, 64));
    click (button (8));
    click (button (8));
    EXPECT_TRUE (queued().empty());
}

TEST_F (EditorControls, KeyboardPlaysOnItsChannelFromTheMessageThreadOnly)
{
    auto& keys = panel->keyboardState;
    ASSERT_EQ (panel->keyboards[0]->getMidiChannel(), 3);

    keys.noteOn (3, 62, 0.5f);
    keys.noteOff (3, 62, 0.3f);
    auto events = queued();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].statusByte, 0x92);
    EXPECT_EQ (events[0].data1, 62);
    EXPECT_EQ (events[0].data2, 63);   // 0.5 * 127, truncated
    EXPECT_EQ (events[1].statusByte, 0x82);
    EXPECT_EQ (events[1].data2, 0);

    // Another thread feeding the state lights the key but queues nothing.
    std::thread other ([&keys] { keys.noteOn (1, 65, 1.0f); });
    other.join();
    EXPECT_TRUE (keys.isNoteOn (1, 65));
    EXPECT_TRUE (queued().empty());
}

TEST_F (EditorControls, ProcessorMidiLightsKeysAndButtonsAndMovesKnobs)
{
    auto& keys = panel->keyboardState;
    auto* controller7 = panel->knobs[0];
    auto* bend = panel->knobs[1];
    const auto volume = p->instrument.settings.volume;

    const juce::uint8 cc[] = { 0xB0, 7, 127 }, pitch[] = { 0xE0, 0x00, 0x40 }, on[] = { 0x91, 60, 100 };
    ASSERT_TRUE (p->editorMidi.push (cc, 3, 0));
    ASSERT_TRUE (p->editorMidi.push (pitch, 3, 1));
    ASSERT_TRUE (p->editorMidi.push (on, 3, 2));
    editor->drainProcessorMidi();
    EXPECT_DOUBLE_EQ (controller7->getValue(), 1.0);
    EXPECT_NEAR (bend->getValue(), 8192.0 / 16383.0, 1.0e-6);
    EXPECT_TRUE (keys.isNoteOn (2, 60));
    EXPECT_EQ (button (5).getState(), juce::Button::buttonDown);
    EXPECT_EQ (button (6).getState(), juce::Button::buttonDown);
    // Shown only: the engine got these from the processor already.
    EXPECT_TRUE (queued().empty());
    EXPECT_EQ (p->instrument.settings.volume, volume);

    // A note-on with velocity 0 releases.
    const juce::uint8 off[] = { 0x91, 60, 0 };
    ASSERT_TRUE (p->editorMidi.push (off, 3, 0));
    editor->drainProcessorMidi();
    EXPECT_FALSE (keys.isNoteOn (2, 60));
    EXPECT_EQ (button (5).getState(), juce::Button::buttonNormal);
    EXPECT_TRUE (queued().empty());

    // The whole way: the host's controller in a block reaches the knob through the
    // processor's FIFO and the editor's timer.
    p->setEditorShowing (true);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
    render (midi);
    EXPECT_TRUE (pumpUntil ([&] { return controller7->getValue() == 0.0; }));
}

TEST_F (EditorControls, CombosAndLabels)
{
    auto& instrument = p->instrument;
    auto* curve = panel->combos[0];
    auto* outputPair = panel->combos[1];

    EXPECT_EQ (curve->getSelectedItemIndex(), instrument.settings.velocityCurve);
    curve->setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (instrument.settings.velocityCurve, 2);
    outputPair->setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (group (1)->settings.outputPair, 3);
    EXPECT_EQ (group (0)->settings.outputPair, 0);

    // A stored value outside the list clears the box (shown once a block has
    // published it).
    instrument.settings.velocityCurve = 9;
    render();
    editor->refreshAllControls();
    EXPECT_EQ (curve->getSelectedId(), 0);
    EXPECT_TRUE (curve->getText().isEmpty());
    EXPECT_EQ (outputPair->getSelectedItemIndex(), 3);

    // Labels: the name byte by byte; without a current group the first becomes current.
    EXPECT_EQ (panel->labels[0]->getText(), juce::String (juce::CharPointer_UTF8 ("Caf\xC3\xA9")));
    instrument.setCurrentGroupIndex (-1);
    ASSERT_EQ (instrument.getCurrentGroup(), nullptr);
    editor->refreshAllControls();
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);
    EXPECT_EQ (panel->labels[1]->getText(), "A");

    // The selection reaches the active list with the next block; label 3 follows.
    editor->selectGroup (0);
    render();
    editor->refreshAllControls();
    EXPECT_EQ (panel->labels[2]->getText(), "A ");
    editor->selectGroup (3);   // no such group: nothing
    EXPECT_TRUE (queued().empty());
}

TEST_F (EditorControls, MetersShowTheLevelsOfTheLast50ms)
{
    auto* left = panel->meters[0];     // channel 0
    auto* leftSide = panel->meters[1]; // ID 33: every left channel
    auto* none = panel->meters[2];     // no such level
    for (auto* meter : panel->meters)
        for (int i = 0; i < 40; ++i)
            meter->decayLevel();
    ASSERT_FLOAT_EQ (left->getLevel(), -31.0f);

    p->levels[0] = 0.5f;
    p->levels[32] = 1.0f;
    p->levels[33] = 1.0f;   // ID 34, which no meter shows
    editor->updateMeters();
    EXPECT_NEAR (left->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4f);
    EXPECT_FLOAT_EQ (leftSide->getLevel(), 0.0f);
    EXPECT_FLOAT_EQ (none->getLevel(), -31.0f);
    for (int i = 0; i < 34; ++i)
        EXPECT_EQ (p->getLevel (i), 0.0f) << i;

    // A quieter reading does not lower a meter; only the driver does.
    p->levels[0] = 0.1f;
    editor->updateMeters();
    EXPECT_NEAR (left->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4f);
}

namespace
{
// A filmstrip whose frame i (square, side `side`) is filled with grey level 10 * i + 5.
juce::Image numberedFilmstrip (int side, int frames)
{
    juce::Image image (juce::Image::ARGB, side, side * frames, true);
    juce::Graphics g (image);
    for (int i = 0; i < frames; ++i)
    {
        const auto v = (juce::uint8) (10 * i + 5);
        g.setColour (juce::Colour (v, v, v));
        g.fillRect (0, i * side, side, side);
    }
    return image;
}

juce::Image paintOf (juce::Component& c)
{
    juce::Image out (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (out);
    c.paintEntireComponent (g, false);
    return out;
}
} // namespace

TEST (MeterFrames, FrameFollowsTheScaleWhateverItsTop)
{
    // Scale -40 to -10 dB, ten frames; a level above the top reads like the same
    // distance below it.
    const struct { float level; int frame; } cases[] = {
        { -10.0f, 9 }, { -5.0f, 7 }, { -25.0f, 4 }, { -37.0f, 0 }, { -40.0f, 0 }, { -41.0f, 0 },
    };
    for (const auto& c : cases)
    {
        RVUMeter meter (numberedFilmstrip (10, 10));
        meter.setMinimumDb (-40.0f);
        meter.setMaximumDb (-10.0f);
        ASSERT_EQ (meter.getMaximumDb(), -10.0f);
        for (int i = 0; i < 100 && meter.getLevel() > c.level; ++i)
            meter.decayLevel();   // from 0 dB in whole steps
        ASSERT_EQ (meter.getLevel(), c.level);
        EXPECT_EQ (meter.getFrameIndex(), c.frame) << c.level;
        EXPECT_EQ (paintOf (meter).getPixelAt (5, 5).getRed(), 10 * c.frame + 5) << c.level;
    }
}

TEST (MeterFrames, BarRevealsItsShareOnAnyScaleAndDegenerateMetersStayFinite)
{
    juce::Image bar (juce::Image::ARGB, 4, 100, true);
    juce::Graphics (bar).fillAll (juce::Colours::white);

    RLevelMeter meter (bar);
    meter.setMinimumDb (-30.0f);
    meter.setMaximumDb (-10.0f);
    for (int i = 0; i < 10; ++i)
        meter.decayLevel();   // -10 dB: the top, all shown
    EXPECT_EQ (paintOf (meter).getPixelAt (1, 0).getAlpha(), 255);
    for (int i = 0; i < 10; ++i)
        meter.decayLevel();   // -20 dB: the lower half
    auto shown = paintOf (meter);
    EXPECT_EQ (shown.getPixelAt (1, 49).getAlpha(), 0);
    EXPECT_EQ (shown.getPixelAt (1, 50).getAlpha(), 255);

    // A strip wider than high is one frame; a scale without span divides by nothing.
    RVUMeter wide (numberedFilmstrip (10, 1).rescaled (40, 10));
    EXPECT_EQ (wide.getNumFrames(), 1);
    EXPECT_EQ (wide.getFrameIndex(), 0);
    RVUMeter flat (numberedFilmstrip (10, 4));
    flat.setMaximumDb (-20.0f);   // minimum -20 dB: no span
    EXPECT_EQ (flat.getMinimumDb(), flat.getMaximumDb());
    EXPECT_TRUE (std::isfinite (flat.getFraction()));
    EXPECT_EQ (flat.getFrameIndex(), 3);   // at 0 dB, above the top
    for (auto* m : std::initializer_list<juce::Component*> { &wide, &flat })
        paintOf (*m);
    RLevelMeter fading (bar);
    fading.setFadeMode (true);
    fading.setMinimumDb (0.0f);
    EXPECT_EQ (paintOf (fading).getPixelAt (1, 1).getAlpha(), 255);   // 0 dB on a 0 dB scale
}

TEST (MeterFrames, DriverRunsWhileAMeterExists)
{
    juce::Image bar (juce::Image::ARGB, 4, 10, true);
    {
        RLevelMeter meter (bar);
        EXPECT_TRUE (RLevelMeterDriver::get().isTimerRunning());
        meter.setLevel (-5.0f);
        RLevelMeterDriver::get().timerCallback();
        EXPECT_FLOAT_EQ (meter.getLevel(), -1.0f);   // started at 0, one step down
    }
    EXPECT_FALSE (RLevelMeterDriver::get().isTimerRunning());
    RLevelMeter again (bar);
    EXPECT_TRUE (RLevelMeterDriver::get().isTimerRunning());
}
