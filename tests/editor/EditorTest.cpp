// The editor on a real processor: the no-instrument page and the way out of it, the
// panel after loads, the retry after a failed load, posted calls that outlive the
// editor, and screenshots of what the user sees.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "DefaultSkin.h"
#include "EditorTestSupport.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
class EditorTest : public HeadlessSettingsTest
{
protected:
    // An instrument without samples, with the given skin text.
    bool writeSkinnedInstrument (const std::string& file, const std::string& name, const std::string& skinText,
                                 std::uint32_t colour = 0xff802020)
    {
        return editortest::writeSkinnedInstrument (lib.file (file), name, skinText, colour);
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    static juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    testsupport::TempFolder lib;
    testsupport::TempFolder emptyLib;
    editortest::MessageCatcher skinMessages;
};
} // namespace

TEST_F (EditorTest, NoInstrumentPageLeadsToThePanelOnceAFolderIsChosen)
{
    rememberFolder (juce::String (emptyLib.path()));
    CDRN p;
    juce::StringArray processorMessages;
    p.showMessageHook = [&] (const juce::String& m) { processorMessages.add (m); };
    ASSERT_TRUE (p.getInstrumentFiles().isEmpty());

    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* page = editor->getNoInstrumentPage();
    ASSERT_NE (page, nullptr);
    EXPECT_TRUE (page->isVisible());
    EXPECT_FALSE (editor->getPlayer()->isVisible());
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 250);
    EXPECT_EQ (page->getBounds(), editor->getLocalBounds());

    juce::Label* label = nullptr;
    juce::TextButton* button = nullptr;
    for (auto* child : page->getChildren())
    {
        if (auto* l = dynamic_cast<juce::Label*> (child)) label = l;
        if (auto* b = dynamic_cast<juce::TextButton*> (child)) button = b;
    }
    ASSERT_NE (label, nullptr);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (label->getText(), "Cannot find any instruments.");
    EXPECT_EQ (button->getButtonText(), "Choose folder...");
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (225, 110, 150, 30));

    const auto pageShot = snapshot (*editor);
    EXPECT_TRUE (editortest::savePng (pageShot, "editor_no_instruments.png"));
    EXPECT_EQ (pageShot.getPixelAt (5, 5), juce::Colour (0xffd3d3d3));

    // A cancelled choice and a folder that does not exist change nothing.
    int asked = 0;
    juce::File answer;
    p.chooseFolderHook = [&] (const juce::String& title, const juce::File&)
    {
        ++asked;
        EXPECT_EQ (title, "Locate instrument folder");
        return answer;
    };
    answer = juce::File();
    button->onClick();
    answer = juce::File (juce::String (lib.path())).getChildFile ("missing");
    button->onClick();
    EXPECT_EQ (asked, 2);
    EXPECT_TRUE (page->isVisible());
    EXPECT_TRUE (p.getInstrumentFiles().isEmpty());

    // A folder with an instrument: once it has loaded, the panel replaces the page.
    ASSERT_TRUE (writeSkinnedInstrument ("Alpha.kwo", "Alpha", std::string (defaultSkinXml, defaultSkinXmlSize)));
    answer = juce::File (juce::String (lib.path()));
    button->onClick();
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getPlayer()->isVisible(); }));
    EXPECT_FALSE (page->isVisible());
    EXPECT_EQ (editor->getWidth(), 593);
    EXPECT_EQ (editor->getHeight(), 242);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (processorMessages.isEmpty());
    EXPECT_TRUE (skinMessages.messages.empty());
}

