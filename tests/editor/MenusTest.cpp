// The instrument and group menus as data: folders and sub-menus, item IDs, ticks and
// captions, with Windows paths (explicit separator) and this system's paths; what a
// result does on a processor; the "Open Instrument" chooser's remembered folder.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "CInstrumentMenus.h"
#include "EditorTestSupport.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace libraryfixture;

namespace
{
// "id:text" per item, a '*' after a ticked one; sub-menus as "[caption] items...".
std::string describe (const std::vector<menus::Item>& items)
{
    // Items are joined by single spaces with none in front, so item 1 "A" and a ticked item 2 "B"
    // give "1:A 2:B*".
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : " ") + std::to_string (item.id) + ":" + item.text.toStdString() + (item.ticked ? "*" : "");
    return text;
}

// A menu without sub-menus shows only its items. Otherwise each sub-menu becomes "[caption]
// items", in the menu's own order.
std::string describe (const menus::InstrumentMenu& menu)
{
    if (menu.subMenus.empty())
        return describe (menu.items);
    std::string text;
    for (const auto& sub : menu.subMenus)
        text += (text.empty() ? "[" : " [") + sub.caption.toStdString() + "] " + describe (sub.items);
    return text;
}

// Display name: the file name without extension, taken from the path (Windows paths
// by their backslashes, the others by their slashes).
juce::String nameFrom (const juce::String& path)
{
    // The separator is chosen per path: any '/' makes it a slash path. So "/lib/A\x.kwo" gives
    // "A\x" and "C:\Lib\A.kwo" gives "A". Where the separator or the dot is absent, JUCE keeps the
    // whole text, so "A.kwo" gives "A".
    const auto separator = path.containsChar ('/') ? "/" : "\\";
    return path.fromLastOccurrenceOf (separator, false, false).upToLastOccurrenceOf (".", false, false);
}
} // namespace

