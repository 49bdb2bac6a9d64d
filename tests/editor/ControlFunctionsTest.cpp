// Knobs and faders on the engine: what each function ID writes at a few positions,
// what it shows, its double-click default, group masks, controllers, and the fader's
// mouse gestures.
#include "ControlFunctions.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "RFader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Counts the engine's reports that its parameters were updated.
struct UpdateCounter : KWODelegate
{
    bool reportLoadProgress (float, const std::string&, const std::string&) override { return true; }
    bool spareQuery() override { return true; }
    void groupsChanged() override {}
    void locateMissingFile (const std::string&, char result[512]) override { result[0] = 0; }
    void parametersChanged() override { ++updates; }
    void spareNotice() override {}
    int updates = 0;
};

struct Instrument
{
    Instrument()
    {
        instrument.clearGroups();   // a new instrument has a default group
        for (const char* name : { "A", "B", "C" })
            instrument.addGroup (name);
        instrument.setCurrentGroupIndex (1);
    }

    std::vector<MMidiEvent> drainQueue()
    {
        std::vector<MMidiEvent> events;
        MMidiEvent e;
        while (instrument.pendingEvents.pop (e))
            events.push_back (e);
        return events;
    }

    MInstrument instrument;
};
} // namespace

TEST (ControlFunctions, InstrumentValuesWrittenShownAndDefaults)
{
    Instrument fixture;
    auto& inst = fixture.instrument;
    const auto& s = inst.settings;

    UpdateCounter counter;
    inst.setDelegate (&counter);

    const struct { int id; double x; std::function<double()> field; double written; double defaultValue; bool update; } cases[] = {
        { 1,   0.25, [&] { return s.glideTime; },       250.0,  0.5,              false },
        { 2,   1.0,  [&] { return s.volume; },          6.0,    1.0 - 6.0 / 36.0, true },
        { 2,   0.0,  [&] { return s.volume; },          -30.0,  1.0 - 6.0 / 36.0, true },
        { 3,   0.75, [&] { return s.pan; },             0.5,    0.5,              true },
        { 4,   0.5,  [&] { return s.lfoRate; },         10.02,  0.0,              true },
        { 5,   0.3,  [&] { return s.lfoDepth; },        0.3,    0.0,              false },
        { 6,   0.6,  [&] { return s.effectDepth; },     0.6,    0.0,              false },
        { 7,   0.5,  [&] { return s.velocityFloor; },   -30.0,  0.0,              true },
        { 8,   0.5,  [&] { return s.velocityOffset; },  -15.0,  1.0,              true },
        { 10,  0.3,  [&] { return s.filterCutoff; },    0.3,    1.0,              true },
        { 11,  0.5,  [&] { return s.fixedVelocity; },   63.0,   -1.0,             false },
        { 11,  1.0,  [&] { return s.fixedVelocity; },   127.0,  -1.0,             false },
        { 400, 0.2,  [&] { return s.distortionDrive; }, 0.2,    0.5,              true },
        { 402, 0.9,  [&] { return s.distortionMix; },   0.9,    0.5,              true },
        { 405, 0.1,  [&] { return s.delayTime; },       0.1,    0.25,             true },
        { 406, 0.4,  [&] { return s.delayFeedback; },   0.4,    0.3,              true },
        { 414, 0.7,  [&] { return s.reverbMix; },       0.7,    0.5,              true },
    };
    for (const auto& c : cases)
    {
        counter.updates = 0;
        ASSERT_TRUE (controls::applyControlValue (inst, {}, c.id, c.x)) << c.id;
        EXPECT_EQ (counter.updates, c.update ? 1 : 0) << c.id;
        EXPECT_NEAR (c.field(), c.written, 1.0e-4) << c.id << " at " << c.x;
        // The knob shows where it was put (IDs 7, 8, 11 through their whole-number steps).
        const double shown = controls::getControlValue (inst, nullptr, c.id);
        const double expectedShown = c.id == 11 ? c.written / 127.0 : (c.id == 4 ? c.x + 0.001 : c.x);
        EXPECT_NEAR (shown, expectedShown, 1.0e-4) << c.id;
        EXPECT_NEAR (controls::getControlDefaultValue (c.id), c.defaultValue, 1.0e-7) << c.id;
    }

    // The double-click default of the volume writes 0 dB.
    controls::applyControlValue (inst, {}, 2, controls::getControlDefaultValue (2));
    EXPECT_NEAR (s.volume, 0.0f, 1.0e-5f);

    // Pitch bend: 0.75 bends half way up.
    controls::applyControlValue (inst, {}, 9, 0.75);
    EXPECT_FLOAT_EQ (inst.getPitchBend(), 0.5f);
    EXPECT_DOUBLE_EQ (controls::getControlValue (inst, nullptr, 9), 0.75);

    inst.setDelegate (nullptr);

    // Skewed IDs.
    EXPECT_TRUE (controls::isSkewed (1));
    EXPECT_TRUE (controls::isSkewed (10));
    EXPECT_FALSE (controls::isSkewed (2));
}