TEST_F (EditorTest, PanelShowsTheInstrumentAndItsSkin)
{
    ASSERT_TRUE (writeSkinnedInstrument ("Alpha.kwo", "Alpha Keys", std::string (defaultSkinXml, defaultSkinXmlSize)));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (p.lastLoadSucceeded);

    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    EXPECT_EQ (editor->getNoInstrumentPage(), nullptr);
    auto* panel = editor->getPlayer();
    ASSERT_TRUE (panel->isVisible());
    EXPECT_EQ (editor->getBounds().getWidth(), 593);
    ASSERT_EQ (panel->labels.size(), 2);
    EXPECT_EQ (panel->labels[0]->getText(), "Alpha Keys");
    EXPECT_EQ (panel->labels[1]->getText(), "Main Group");

    // Let the meters fall to rest, as they do a moment after the editor opens.
    pumpUntil ([&] { return panel->meters[0]->getLevel() < -30.0f; }, 5000);
    const auto shot = snapshot (*editor);
    EXPECT_TRUE (editortest::savePng (shot, "editor_default_skin.png"));
    ASSERT_EQ (shot.getWidth(), 593);
    ASSERT_EQ (shot.getHeight(), 242);
    // The red-brown panel, the white name on the dark display, the white keys.
    const auto panelColour = shot.getPixelAt (30, 100);
    EXPECT_GT (panelColour.getRed(), panelColour.getGreen() + 20);
    EXPECT_GT (panelColour.getRed(), panelColour.getBlue() + 20);
    bool whiteText = false;
    for (int x = 173; x < 459 && ! whiteText; ++x)
        for (int y = 62; y < 83 && ! whiteText; ++y)
            whiteText = shot.getPixelAt (x, y).getBrightness() > 0.8f;
    EXPECT_TRUE (whiteText);
    EXPECT_GT (shot.getPixelAt (20, 230).getBrightness(), 0.8f);   // a white key

    // A refresh while no load runs sets the labels again from the instrument.
    panel->labels[0]->setText ("Scribbled", juce::dontSendNotification);
    p.triggerEditorUpdate();
    EXPECT_TRUE (pumpUntil ([&] { return panel->labels[0]->getText() == "Alpha Keys"; }));

    // A refresh request while loading is dropped.
    p.loading = true;
    panel->labels[0]->setText ("Scribbled", juce::dontSendNotification);
    p.triggerEditorUpdate();
    for (int i = 0; i < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (panel->labels[0]->getText(), "Scribbled");
    p.loading = false;
}

TEST_F (EditorTest, CustomSkinAndBrokenSkin)
{
    ASSERT_TRUE (writeSkinnedInstrument ("A.kwo", "A", "<player width=\"300\" height=\"120\"><label 2=\"1\" x=\"10\" y=\"10\" width=\"200\" height=\"20\"/></player>"));
    ASSERT_TRUE (writeSkinnedInstrument ("B.kwo", "B", "<skin/>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 120);

    // The broken skin: its message, and the panel left empty at its size.
    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return skinMessages.messages.size() == 1; }));
    EXPECT_EQ (skinMessages.messages[0].title, "Trevo Sampler Player");
    EXPECT_EQ (skinMessages.messages[0].text, "No Player Node found");
    EXPECT_TRUE (editor->getPlayer()->labels.isEmpty());
    EXPECT_EQ (editor->getWidth(), 300);
    EXPECT_EQ (editor->getHeight(), 120);

    // Every editor that opens on it says so again; a new panel takes 600 x 250.
    for (int i = 2; i <= 3; ++i)
    {
        editor.reset (static_cast<CDRNGUI*> (p.createEditor()));
        EXPECT_EQ (skinMessages.messages.size(), (size_t) i - 1);   // not from inside the constructor
        ASSERT_TRUE (pumpUntil ([&] { return skinMessages.messages.size() == (size_t) i; }));
        EXPECT_EQ (skinMessages.messages.back().text, "No Player Node found");
        EXPECT_EQ (editor->getWidth(), 600);
        EXPECT_EQ (editor->getHeight(), 250);
    }
}