// Each case gives the library paths, the current path, the separator handed to buildInstrumentMenu
// and the text describe() must produce.
TEST (InstrumentMenu, FoldersSubMenusIdsAndTicks)
{
    const struct
    {
        const char* what;
        std::vector<const char*> paths;
        const char* current;
        juce::juce_wchar separator;
        const char* expected;
    } cases[] = {
        { "one folder: flat", { "C:\\Lib\\A.kwo", "C:\\Lib\\B.kwo" }, "", '\\', "1:A 2:B" },
        { "two folders in order of first appearance, list indexes as IDs",
          { "C:\\Lib\\Keys\\A.kwo", "C:\\Lib\\Pads\\B.kwo", "C:\\Lib\\Keys\\C.kwo" }, "", '\\', "[Keys] 1:A 3:C [Pads] 2:B" },
        { "a folder's extension is not in its caption", { "C:\\Pianos.set\\A.kwo", "C:\\X\\B.kwo" }, "", '\\', "[Pianos] 1:A [X] 2:B" },
        { "ticked only on an exact match", { "C:\\Lib\\A.kwo", "C:\\Lib\\B.kwo" }, "C:\\Lib\\B.kwo", '\\', "1:A 2:B*" },
        { "letter case counts for the tick", { "C:\\Lib\\A.kwo", "C:\\Lib\\B.kwo" }, "c:\\lib\\b.kwo", '\\', "1:A 2:B" },
        { "a path without separator is its own folder", { "A.kwo", "C:\\Lib\\B.kwo" }, "", '\\', "[A] 1:A [Lib] 2:B" },
        { "a file at the root: the folder is the separator", { "\\A.kwo", "C:\\Lib\\B.kwo" }, "", '\\', "[\\] 1:A [Lib] 2:B" },
        { "this system's paths", { "/home/u/Keys/A.kwo", "/home/u/Pads/B.kwo" }, "/home/u/Pads/B.kwo", '/', "[Keys] 1:A [Pads] 2:B*" },
        { "a backslash in a file name is no folder here", { "/lib/A\\x.kwo", "/lib/B.kwo" }, "", '/', "1:A\\x 2:B" },
        { "two files differing only in case stay two entries",
          { "/lib/Keys/Piano.kwo", "/lib/Pads/X.kwo", "/lib/Keys/piano.kwo" }, "/lib/Keys/piano.kwo", '/',
          "[Keys] 1:Piano 3:piano* [Pads] 2:X" },
        { "an empty library", {}, "", '/', "" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray paths;
        for (const auto* p : c.paths)
            paths.add (p);
        // Item IDs are 1-based list indexes. In the two-folder case, C is third in the list, so it
        // gets ID 3 even though it is second under Keys.
        const auto menu = menus::buildInstrumentMenu (paths, nameFrom, c.current, c.separator);
        // The case's description is streamed into the failure message, so a failing row names
        // itself.
        EXPECT_EQ (describe (menu), c.expected) << c.what;
    }
}

TEST (InstrumentMenu, ItemWithoutADisplayNameIsEmptyAndTheFrameworkMenuMatches)
{
    // Y.kwo has no entry in names, so the name function returns an empty string and its item shows
    // as "2:".
    std::map<juce::String, juce::String> names { { "/a/X.kwo", "Xylo" }, { "/b/Z.kwo", "Zither" } };
    const juce::StringArray paths { "/a/X.kwo", "/a/Y.kwo", "/b/Z.kwo" };
    // count() is checked before operator[], so looking up a missing path adds nothing to the map.
    const auto menu = menus::buildInstrumentMenu (
        paths, [&] (const juce::String& p) { return names.count (p) ? names[p] : juce::String(); }, "/b/Z.kwo", '/');
    EXPECT_EQ (describe (menu), "[a] 1:Xylo 2: [b] 3:Zither*");

    // The framework's menu carries the same structure, every item enabled.
    auto popup = menus::toPopupMenu (menu);
    std::string seen;
    // The library spans two folders, so every top-level item should be a sub-menu.
    for (juce::PopupMenu::MenuItemIterator top (popup); top.next();)
    {
        const auto& sub = top.getItem();
        // ASSERT ends the test before a null sub-menu could be dereferenced.
        ASSERT_NE (sub.subMenu, nullptr);
        seen += "[" + sub.text.toStdString() + "]";
        for (juce::PopupMenu::MenuItemIterator it (*sub.subMenu); it.next();)
        {
            const auto& item = it.getItem();
            EXPECT_TRUE (item.isEnabled);
            seen += " " + std::to_string (item.itemID) + (item.isTicked ? "*" : "");
        }
    }
    // Item texts are left out of seen, so only captions, IDs and ticks are compared with the built
    // menu.
    EXPECT_EQ (seen, "[a] 1 2[b] 3*");
}

TEST (GroupMenu, ItemsTicksAndBytesAsCharacters)
{
    // The second argument is the zero-based index of the ticked group: 1 ticks "Hard", the second
    // item, and -1 ticks none. An empty list gives no items.
    EXPECT_EQ (describe (menus::buildGroupMenu ({ "Soft", "Hard", "Pedal" }, 1)), "1:Soft 2:Hard* 3:Pedal");
    EXPECT_EQ (describe (menus::buildGroupMenu ({ "Soft" }, -1)), "1:Soft");
    EXPECT_TRUE (menus::buildGroupMenu ({}, -1).empty());

    // Each byte one character: the UTF-8 bytes of "é" show as two characters.
    const auto items = menus::buildGroupMenu ({ "Caf\xc3\xa9" }, 0);
    ASSERT_EQ (items.size(), 1u);
    // Each byte becomes one character, so "Caf" plus the two bytes gives length 5, where decoding
    // them as UTF-8 would give 4.
    EXPECT_EQ (items[0].text.length(), 5);
    EXPECT_EQ (items[0].text[3], (juce::juce_wchar) 0xc3);
    EXPECT_EQ (items[0].text[4], (juce::juce_wchar) 0xa9);

    // A menu result maps back to a zero-based index: 0 (dismissed) gives -1 and 3 gives 2.
    EXPECT_EQ (menus::indexForResult (0), -1);
    EXPECT_EQ (menus::indexForResult (3), 2);
}

namespace
{
// lib is a temporary library folder, and skinMessages collects the messages raised while the
// editor is built.
class MenuEditorTest : public HeadlessSettingsTest
{
protected:
    // Loading is asynchronous. This pumps until the processor's loading flag clears and returns
    // pumpUntil's result.
    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    testsupport::TempFolder lib;
    editortest::MessageCatcher skinMessages;
};
} // namespace

TEST_F (MenuEditorTest, MenuResultsLoadTheChosenEntryAndGroupChoicesGoToTheSelection)
{
    ASSERT_TRUE (writeInstrument (lib.file ("Keys/A.kwo"), "Alpha", "V"));
    ASSERT_TRUE (writeInstrument (lib.file ("Keys/C.kwo"), "Gamma", "V"));
    ASSERT_TRUE (writeInstrument (lib.file ("Pads/B.kwo"), "Beta", "V"));
    // The settings point at the library, so the processor built next lists these three files.
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    // createEditor returns a base pointer, which is cast for the menu methods. editor is declared
    // after p, so it is destroyed before the processor.
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));

    juce::StringArray shown;
    // shown is filled with the listed paths, so result ID n stands for shown[n - 1].
    const auto menu = editor->buildInstrumentMenu (shown);
    ASSERT_EQ (shown.size(), 3);
    ASSERT_EQ (menu.subMenus.size(), 2u);
    EXPECT_EQ (menu.subMenus[0].caption, "Keys");
    EXPECT_EQ (menu.subMenus[1].caption, "Pads");
    // The first instrument is the one loaded and ticked.
    int ticked = 0;
    for (const auto& sub : menu.subMenus)
        for (const auto& item : sub.items)
            if (item.ticked)
                ticked = item.id;
    // The ticked ID minus one indexes shown, so the tick must mark the path the processor reports
    // as current.
    EXPECT_EQ (shown[ticked - 1], p.getCurrentPath());

    // Dismissing does nothing; a choice loads that entry.
    editor->instrumentChosen (shown, 0);
    EXPECT_FALSE (p.loading.load());
    const int last = shown.size();
    // The highest ID, shown.size(), loads the last entry and makes its index, last - 1, current.
    editor->instrumentChosen (shown, last);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getCurrentPath(), shown[last - 1]);
    EXPECT_EQ (p.currentIndex.load(), last - 1);

    // The library changed while the menu was open: the shown entry is loaded by its path.
    const auto firstShown = shown[0];
    juce::StringArray stale { "/nowhere/else.kwo", firstShown };
    // Result 2 refers to the second entry of the list that was shown. That entry is loaded by its
    // path, whatever its position in the processor's own list.
    editor->instrumentChosen (stale, 2);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_EQ (p.getCurrentPath(), firstShown);
    editor->instrumentChosen (shown, 99);   // outside what was shown: nothing
    EXPECT_FALSE (p.loading.load());

}