TEST (ControlFunctions, UnknownAndTextIdsDoNothing)
{
    Instrument fixture;
    const auto before = fixture.instrument.settings;
    for (const juce::var& id : { juce::var (0), juce::var (12), juce::var (99), juce::var (108), juce::var (403),
                                 juce::var (415), juce::var ("2"), juce::var ("https://example.com"), juce::var() })
    {
        EXPECT_FALSE (controls::applyControlValue (fixture.instrument, {}, id, 0.5)) << id.toString();
        EXPECT_EQ (controls::getControlValue (fixture.instrument, nullptr, id), 0.0) << id.toString();
        EXPECT_EQ (controls::getControlDefaultValue (id), -1.0) << id.toString();
    }
    EXPECT_EQ (std::memcmp (&before, &fixture.instrument.settings, sizeof (before)), 0);
    EXPECT_TRUE (fixture.drainQueue().empty());

    // A position that is not a number writes nothing.
    EXPECT_FALSE (controls::applyControlValue (fixture.instrument, {}, 2, std::nan ("")));
    EXPECT_FALSE (std::isnan (fixture.instrument.settings.volume));
}

TEST (ControlFunctions, ControllersUpTo127AreQueued)
{
    Instrument fixture;
    EXPECT_TRUE (controls::applyControlValue (fixture.instrument, {}, 207, 0.5));
    EXPECT_TRUE (controls::applyControlValue (fixture.instrument, {}, 327, 1.0));
    EXPECT_TRUE (controls::applyControlValue (fixture.instrument, {}, 200, 0.0));
    // Numbers 128..199 are no MIDI controllers: nothing is sent.
    EXPECT_FALSE (controls::applyControlValue (fixture.instrument, {}, 328, 0.5));
    EXPECT_FALSE (controls::applyControlValue (fixture.instrument, {}, 399, 0.5));

    const auto events = fixture.drainQueue();
    ASSERT_EQ (events.size(), 3u);
    const struct { int controller, value; } expected[] = { { 7, 64 }, { 127, 127 }, { 0, 0 } };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (events[i].statusByte, 0xb0);
        EXPECT_EQ (events[i].data1, expected[i].controller);
        EXPECT_EQ (events[i].data2, expected[i].value);
    }
    EXPECT_EQ (controls::getControlValue (fixture.instrument, nullptr, 207), 0.0);
    EXPECT_EQ (controls::getControlDefaultValue (250), -1.0);
}