// After a failed load an opening editor asks for the instrument once more, but an
// instrument that keeps failing is not requested again and again.
TEST_F (EditorTest, FailedLoadIsRetriedOnceNotInALoop)
{
    auto bytes = testsupport::buildKwo ([]
    {
        testsupport::KwoInstrument i;
        i.name = "Broken";
        i.vendor = "Maker";
        i.groups.resize (1);
        return i;
    }());
    bytes.resize (bytes.size() - 10);
    ASSERT_TRUE (testsupport::writeBytes (lib.file ("b.kwo"), bytes));
    rememberFolder (juce::String (lib.path()));

    CDRN p;
    juce::StringArray messages;
    p.showMessageHook = [&] (const juce::String& m) { messages.add (m); };
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_FALSE (p.lastLoadSucceeded);
    EXPECT_TRUE (messages.isEmpty());   // no editor: the failure was not shown

    {
        // The editor's retry, which may fail before the constructor returns: its failure
        // is shown all the same.
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
        ASSERT_TRUE (waitForLoad (p));
        ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 1; }));
        EXPECT_FALSE (p.lastLoadSucceeded);
        for (int i = 0; i < 10; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_FALSE (p.loading.load());
    }
    // The next editors do not ask again.
    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
        EXPECT_FALSE (p.loading.load());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (messages.size(), 1);
    }
}

TEST_F (EditorTest, PostedCallsAfterTheEditorIsGoneDoNothing)
{
    rememberFolder (juce::String (emptyLib.path()));
    CDRN p;
    auto* editor = static_cast<CDRNGUI*> (p.createEditor());
    editor->setLoadingProgress (0.25f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_DOUBLE_EQ (editor->getLoadingOverlay()->getProgress(), 0.25);

    for (int i = 0; i < 5; ++i)
        editor->setLoadingProgress (0.5f);
    delete editor;
    // The posted calls run now and find no editor (AddressSanitizer builds would
    // report any touch of the freed editor).
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    SUCCEED();
}

TEST_F (EditorTest, OpeningWhileLoadingShowsTheOverlayAtOnce)
{
    ASSERT_TRUE (writeSkinnedInstrument ("A.kwo", "A", std::string (defaultSkinXml, defaultSkinXmlSize)));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    p.loading = true;   // as while a load job runs
    {
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
        auto* overlay = editor->getLoadingOverlay();
        EXPECT_EQ (overlay->getParentComponent(), editor.get());
        EXPECT_TRUE (overlay->isVisible());
        EXPECT_EQ (overlay->getBounds(), editor->getLocalBounds());
        p.loading = false;
        EXPECT_TRUE (pumpUntil ([&] { return ! overlay->isVisible(); }));
    }
    {
        // Opened at rest, then a load starts: the overlay waits a second before it shows.
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
        auto* overlay = editor->getLoadingOverlay();
        EXPECT_EQ (overlay->getParentComponent(), nullptr);
        p.loading = true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_FALSE (overlay->isVisible());
        EXPECT_TRUE (pumpUntil ([&] { return overlay->isVisible(); }, 3000));
        p.loading = false;
        EXPECT_TRUE (pumpUntil ([&] { return ! overlay->isVisible(); }));
    }
}

// The demo library as the README's first command installs it: one instrument on the
// built-in skin, one with a skin and background of its own.
TEST_F (EditorTest, DemoLibraryShowsTheBuiltInAndItsOwnSkin)
{
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { DRN_DEMO_LIBRARY_TOOL, juce::String (lib.path()) }));
    tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u);
    rememberFolder (juce::String (lib.path()));

    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_EQ (p.getNumPrograms(), 2);
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));

    const struct { int program; const char* name; int w, h; juce::Point<int> probe; } cases[] = {
        { 0, "Demo Keys", 593, 242, { 30, 100 } },
        { 1, "Demo Pad", 620, 300, { 10, 200 } },
    };
    for (const auto& c : cases)
    {
        p.setCurrentProgram (c.program);
        ASSERT_TRUE (waitForLoad (p));
        ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == c.w && editor->getPlayer()->labels[0]->getText() == c.name; }));
        EXPECT_TRUE (skinMessages.messages.empty());
        pumpUntil ([&] { return editor->getPlayer()->meters.isEmpty() || editor->getPlayer()->meters[0]->getLevel() < -20.0f; }, 5000);

        const auto shot = snapshot (*editor);
        EXPECT_TRUE (editortest::savePng (shot, juce::String (c.name).replace (" ", "_").toLowerCase() + ".png"));
        EXPECT_EQ (shot.getWidth(), c.w);
        EXPECT_EQ (shot.getHeight(), c.h);
        const auto pixel = shot.getPixelAt (c.probe.x, c.probe.y);
        if (c.program == 0)
            EXPECT_GT (pixel.getRed(), pixel.getBlue() + 20);   // red-brown
        else
            EXPECT_GT (pixel.getBlue(), pixel.getGreen() + 10);   // violet
    }
    const auto* pad = editor->getPlayer();
    EXPECT_EQ (pad->faders.size(), 4);
    EXPECT_EQ (pad->meters.size(), 2);
    EXPECT_EQ (pad->combos.size(), 1);
    EXPECT_EQ (pad->combos[0]->getNumItems(), 3);
}

