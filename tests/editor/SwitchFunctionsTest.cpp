// Buttons, combo boxes and labels on the engine: what each switch writes or queues,
// what a refresh shows, the note switch's notes, the combo targets and the label texts.
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "SwitchFunctions.h"

#include <gtest/gtest.h>

namespace
{
struct CountingDelegate : KWODelegate
{
    int groups = 0, parameters = 0;
    bool reportLoadProgress (float, const std::string&, const std::string&) override { return true; }
    bool spareQuery() override { return true; }
    void groupsChanged() override { ++groups; }
    void locateMissingFile (const std::string&, char result[512]) override { result[0] = 0; }
    void parametersChanged() override { ++parameters; }
    void spareNotice() override {}
};

struct Fixture
{
    Fixture()
    {
        instrument.clearGroups();
        for (const char* name : { "A", "B", "C" })
            instrument.addGroup (name);
        instrument.setCurrentGroupIndex (1);
        instrument.setDelegate (&delegate);
    }

    std::vector<MMidiEvent> drainQueue()
    {
        std::vector<MMidiEvent> events;
        MMidiEvent e;
        while (instrument.pendingEvents.pop (e))
            events.push_back (e);
        return events;
    }

    MGroup* group (int i) { return instrument.getGroup (i); }

    MInstrument instrument;
    CountingDelegate delegate;
};
} // namespace

TEST (SwitchFunctions, EffectSwitchesWriteTheirFieldAndUpdate)
{
    Fixture f;
    auto& s = f.instrument.settings;
    const struct { int id; std::int32_t* field; } cases[] = {
        { 200, &s.distortionOn }, { 201, &s.delayOn }, { 202, &s.chorusOn }, { 203, &s.reverbOn }, { 204, &s.cabinetOn },
    };
    for (const auto& c : cases)
    {
        for (const bool on : { true, false })
        {
            const int before = f.delegate.parameters;
            ASSERT_TRUE (switches::applyEffectSwitch (f.instrument, c.id, on)) << c.id;
            EXPECT_EQ (*c.field, on ? 1 : 0) << c.id;
            EXPECT_EQ (f.delegate.parameters, before + 1) << c.id;
            EXPECT_EQ (switches::buttonState (f.instrument, nullptr, c.id), on ? 1 : 0) << c.id;
        }
    }
    EXPECT_FALSE (switches::applyEffectSwitch (f.instrument, 205, true));
    EXPECT_FALSE (switches::applyEffectSwitch (f.instrument, 102, true));
    EXPECT_EQ (switches::buttonState (f.instrument, nullptr, 9), -1);
}

TEST (SwitchFunctions, GroupSwitchesWriteOrQueueForEveryGroupOfTheButton)
{
    Fixture f;
    auto* a = f.group (0);
    auto* c = f.group (2);

    ASSERT_TRUE (switches::applyGroupSwitch (f.instrument, { a, c }, 100, true));
    EXPECT_EQ (a->settings.releaseTrigger, 1);
    EXPECT_EQ (c->settings.releaseTrigger, 1);
    EXPECT_EQ (f.group (1)->settings.releaseTrigger, 0);
    ASSERT_TRUE (switches::applyGroupSwitch (f.instrument, { c }, 101, true));
    EXPECT_EQ (c->settings.disabled, 1);
    EXPECT_EQ (switches::buttonState (f.instrument, c, 100), 1);
    EXPECT_EQ (switches::buttonState (f.instrument, c, 101), 1);
    EXPECT_EQ (switches::buttonState (f.instrument, f.group (1), 101), 0);
    // Without a group the refresh leaves the button alone, and a click changes nothing.
    EXPECT_EQ (switches::buttonState (f.instrument, nullptr, 100), -1);
    EXPECT_FALSE (switches::applyGroupSwitch (f.instrument, {}, 100, true));

    // Activation is never done here: it is queued, one request per group, and the
    // list the audio thread walks is untouched until dispatch.
    f.drainQueue();
    ASSERT_TRUE (switches::applyGroupSwitch (f.instrument, { a, c }, 102, false));
    ASSERT_TRUE (switches::applyGroupSwitch (f.instrument, { c }, 102, true));
    const auto events = f.drainQueue();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].command, MMidiEvent::deactivateGroup);
    EXPECT_EQ (events[0].data1, 0);
    EXPECT_EQ (events[1].command, MMidiEvent::deactivateGroup);
    EXPECT_EQ (events[1].data1, 2);
    EXPECT_EQ (events[2].command, MMidiEvent::activateGroup);
    EXPECT_EQ (events[2].data1, 2);
    EXPECT_FALSE (f.instrument.isGroupActive (c));

    // The refresh reads the group's own active flag.
    c->settings.active = 1;
    EXPECT_EQ (switches::buttonState (f.instrument, c, 102), 1);
    c->settings.active = 0;
    EXPECT_EQ (switches::buttonState (f.instrument, c, 102), 0);
}