TEST (ControlFunctions, GroupValuesFollowTheMask)
{
    Instrument fixture;
    auto& inst = fixture.instrument;
    controls::MaskCache masks;

    // "5": groups 0 and 2.
    auto groups = controls::groupsForMask (inst, masks.get ("5"));
    ASSERT_EQ (groups.size(), 2u);
    EXPECT_EQ (groups[0], inst.getGroup (0));
    EXPECT_EQ (groups[1], inst.getGroup (2));
    controls::applyControlValue (inst, groups, 101, 0.8);
    EXPECT_FLOAT_EQ (inst.getGroup (0)->settings.attackScale, 1.6f);
    EXPECT_FLOAT_EQ (inst.getGroup (2)->settings.attackScale, 1.6f);
    EXPECT_NE (inst.getGroup (1)->settings.attackScale, 1.6f);
    EXPECT_DOUBLE_EQ (controls::getControlValue (inst, groups[0], 101), 0.8f / 1.0);

    // No mask, "-1", a mask naming no existing group, a negative mask: the current group.
    for (const char* text : { "", "-1", "8", "340282366920938463463374607431768211456", "abc" })
    {
        const auto current = controls::groupsForMask (inst, masks.get (text));
        ASSERT_EQ (current.size(), 1u) << text;
        EXPECT_EQ (current[0], inst.getGroup (1)) << text;
    }
    // Each text is parsed once.
    EXPECT_EQ (&masks.get ("5"), &masks.get ("5"));

    const struct { int id; double x; std::function<float (const MGroupSettings&)> field; float written; } cases[] = {
        { 100, 0.5,  [] (const MGroupSettings& g) { return g.volume; },       -12.0f },
        { 102, 0.25, [] (const MGroupSettings& g) { return g.decayScale; },   0.5f },
        { 103, 1.0,  [] (const MGroupSettings& g) { return g.sustainScale; }, 2.0f },
        { 104, 0.0,  [] (const MGroupSettings& g) { return g.releaseScale; }, 0.0f },
        { 105, 0.3,  [] (const MGroupSettings& g) { return g.releaseDecay; }, 300.0f },
        { 106, 0.25, [] (const MGroupSettings& g) { return g.pan; },          -0.5f },
        { 107, 0.75, [] (const MGroupSettings& g) { return g.tune; },         6.0f },
    };
    for (const auto& c : cases)
    {
        const auto one = controls::groupsForMask (inst, masks.get ("4"));
        ASSERT_TRUE (controls::applyControlValue (inst, one, c.id, c.x)) << c.id;
        EXPECT_NEAR (c.field (inst.getGroup (2)->settings), c.written, 1.0e-4f) << c.id;
        EXPECT_NEAR (controls::getControlValue (inst, inst.getGroup (2), c.id), c.x, 1.0e-6) << c.id;
        EXPECT_EQ (controls::getControlValue (inst, nullptr, c.id), 0.0) << c.id;
    }

    // Without groups at all nothing is written.
    MInstrument empty;
    empty.clearGroups();
    EXPECT_TRUE (controls::groupsForMask (empty, masks.get ("")).empty());
    EXPECT_FALSE (controls::applyControlValue (empty, {}, 101, 0.5));
}