// A knob or fader moved in the editor writes the engine's value and shows the host
// the parameter's new value inside a gesture, so that automation records it; the
// refresh that follows leaves the widget where it is.
TEST_F (EditorTest, KnobsAndFadersWriteTheEngineAndTellTheHost)
{
    ASSERT_TRUE (writeSkinnedInstrument ("A.kwo", "A",
        "<player width=\"300\" height=\"200\">"
        "<knob 2=\"2\" x=\"0\" y=\"0\"/>"
        "<knob 2=\"207\" x=\"50\" y=\"0\"/>"
        "<knob 2=\"1\" x=\"100\" y=\"0\"/>"
        "<fader 2=\"101\" x=\"150\" y=\"0\" height=\"100\"/>"
        "<fader 2=\"10\" x=\"200\" y=\"0\" height=\"100\"/>"
        "</player>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 3);
    ASSERT_EQ (panel->faders.size(), 2);

    editortest::HostRecorder host (4);
    p.addListener (&host);
    auto indexOf = [&p] (const juce::String& id) { return editortest::parameterIndex (p, id); };

    // The refresh set the knobs from the engine, with the double-click defaults.
    auto* volume = panel->knobs[0];
    EXPECT_NEAR (volume->getValue(), (p.instrument.settings.volume - 6.0) / 36.0 + 1.0, 1.0e-6);
    EXPECT_TRUE (volume->isDoubleClickReturnEnabled());
    EXPECT_FALSE (panel->knobs[1]->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (panel->knobs[2]->getSkewFactor(), 0.2);

    // Volume knob to +6 dB.
    volume->setValue (1.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.instrument.settings.volume, 6.0f);
    const int volumeIndex = indexOf ("2");
    ASSERT_GE (volumeIndex, 0);
    EXPECT_EQ (host.events.indexOf ("begin " + juce::String (volumeIndex)), 0);
    EXPECT_TRUE (host.events.contains ("end " + juce::String (volumeIndex)));
    EXPECT_NEAR (p.getParameters()[volumeIndex]->getValue(), 1.0f, 1.0e-4f);

    // A controller knob is no host parameter: nothing reaches the host.
    host.events.clear();
    panel->knobs[1]->setValue (0.5, juce::sendNotificationSync);
    EXPECT_TRUE (host.events.isEmpty());

    // The group fader writes the current group and its host parameter "0 101".
    host.events.clear();
    auto* fader = panel->faders[0];
    fader->setValue (0.25f, true, true);
    ASSERT_NE (p.instrument.getCurrentGroup(), nullptr);
    EXPECT_FLOAT_EQ (p.instrument.getCurrentGroup()->settings.attackScale, 0.5f);
    const int attackIndex = indexOf ("0 101");
    ASSERT_GE (attackIndex, 0);
    EXPECT_TRUE (host.events.contains ("begin " + juce::String (attackIndex)));
    EXPECT_NEAR (p.getParameters()[attackIndex]->getValue(), 0.25f, 1.0e-4f);

    // The cutoff fader; the refresh after the engine's report leaves it in place. A
    // double-click takes any fader to its top (1.0).
    panel->faders[1]->setValue (0.3f, true, true);
    EXPECT_FLOAT_EQ (p.instrument.settings.filterCutoff, 0.3f);
    p.triggerEditorUpdate();
    for (int i = 0; i < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_FLOAT_EQ (panel->faders[1]->getValue(), 0.3f);
    EXPECT_FLOAT_EQ (panel->faders[1]->getDoubleClickValue(), 1.0f);
    EXPECT_FLOAT_EQ (panel->faders[0]->getDoubleClickValue(), 1.0f);

    p.removeListener (&host);
}

// The host sees one change gesture per drag: begun when the mouse goes down on a knob
// or a fader's thumb, ended when it comes up, with every value of the drag inside; a
// group knob's gesture spans the parameters of all its groups. A double-click to the
// default, a click on a fader's track and a wheel step are one gesture each. A control
// that is no host parameter tells the host nothing.
TEST_F (EditorTest, OneHostGesturePerDrag)
{
    testsupport::KwoInstrument instrument;
    instrument.name = "G";
    instrument.skinXml = "<player width=\"300\" height=\"200\">"
                         "<knob 2=\"2\" x=\"0\" y=\"0\"/>"
                         "<knob 2=\"101\" 9=\"3\" x=\"50\" y=\"0\"/>"
                         "<knob 2=\"6\" x=\"100\" y=\"0\"/>"
                         "<fader 2=\"400\" x=\"150\" y=\"0\" height=\"100\"/>"
                         "</player>";
    for (const char* name : { "One", "Two" })
    {
        testsupport::KwoGroup group;
        group.name = name;
        instrument.groups.push_back (group);
    }
    ASSERT_TRUE (testsupport::writeKwo (lib.file ("G.kwo"), instrument));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 3);
    ASSERT_EQ (panel->faders.size(), 1);

    editortest::HostRecorder host;
    p.addListener (&host);

    auto indexOf = [&p] (const juce::String& id)
    {
        const int index = editortest::parameterIndex (p, id);
        return index < 0 ? juce::String() : juce::String (index);
    };
    const auto volume = indexOf ("2"), attack0 = indexOf ("0 101"), attack1 = indexOf ("1 101"), drive = indexOf ("400");

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto event = [&] (juce::Component& c, float y, float downY, int clicks = 1)
    {
        return juce::MouseEvent (source, { 5.0f, y }, {}, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                 &c, &c, juce::Time::getCurrentTime(), { 5.0f, downY },
                                 juce::Time::getCurrentTime(), clicks, false);
    };
    // The events of one drag: begins first, ends last, values between.
    auto expectOneGesture = [&] (const juce::StringArray& indexes, int minValues)
    {
        SCOPED_TRACE (host.events.joinIntoString (", ").toStdString());
        for (const auto& index : indexes)
        {
            int begins = 0, ends = 0, values = 0;
            int firstBegin = -1, lastEnd = -1, firstValue = -1, lastValue = -1;
            for (int i = 0; i < host.events.size(); ++i)
            {
                const auto& e = host.events[i];
                if (e == "begin " + index) { ++begins; firstBegin = i; }
                else if (e == "end " + index) { ++ends; lastEnd = i; }
                else if (e == "value " + index) { ++values; lastValue = i; if (firstValue < 0) firstValue = i; }
            }
            EXPECT_EQ (begins, 1) << index;
            EXPECT_EQ (ends, 1) << index;
            EXPECT_GE (values, minValues) << index;
            if (values > 0)
            {
                EXPECT_LT (firstBegin, firstValue) << index;
                EXPECT_GT (lastEnd, lastValue) << index;
            }
        }
        host.events.clear();
    };

    // A knob dragged in three steps.
    auto* volumeKnob = panel->knobs[0];
    volumeKnob->mouseDown (event (*volumeKnob, 20.0f, 20.0f));
    volumeKnob->mouseDrag (event (*volumeKnob, 10.0f, 20.0f));
    volumeKnob->mouseDrag (event (*volumeKnob, 0.0f, 20.0f));
    volumeKnob->mouseDrag (event (*volumeKnob, -10.0f, 20.0f));
    EXPECT_FALSE (host.events.contains ("end " + volume));   // still held
    volumeKnob->mouseUp (event (*volumeKnob, -10.0f, 20.0f));
    expectOneGesture ({ volume }, 3);

    // A group knob on two groups: one gesture on each group's parameter.
    auto* attackKnob = panel->knobs[1];
    attackKnob->mouseDown (event (*attackKnob, 20.0f, 20.0f));
    attackKnob->mouseDrag (event (*attackKnob, 10.0f, 20.0f));
    attackKnob->mouseDrag (event (*attackKnob, 30.0f, 20.0f));
    attackKnob->mouseUp (event (*attackKnob, 30.0f, 20.0f));
    expectOneGesture ({ attack0, attack1 }, 2);

    // A double-click returns the knob to 0 dB in one gesture.
    volumeKnob->mouseDoubleClick (event (*volumeKnob, 0.0f, 0.0f, 2));
    expectOneGesture ({ volume }, 1);
    EXPECT_NEAR (p.instrument.settings.volume, 0.0f, 1.0e-5f);

    // A wheel step on a knob: one gesture per step.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    volumeKnob->mouseWheelMove (event (*volumeKnob, 0.0f, 0.0f), wheel);
    expectOneGesture ({ volume }, 1);

    // A fader: grabbed at its thumb, dragged, let go.
    auto* fader = panel->faders[0];
    const float thumb = (float) fader->getThumbPosition();
    fader->mouseDown (event (*fader, thumb, thumb));
    ASSERT_TRUE (fader->isGrabbed());
    fader->mouseDrag (event (*fader, thumb + 10.0f, thumb));
    fader->mouseDrag (event (*fader, thumb + 20.0f, thumb));
    EXPECT_FALSE (host.events.contains ("end " + drive));
    fader->mouseUp (event (*fader, thumb + 20.0f, thumb));
    expectOneGesture ({ drive }, 2);

    // A click on the fader's track moves it on release, in one gesture.
    const int thumbLength = fader->getHeight() - fader->getTravel();
    const float below = (float) (fader->getThumbPosition() + thumbLength + 5);
    fader->mouseDown (event (*fader, below, below));
    ASSERT_FALSE (fader->isGrabbed());
    fader->mouseUp (event (*fader, below, below));
    expectOneGesture ({ drive }, 1);

    // The fader's wheel: one gesture per step.
    fader->mouseWheelMove (event (*fader, 0.0f, 0.0f), wheel);
    expectOneGesture ({ drive }, 1);

    // No host parameter: nothing for the host, the value reaches the engine.
    auto* depthKnob = panel->knobs[2];
    depthKnob->mouseDown (event (*depthKnob, 20.0f, 20.0f));
    depthKnob->mouseDrag (event (*depthKnob, 0.0f, 20.0f));
    depthKnob->mouseUp (event (*depthKnob, 0.0f, 20.0f));
    EXPECT_TRUE (host.events.isEmpty());
    EXPECT_FLOAT_EQ (p.instrument.settings.effectDepth, (float) depthKnob->getValue());

    // Closing the editor in the middle of a drag ends its gesture.
    volumeKnob->mouseDown (event (*volumeKnob, 20.0f, 20.0f));
    volumeKnob->mouseDrag (event (*volumeKnob, 10.0f, 20.0f));
    editor.reset();
    expectOneGesture ({ volume }, 1);

    p.removeListener (&host);
}