TEST_F (MenuEditorTest, GroupMenuListsTheGroupsAndAChoiceSelectsOne)
{
    // Three named groups go into the library's only file, so this instrument is the one loaded.
    testsupport::KwoInstrument instrument;
    instrument.name = "Three";
    instrument.vendor = "V";
    for (const char* name : { "Soft", "Hard", "Pedal" })
    {
        testsupport::KwoGroup group;
        group.name = name;
        instrument.groups.push_back (group);
    }
    ASSERT_TRUE (testsupport::writeKwo (lib.file ("Three.kwo"), instrument));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));

    // With group 0 current, the first item must be the ticked one.
    p.instrument.setCurrentGroupIndex (0);
    auto items = editor->buildGroupMenu();
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[2].text, "Pedal");
    EXPECT_TRUE (items[0].ticked);

    // Dismissed, or beyond the list: nothing changes.
    editor->groupChosen (0);
    editor->groupChosen (9);
    EXPECT_EQ (p.instrument.getCurrentGroupIndex(), 0);

    // The third item makes the third group current and, once the engine has taken the
    // queued selection, the only active one.
    editor->groupChosen (3);
    // The current index changes at once, but activation waits for the engine.
    EXPECT_EQ (p.instrument.getCurrentGroupIndex(), 2);
    std::vector<float> l (64), r (64);
    float* channels[2] = { l.data(), r.data() };
    // Rendering one 64-frame block on two channels lets the engine take the queued selection
    // before isGroupActive is checked.
    p.instrument.renderInstrument (channels, 2, 64);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (p.instrument.isGroupActive (p.instrument.getGroup (i)), i == 2) << i;
    // Rebuilding the menu shows that the tick follows the current group.
    items = editor->buildGroupMenu();
    EXPECT_TRUE (items[2].ticked);
    EXPECT_FALSE (items[0].ticked);
}