TEST (FaderGestures, ClickDragWheelAndDoubleClick)
{
    struct Recorder : RFaderDelegate
    {
        void faderValueChanged (RFader* f, bool final) override { calls.push_back ({ f->getValue(), final }); }
        std::vector<std::pair<float, bool>> calls;
    } recorder;

    RFader fader;
    fader.setThumbImage (juce::Image (juce::Image::ARGB, 20, 10, true));
    fader.setBounds (0, 0, 20, 110);   // travel 100
    fader.delegate = &recorder;
    ASSERT_EQ (fader.getTravel(), 100);
    EXPECT_EQ (fader.getThumbPosition(), 0);   // value 1: at the top

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto event = [&] (float y, float downY, int clicks = 1)
    {
        return juce::MouseEvent (source, { 5.0f, y }, {}, juce::MouseInputSource::invalidPressure,
                                 juce::MouseInputSource::invalidOrientation, juce::MouseInputSource::invalidRotation,
                                 juce::MouseInputSource::invalidTiltX, juce::MouseInputSource::invalidTiltY,
                                 &fader, &fader, juce::Time::getCurrentTime(), { 5.0f, downY },
                                 juce::Time::getCurrentTime(), clicks, false);
    };

    // Pressing the thumb's far edge grabs it; a drag moves it and notifies "not final";
    // the release after a drag notifies nothing.
    fader.mouseDown (event (10.0f, 10.0f));
    EXPECT_TRUE (fader.isGrabbed());
    fader.mouseDrag (event (35.0f, 10.0f));
    ASSERT_EQ (recorder.calls.size(), 1u);
    EXPECT_FLOAT_EQ (recorder.calls[0].first, 0.75f);
    EXPECT_FALSE (recorder.calls[0].second);
    fader.mouseUp (event (35.0f, 10.0f));
    EXPECT_EQ (recorder.calls.size(), 1u);
    EXPECT_FALSE (fader.isGrabbed());

    // One pixel past the thumb does not grab; the release on the track moves the thumb's
    // top edge there and notifies once, final.
    recorder.calls.clear();
    fader.mouseDown (event (36.0f, 36.0f));
    EXPECT_FALSE (fader.isGrabbed());
    fader.mouseUp (event (90.0f, 36.0f));
    ASSERT_EQ (recorder.calls.size(), 1u);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.1f);
    EXPECT_TRUE (recorder.calls[0].second);
    EXPECT_EQ (fader.getThumbPosition(), 90);

    // Below the lowest thumb position: 0.
    fader.mouseDown (event (105.0f, 105.0f));
    fader.mouseUp (event (105.0f, 105.0f));
    EXPECT_EQ (fader.getValue(), 0.0f);

    // Double-click: the function's default, or nothing without one.
    recorder.calls.clear();
    fader.setDoubleClickValue (0.5f);
    fader.mouseDoubleClick (event (50.0f, 50.0f, 2));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    fader.setDoubleClickValue (-1.0f);
    fader.mouseDoubleClick (event (50.0f, 50.0f, 2));
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    EXPECT_EQ (recorder.calls.size(), 1u);

    // The wheel: vertical delta on a vertical fader; at 1.0 upwards it stays but notifies.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.25f;
    wheel.deltaX = 0.5f;
    fader.mouseWheelMove (event (0, 0), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
    fader.setValue (1.0f, true, false);
    recorder.calls.clear();
    fader.mouseWheelMove (event (0, 0), wheel);
    EXPECT_EQ (fader.getValue(), 1.0f);
    EXPECT_EQ (recorder.calls.size(), 1u);

    // A horizontal fader takes the horizontal delta when there is one.
    fader.setVertical (false);
    fader.setValue (0.0f, true, false);
    fader.mouseWheelMove (event (0, 0), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    wheel.deltaX = 0.0005f;
    fader.mouseWheelMove (event (0, 0), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.75f);
}

// The knob and fader functions that are settings fields write the field of that
// field's row, and name the row so that the editor hands the value to the row's host
// parameter; the others are the editor's own and are queued.
TEST (ControlFunctions, SettingsFieldIdsWriteTheirRowsField)
{
    using Kind = controls::ControlWrite::Kind;
    int rowsSeen = 0;
    for (const auto& row : engine::settingsFields)
    {
        if (row.instrumentSwitch != nullptr)
            continue;   // the effect switches are buttons; on knobs 200 to 203 are controllers
        ++rowsSeen;
        SCOPED_TRACE (row.number);
        const auto w = controls::controlWrite (row.number, 0.5);
        EXPECT_EQ (w.hostField, &row);
        if (row.section == SettingsField::Section::group)
        {
            EXPECT_EQ (w.kind, Kind::groupFloat);
            EXPECT_EQ (w.groupFloat, row.groupFloat);
        }
        else
        {
            EXPECT_EQ (w.kind, Kind::instrumentFloat);
            EXPECT_EQ (w.instrumentFloat, row.instrumentFloat);
        }
        EXPECT_EQ (controls::isSkewed (row.number), row.skew != 1.0f);
    }
    EXPECT_EQ (rowsSeen, 26);   // 6 instrument, 13 effect and 7 group values

    const struct { int id; Kind kind; } ownFunctions[] = {
        { 6, Kind::instrumentFloat }, { 7, Kind::instrumentInt }, { 8, Kind::instrumentInt },
        { 11, Kind::instrumentInt }, { 105, Kind::groupFloat }, { 9, Kind::pitchBend }, { 207, Kind::controller },
    };
    for (const auto& f : ownFunctions)
    {
        SCOPED_TRACE (f.id);
        const auto w = controls::controlWrite (f.id, 0.5);
        EXPECT_EQ (w.kind, f.kind);
        EXPECT_EQ (w.hostField, nullptr);
    }
    EXPECT_EQ (controls::controlWrite (403, 0.5).kind, Kind::none);
    EXPECT_EQ (controls::controlWrite ("2", 0.5).kind, Kind::none);
}