TEST (SwitchFunctions, NoteSwitchSendsOnlyMidiNotes)
{
    const struct { juce::var note; int expected; } cases[] = {
        { 64, 64 }, { 0, 0 }, { 127, 127 }, { juce::var(), 0 },   // no property: note 0
        { 128, -1 }, { 300, -1 }, { 316, -1 },                     // 316 would wrap to 60
        { -1, -1 }, { juce::var ("65"), 65 },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        EXPECT_EQ (switches::noteOf (c.note), c.expected) << c.note.toString();
        EXPECT_EQ (switches::queueNoteSwitch (f.instrument, c.note, true), c.expected >= 0);
        EXPECT_EQ (switches::queueNoteSwitch (f.instrument, c.note, false), c.expected >= 0);
        const auto events = f.drainQueue();
        if (c.expected < 0)
        {
            EXPECT_TRUE (events.empty()) << c.note.toString();
            continue;
        }
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].statusByte, 0x90);
        EXPECT_EQ (events[0].data1, c.expected);
        EXPECT_EQ (events[0].data2, 100);
        EXPECT_EQ (events[1].statusByte, 0x80);
        EXPECT_EQ (events[1].data1, c.expected);
        EXPECT_EQ (events[1].data2, 0);
    }
}

TEST (SwitchFunctions, CombosStoreTheChosenIndex)
{
    Fixture f;
    auto& s = f.instrument.settings;
    const struct { int id; int index; std::int32_t* field; bool updates; } cases[] = {
        { 1, 2, &s.interpolation, false },   { 2, 1, &s.velocityCurve, false }, { 3, 2, &s.voiceMode, false },
        { 4, 3, &s.lfoShape, true },         { 5, 3, &s.lfoDestination, false }, { 6, 1, &s.modulationSource, false },
        { 7, 2, &s.filterType, true },       { 200, 13, &s.delaySyncLeft, true }, { 201, 5, &s.delaySyncRight, true },
    };
    for (const auto& c : cases)
    {
        const int before = f.delegate.parameters;
        ASSERT_TRUE (switches::applyComboValue (f.instrument, {}, c.id, c.index)) << c.id;
        EXPECT_EQ (*c.field, c.index) << c.id;
        EXPECT_EQ (f.delegate.parameters, before + (c.updates ? 1 : 0)) << c.id;
        int shown = -1;
        ASSERT_TRUE (switches::comboStoredValue (f.instrument, nullptr, c.id, shown));
        EXPECT_EQ (shown, c.index);
    }

    // An index beyond the item list is not stored.
    EXPECT_FALSE (switches::applyComboValue (f.instrument, {}, 2, 3));
    EXPECT_EQ (s.velocityCurve, 1);
    EXPECT_FALSE (switches::applyComboValue (f.instrument, {}, 8, 0));

    // Group combos write every group given; the output pair stops at 15.
    auto* a = f.group (0);
    auto* c = f.group (2);
    ASSERT_TRUE (switches::applyComboValue (f.instrument, { a, c }, 100, 5));
    EXPECT_EQ (a->settings.rule, 5);
    EXPECT_EQ (c->settings.rule, 5);
    ASSERT_TRUE (switches::applyComboValue (f.instrument, { a }, 101, 3));
    EXPECT_EQ (a->settings.pickMode, 3);
    for (const auto& [index, stored] : std::vector<std::pair<int, int>> { { 0, 0 }, { 15, 15 }, { 16, 15 }, { 40, 15 } })
    {
        ASSERT_TRUE (switches::applyComboValue (f.instrument, { a }, 102, index));
        EXPECT_EQ (a->settings.outputPair, stored) << index;
    }
    EXPECT_FALSE (switches::applyComboValue (f.instrument, {}, 102, 3));   // no group
    int shown = -1;
    EXPECT_FALSE (switches::comboStoredValue (f.instrument, nullptr, 100, shown));
    ASSERT_TRUE (switches::comboStoredValue (f.instrument, a, 101, shown));
    EXPECT_EQ (shown, 3);
}

TEST (SwitchFunctions, LabelTexts)
{
    // Byte by byte: the byte 0xE9 is the character U+00E9, and the text stops at a zero.
    EXPECT_EQ (switches::bytesAsCharacters ("Caf\xE9"), juce::String (juce::CharPointer_UTF8 ("Caf\xC3\xA9")));
    EXPECT_EQ (switches::bytesAsCharacters (std::string ("ab\0cd", 5)), "ab");

    Fixture f;
    EXPECT_EQ (switches::activeGroupNames (f.instrument), "");
    // List order, not the order of activation.
    f.group (2)->settings.active = 1;
    f.group (0)->settings.active = 1;
    EXPECT_EQ (switches::activeGroupNames (f.instrument), "A C ");

    // Active names are UTF-8; a name that is not shows byte by byte.
    f.group (0)->name = "Gr\xC3\xA9";
    f.group (2)->name = "Gr\xE9";
    const auto expected = juce::String (juce::CharPointer_UTF8 ("Gr\xC3\xA9 Gr\xC3\xA9 "));
    EXPECT_EQ (switches::activeGroupNames (f.instrument), expected);
    EXPECT_EQ (switches::bytesAsCharacters (f.group (0)->name).length(), 4);

    // From copies of the records: the copies' flags count, not the live ones, and a
    // group beyond the copies counts as inactive.
    std::vector<MGroupSettings> copies (2);
    copies[1].active = 1;
    EXPECT_EQ (switches::activeGroupNames (f.instrument, copies), "B ");
    copies.clear();
    EXPECT_EQ (switches::activeGroupNames (f.instrument, copies), "");
}