TEST_F (MenuEditorTest, OpenInstrumentRemembersItsFolder)
{
    ASSERT_TRUE (writeInstrument (lib.file ("A.kwo"), "Alpha", "V"));
    testsupport::TempFolder other;
    // X.kwo lives in a separate temporary folder, so the folder remembered after opening it
    // differs from lib.
    ASSERT_TRUE (writeInstrument (other.file ("Sounds/X.kwo"), "Xeno", "V"));
    rememberFolder (juce::String (lib.path()));

    {
        CDRN p;
        ASSERT_TRUE (waitForLoad (p));
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));

        std::vector<juce::File> starts;
        juce::File answer;
        // The hook stands in for the folder chooser. It records each start folder and returns
        // answer, which is an empty File on the first call and so acts as a cancel.
        p.chooseFolderHook = [&] (const juce::String& title, const juce::File& start)
        {
            EXPECT_EQ (title, "Open Instrument");
            starts.push_back (start);
            return answer;
        };

        // Nothing remembered: the module's folder. Cancelled: the key stays empty.
        editor->openInstrumentChooser();
        // Nothing is stored under "load instrument" yet, so the chooser starts in the module's
        // parent folder.
        EXPECT_EQ (starts.back(), juce::File (CDRN::getModulePath()).getParentDirectory());
        EXPECT_TRUE (p.settingsFile->getValue ("load instrument").isEmpty());
        EXPECT_FALSE (p.loading.load());

        // answer is set before the second call, so this time the chooser returns X.kwo.
        answer = juce::File (juce::String (other.file ("Sounds/X.kwo")));
        editor->openInstrumentChooser();
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_EQ (p.getCurrentPath(), answer.getFullPathName());
        const auto folder = answer.getParentDirectory().getFullPathName();
        // Keys are found whatever their letter case.
        EXPECT_EQ (p.settingsFile->getValue ("Load Instrument"), folder);
        editor->openInstrumentChooser();
        // The next opening starts in the folder that was just remembered.
        EXPECT_EQ (starts.back(), answer.getParentDirectory());

        // A file that fails to load still leaves its folder remembered.
        ASSERT_TRUE (testsupport::writeBytes (lib.file ("Broken.kwo"), { 1, 2, 3 }));
        juce::StringArray messages;
        // Three bytes are no valid instrument, so the load fails and the hook collects the message
        // it raises.
        p.showMessageHook = [&] (const juce::String& m) { messages.add (m); };
        answer = juce::File (juce::String (lib.file ("Broken.kwo")));
        editor->openInstrumentChooser();
        ASSERT_TRUE (waitForLoad (p));
        // The message can arrive after the loading flag clears, so the test pumps until exactly
        // one is seen.
        EXPECT_TRUE (pumpUntil ([&] { return messages.size() == 1; }));
        EXPECT_EQ (p.settingsFile->getValue ("load instrument"), answer.getParentDirectory().getFullPathName());

        // A stored text that is no full path starts in the module's folder.
        p.settingsFile->setValue ("load instrument", "relative/folder");
        editor->openInstrumentChooser();
        EXPECT_EQ (starts.back(), juce::File (CDRN::getModulePath()).getParentDirectory());
        // The real folder is stored back, so the value that outlives p matches the check after
        // this scope.
        p.settingsFile->setValue ("load instrument", folder);
    }
    // The folder lasts to the next processor through the settings file.
    EXPECT_EQ (storedValue ("load instrument"), juce::File (juce::String (other.file ("Sounds/X.kwo"))).getParentDirectory().getFullPathName());
}

TEST_F (MenuEditorTest, PressesOnOtherLabelsOrTheBackgroundOpenNothing)
{
    ASSERT_TRUE (writeInstrument (lib.file ("A.kwo"), "Alpha", "V"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    // The hook counts each time the chooser opens and returns an empty File, so nothing loads.
    int choosers = 0;
    p.chooseFolderHook = [&] (const juce::String&, const juce::File&) { ++choosers; return juce::File(); };

    juce::Label other;
    // The labels differ only in their "2" property, which the editor reads to tell which label was
    // pressed.
    other.getProperties().set ("2", 3);
    juce::Label instrumentLabel;
    instrumentLabel.getProperties().set ("2", 1);
    auto eventOn = [] (juce::Component& c)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // The event's component and originator are both c, and its click count is 2.
        return juce::MouseEvent (source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), {},
                                 juce::Time::getCurrentTime(), 2, false);
    };
    editor->mouseDown (eventOn (other));
    editor->mouseDown (eventOn (*editor));
    editor->mouseDoubleClick (eventOn (other));
    editor->mouseDoubleClick (eventOn (*editor));
    // dismissAllActiveMenus returns false when no menu was open, which shows that none of these
    // presses opened a popup.
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false);
    EXPECT_EQ (choosers, 0);
    // A double-click on the instrument name opens the chooser.
    editor->mouseDoubleClick (eventOn (instrumentLabel));
    EXPECT_EQ (choosers, 1);
}
