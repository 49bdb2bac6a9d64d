// The editor on screen, in a window of its own as a host shows it: the message box of a
// skin that does not build and the empty panel behind it, a fader's double-click, the
// loading overlay's progress from its first appearance to the next load, a VU
// meter's square frame, and knobs on filmstrips longer than the panel. Screenshots go to the artefacts folder. Needs a display (run
// under xvfb-run); skipped without one.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "CKnob.h"
#include "EditorTestSupport.h"
#include "LibraryFixture.h"
#include "RVUMeter.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
bool haveScreen()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A top-level window that holds a component at its top-left corner and follows its size.
class Window : public juce::Component
{
public:
    explicit Window (juce::Component& c) : content (c)
    {
        addAndMakeVisible (content);
        setSize (juce::jmax (1, content.getWidth()), juce::jmax (1, content.getHeight()));
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        editortest::tolerateXErrors();
    }
    ~Window() override { removeChildComponent (&content); }

    void childBoundsChanged (juce::Component*) override { setSize (content.getWidth(), content.getHeight()); }

    juce::Component& content;
};

// The desktop's windows titled so (message boxes are windows of their own).
std::vector<juce::Component*> windowsTitled (const juce::String& title)
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible() && c->getName() == title)
            found.push_back (c);
    return found;
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

class EditorWindow : public SettingsTest
{
protected:
    void SetUp() override
    {
        if (! haveScreen())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        SettingsTest::SetUp();
    }

    bool writeInstrument (const std::string& file, const std::string& name, const std::string& skinText,
                          std::uint32_t colour = 0xff802020)
    {
        return editortest::writeSkinnedInstrument (lib.file (file), name, skinText, colour);
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    std::unique_ptr<CDRNGUI> openEditor (CDRN& p) { return std::unique_ptr<CDRNGUI> (static_cast<CDRNGUI*> (p.createEditor())); }

    testsupport::TempFolder lib;
};
} // namespace

// An empty skin and a root other than "Player": the message box appears once the
// editor is on screen, for every editor that opens, and closes with its editor; the
// panel behind it is empty, on the built-in background, keeping the size it had (a
// new panel: 600 x 250).
TEST_F (EditorWindow, BrokenSkinShowsItsBoxOverAnEmptyPanel)
{
    ASSERT_TRUE (writeInstrument ("A.kwo", "Alpha", "<player width=\"300\" height=\"120\"><label 2=\"1\" x=\"10\" y=\"10\" width=\"200\" height=\"20\"/></player>"));
    ASSERT_TRUE (writeInstrument ("B.kwo", "Blank", ""));
    ASSERT_TRUE (writeInstrument ("C.kwo", "Crooked", "<Skin width=\"400\"/>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    juce::StringArray processorMessages;
    p.showMessageHook = [&] (const juce::String& m) { processorMessages.add (m); };
    ASSERT_TRUE (waitForLoad (p));

    const juce::String formatTitle ("Layout XML Format Error"), rootTitle ("Trevo Sampler Player");
    auto editor = openEditor (p);
    {
        Window window (*editor);
        ASSERT_EQ (editor->getWidth(), 300);

        // The empty skin after a skin of its own: the panel keeps 300 x 120.
        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForLoad (p));
        ASSERT_TRUE (pumpUntil ([&] { return windowsTitled (formatTitle).size() == 1; }));
        auto* box = dynamic_cast<juce::AlertWindow*> (windowsTitled (formatTitle)[0]);
        ASSERT_NE (box, nullptr);
        EXPECT_FALSE (box->isCurrentlyModal());   // the editor stays usable
        EXPECT_EQ (box->getNumButtons(), 1);
        EXPECT_TRUE (editortest::savePng (snapshot (*box), "box_empty_skin.png"));
        EXPECT_EQ (editor->getWidth(), 300);
        EXPECT_EQ (editor->getHeight(), 120);
        EXPECT_EQ (editor->getPlayer()->getNumChildComponents(), 0);
        const auto shot = snapshot (*editor);
        EXPECT_TRUE (editortest::savePng (shot, "editor_empty_skin_after_own_skin.png"));
        const auto panel = shot.getPixelAt (15, 45);   // the built-in background, stretched
        EXPECT_GT (panel.getRed(), panel.getBlue() + 20);

        // Answered with return: it goes.
        juce::Component::SafePointer<juce::Component> answered (box);
        EXPECT_TRUE (static_cast<juce::Component*> (box)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_TRUE (pumpUntil ([&] { return answered == nullptr; }));
        EXPECT_TRUE (windowsTitled (formatTitle).empty());
    }
    editor.reset();

    // Every new editor on it shows the box again, once it is on screen; a new panel
    // takes 600 x 250. The root "Skin" says that no "Player" was found.
    const struct { int program; const juce::String& title; const char* shot; } cases[] = {
        { 1, formatTitle, "editor_empty_skin_new_editor.png" },
        { 2, rootTitle, "editor_wrong_root_new_editor.png" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shot);
        if (p.getCurrentProgram() != c.program)
        {
            p.setCurrentProgram (c.program);
            ASSERT_TRUE (waitForLoad (p));
        }
        for (int opening = 0; opening < 2; ++opening)
        {
            editor = openEditor (p);
            EXPECT_EQ (editor->getWidth(), 600);
            EXPECT_EQ (editor->getHeight(), 250);
            // Off screen: no box yet.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * skin::PostedMessages::checkIntervalMs);
            EXPECT_TRUE (windowsTitled (c.title).empty());
            {
                Window window (*editor);
                ASSERT_TRUE (pumpUntil ([&] { return windowsTitled (c.title).size() == 1; }));
                auto* box = dynamic_cast<juce::AlertWindow*> (windowsTitled (c.title)[0]);
                ASSERT_NE (box, nullptr);
                if (opening == 0)
                {
                    EXPECT_TRUE (editortest::savePng (snapshot (*editor), c.shot));
                    EXPECT_TRUE (editortest::savePng (snapshot (*box), juce::String ("box_") + c.shot));
                }
            }
            // Still open when its editor closes: it goes with it.
            editor.reset();
            EXPECT_TRUE (windowsTitled (c.title).empty());
        }
    }
    EXPECT_TRUE (processorMessages.isEmpty());
}

// After a failed load the processor's box comes up over its editor without taking the
// modal state, so a host can delete the editor while it is open; deleting the
// processor then closes it at once.
TEST_F (EditorWindow, FailedLoadBoxGoesWithTheProcessor)
{
    auto bytes = testsupport::buildKwo ([]
    {
        testsupport::KwoInstrument i;
        i.name = "Broken";
        i.groups.resize (1);
        return i;
    }());
    bytes.resize (bytes.size() - 10);
    ASSERT_TRUE (testsupport::writeBytes (lib.file ("b.kwo"), bytes));
    rememberFolder (juce::String (lib.path()));

    auto p = std::make_unique<CDRN>();
    ASSERT_TRUE (waitForLoad (*p));
    ASSERT_FALSE (p->lastLoadSucceeded);
    const juce::String title = p->getName();
    EXPECT_TRUE (windowsTitled (title).empty());   // no editor at the end of the load

    // The editor asks once more, and that failure is shown.
    auto editor = openEditor (*p);
    juce::Component::SafePointer<juce::Component> box;
    {
        Window window (*editor);
        ASSERT_TRUE (waitForLoad (*p));
        ASSERT_TRUE (pumpUntil ([&] { return windowsTitled (title).size() == 1; }));
        auto* alert = dynamic_cast<drn::NoticeBox*> (windowsTitled (title)[0]);
        ASSERT_NE (alert, nullptr);
        box = alert;
        EXPECT_EQ (p->getMessageBoxes(), std::vector<juce::Component*> { static_cast<juce::Component*> (alert) });
        EXPECT_FALSE (alert->isCurrentlyModal());
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        ASSERT_EQ (alert->getNumButtons(), 1);
        juce::StringArray buttons;
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                buttons.add (button->getButtonText());
        EXPECT_EQ (buttons, juce::StringArray ("OK"));
        EXPECT_EQ (alert->getMessage(), "Unable to load this instrument: " + juce::String (lib.file ("b.kwo")));
        EXPECT_TRUE (editortest::savePng (snapshot (*alert), "box_failed_load.png"));
    }

    // The host deletes the editor, then the plug-in, with the box still open.
    editor.reset();
    ASSERT_NE (box, nullptr);
    p.reset();
    EXPECT_EQ (box, nullptr);
    EXPECT_TRUE (windowsTitled (title).empty());
}

// A double-click takes any fader to its top, whatever its function's default: the group
// volume (default 0 dB) and the cutoff alike.
TEST_F (EditorWindow, FaderDoubleClickGoesToTheTop)
{
    ASSERT_TRUE (writeInstrument ("F.kwo", "Faders", "<player width=\"200\" height=\"150\">"
                                                      "<fader 2=\"100\" x=\"20\" y=\"10\" height=\"120\"/>"
                                                      "<fader 2=\"10\" x=\"100\" y=\"10\" height=\"120\"/>"
                                                      "</player>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    auto editor = openEditor (p);
    Window window (*editor);
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->faders.size(), 2);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (auto* fader : panel->faders)
    {
        SCOPED_TRACE ((int) fader->getProperties()["2"]);
        EXPECT_FLOAT_EQ (fader->getDoubleClickValue(), 1.0f);
        fader->setValue (0.25f, true, true);
        ASSERT_FLOAT_EQ (fader->getValue(), 0.25f);
        const juce::MouseEvent click (source, { 5.0f, 100.0f }, {}, juce::MouseInputSource::defaultPressure,
                                      juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                      juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                      fader, fader, juce::Time::getCurrentTime(), { 5.0f, 100.0f },
                                      juce::Time::getCurrentTime(), 2, false);
        fader->mouseDoubleClick (click);
        EXPECT_FLOAT_EQ (fader->getValue(), 1.0f);
        EXPECT_EQ (fader->getThumbPosition(), 0);
    }
    EXPECT_FLOAT_EQ (p.instrument.settings.filterCutoff, 1.0f);
    // A refresh from the engine leaves them there.
    p.triggerEditorUpdate();
    for (int i = 0; i < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    for (auto* fader : panel->faders)
        EXPECT_FLOAT_EQ (fader->getValue(), 1.0f);
    EXPECT_TRUE (editortest::savePng (snapshot (*editor), "faders_double_clicked.png"));
}

// The overlay of a processor that has never loaded shows the indeterminate bar; then the
// last reported progress, which a new request keeps until its own first report.
TEST_F (EditorWindow, LoadingOverlayShowsTheLastReportedProgress)
{
    rememberFolder (juce::String (lib.path()));   // empty: nothing loads
    CDRN p;
    juce::StringArray processorMessages;
    p.showMessageHook = [&] (const juce::String& m) { processorMessages.add (m); };
    EXPECT_FLOAT_EQ (p.loadProgress.load(), -1.0f);

    auto editor = openEditor (p);
    Window window (*editor);
    auto* overlay = editor->getLoadingOverlay();
    EXPECT_DOUBLE_EQ (overlay->getProgress(), -1.0);

    p.loadingColour = 0xff202040;   // as a request sets them while its job runs
    p.loading = true;
    editor->setLoadingColour (juce::Colour (p.loadingColour.load()));
    editor->showLoadingOverlay (0);
    ASSERT_TRUE (overlay->isVisible());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * CDRNGUI::handOverIntervalMs);
    EXPECT_DOUBLE_EQ (overlay->getProgress(), -1.0);   // nothing reported: indeterminate
    EXPECT_TRUE (editortest::savePng (snapshot (*editor), "overlay_before_any_report.png"));

    p.reportLoadProgress (0.5f, {}, {});
    ASSERT_TRUE (pumpUntil ([&] { return overlay->getProgress() == 0.5; }));
    auto& bar = overlay->getProgressBar();
    juce::Image barShot;
    pumpUntil ([&]
               {
                   barShot = bar.createComponentSnapshot (bar.getLocalBounds());
                   return barShot.getPixelAt (bar.getWidth() / 4, 12) != barShot.getPixelAt (bar.getWidth() * 3 / 4, 12);
               }, 3000);
    EXPECT_NE (barShot.getPixelAt (bar.getWidth() / 4, 12), barShot.getPixelAt (bar.getWidth() * 3 / 4, 12));
    EXPECT_TRUE (editortest::savePng (snapshot (*editor), "overlay_half_reported.png"));

    // The load ends; a new request keeps the last value until its first report.
    p.loading = false;
    ASSERT_TRUE (pumpUntil ([&] { return ! overlay->isVisible(); }));
    p.loadInstrument (-1, juce::String (lib.path()) + "/missing.kwo", {}, false);
    EXPECT_FLOAT_EQ (p.loadProgress.load(), 0.5f);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_DOUBLE_EQ (overlay->getProgress(), 0.5);

    // Below 0 is the indeterminate display; above 1 is 1.
    overlay->setProgress (-3.0);
    EXPECT_DOUBLE_EQ (overlay->getProgress(), -1.0);
    overlay->setProgress (4.0);
    EXPECT_DOUBLE_EQ (overlay->getProgress(), 1.0);
}

// A new editor's overlay shows only the reports made while that editor exists: the
// last report of a load before it opened is not its own, whether the next load starts
// after it opened or is running when it opens.
TEST_F (EditorWindow, ANewEditorsOverlayStartsIndeterminate)
{
    rememberFolder (juce::String (lib.path()));   // empty: nothing loads
    CDRN p;
    p.showMessageHook = [] (const juce::String&) {};
    {
        auto first = openEditor (p);
        p.reportLoadProgress (0.75f, {}, {});   // an earlier load, seen by the first editor
    }
    EXPECT_FLOAT_EQ (p.loadProgress.load(), 0.75f);

    for (const bool loadingWhenOpened : { false, true })
    {
        SCOPED_TRACE (loadingWhenOpened ? "opened during the load" : "opened before the load");
        p.loading = loadingWhenOpened;
        auto editor = openEditor (p);
        Window window (*editor);
        auto* overlay = editor->getLoadingOverlay();
        if (! loadingWhenOpened)
        {
            p.loading = true;
            editor->showLoadingOverlay (0);
        }
        ASSERT_TRUE (overlay->isVisible());
        // The timers poll the processor a few times: the old value never comes.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * CDRNGUI::handOverIntervalMs);
        EXPECT_DOUBLE_EQ (overlay->getProgress(), -1.0);

        p.reportLoadProgress (0.25f, {}, {});
        EXPECT_TRUE (pumpUntil ([&] { return overlay->getProgress() == 0.25; }));

        // This editor stays open: its overlay keeps its last report into the next load.
        p.loading = false;
        ASSERT_TRUE (pumpUntil ([&] { return ! overlay->isVisible(); }));
        p.loading = true;
        editor->showLoadingOverlay (0);
        ASSERT_TRUE (overlay->isVisible());
        EXPECT_DOUBLE_EQ (overlay->getProgress(), 0.25);
        p.loading = false;
        ASSERT_TRUE (pumpUntil ([&] { return ! overlay->isVisible(); }));
    }
}

// A VU meter is made one square frame of its filmstrip: image width by image width.
TEST_F (EditorWindow, VuMeterIsOneSquareFrame)
{
    // Ten frames of 40 x 40, darkest at the top; one strip whose height is no whole
    // number of frames.
    auto strip = [] (int width, int height)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        for (int y = 0; y < height; ++y)
        {
            const auto v = (juce::uint8) (y * 255 / height);
            g.setColour (juce::Colour (v, v, v));
            g.fillRect (0, y, width, 1);
        }
        return image;
    };
    const struct { int width, height, frames; } cases[] = { { 40, 400, 10 }, { 40, 410, 10 }, { 60, 40, 1 } };
    juce::Component row;
    row.setSize (200, 80);
    juce::OwnedArray<RVUMeter> meters;
    int x = 10;
    for (const auto& c : cases)
    {
        auto* meter = meters.add (new RVUMeter (strip (c.width, c.height)));
        EXPECT_EQ (meter->getWidth(), c.width);
        EXPECT_EQ (meter->getHeight(), c.width);
        EXPECT_EQ (meter->getNumFrames(), c.frames);
        meter->setTopLeftPosition (x, 10);
        x += c.width + 10;
        row.addAndMakeVisible (meter);
    }
    Window window (row);
    const auto shot = snapshot (row);
    EXPECT_TRUE (editortest::savePng (shot, "vu_meters_square.png"));
    // A new meter stands at 0 dB: its last frame, the lightest rows of the strip.
    EXPECT_GT (shot.getPixelAt (30, 30).getBrightness(), 0.8f);
    row.removeAllChildren();
}

// Knob filmstrips longer than any panel, as skins carry them: every frame drawn in
// turn, each frame a colour of its own (and its number) in a frame of another colour,
// so a frame drawn from the wrong offset shows its neighbour's colour at a corner.
TEST_F (EditorWindow, LongFilmstripsShowEveryFrame)
{
    const auto frameColour = [] (int k, int frames) { return juce::Colour::fromHSV ((float) k / (float) frames, 0.8f, 0.9f, 1.0f); };
    const auto strip = [&] (int frameSide, int frames, bool vertical)
    {
        juce::Image image (juce::Image::ARGB, vertical ? frameSide : frameSide * frames, vertical ? frameSide * frames : frameSide, true);
        juce::Graphics g (image);
        for (int k = 0; k < frames; ++k)
        {
            const juce::Rectangle<int> frame (vertical ? 0 : k * frameSide, vertical ? k * frameSide : 0, frameSide, frameSide);
            g.setColour (frameColour (k, frames));
            g.fillRect (frame);
            g.setColour (juce::Colours::black);
            g.drawText (juce::String (k), frame, juce::Justification::centred);
        }
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    };
    const struct { int side, frames; bool vertical; } strips[] = {
        { 100, 101, true },    // 100 x 10,100
        { 80, 128, true },     // 80 x 10,240
        { 128, 128, false },   // 16,384 x 128
    };
    std::string images, knobs;
    int x = 0;
    for (int i = 0; i < 3; ++i)
    {
        images += editortest::imageElement (i + 1, strip (strips[i].side, strips[i].frames, strips[i].vertical));
        const auto side = std::to_string (strips[i].side);
        knobs += "<knob 1=\"" + std::to_string (i + 1) + "\" x=\"" + std::to_string (x) + "\" y=\"0\" width=\"" + side + "\" height=\"" + side + "\"/>";
        x += strips[i].side + 10;
    }
    ASSERT_TRUE (writeInstrument ("K.kwo", "Filmstrips", "<player width=\"" + std::to_string (x) + "\" height=\"140\"><images>" + images
                                                          + "</images>" + knobs + "</player>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));
    auto editor = openEditor (p);
    Window window (*editor);
    auto* panel = editor->getPlayer();
    ASSERT_EQ (panel->knobs.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        const auto& s = strips[i];
        SCOPED_TRACE (i);
        auto* knob = dynamic_cast<CKnob*> (panel->knobs[i]);
        ASSERT_NE (knob, nullptr);
        ASSERT_TRUE (knob->getImage().isValid());
        ASSERT_EQ (knob->getNumFrames(), s.frames);
        ASSERT_EQ (knob->getBounds(), juce::Rectangle<int> (knob->getX(), 0, s.side, s.side));

        // Every frame, and a sheet of them all, 16 to a row, kept as an artefact.
        juce::Image sheet (juce::Image::ARGB, 16 * s.side, (s.frames + 15) / 16 * s.side, true);
        juce::Graphics sheetGraphics (sheet);
        int wrong = 0;
        for (int k = 0; k < s.frames; ++k)
        {
            // Frame k shows from the proportion (k + 1) / frames; the first from 0 and the
            // last only at 1.
            const double value = k == 0 ? 0.0 : k == s.frames - 1 ? 1.0 : (k + 1.5) / s.frames;
            knob->setValue (value, juce::dontSendNotification);
            ASSERT_EQ (knob->getFrameIndex(), k);
            const auto shot = snapshot (*knob);
            sheetGraphics.drawImageAt (shot, k % 16 * s.side, k / 16 * s.side);
            const auto expected = frameColour (k, s.frames);
            for (const auto& corner : { juce::Point<int> (0, 0), { s.side - 1, 0 }, { 0, s.side - 1 }, { s.side - 1, s.side - 1 } })
                if (shot.getPixelAt (corner.x, corner.y) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "frame " << k << " at " << corner.toString() << ": " << shot.getPixelAt (corner.x, corner.y).toDisplayString (true)
                                  << " instead of " << expected.toDisplayString (true);
        }
        EXPECT_EQ (wrong, 0);
        EXPECT_TRUE (editortest::savePng (sheet, "filmstrip_frames_" + juce::String (s.side) + "x" + juce::String (s.frames) + ".png"));
    }
    EXPECT_TRUE (editortest::savePng (snapshot (*editor), "filmstrip_knobs.png"));
}
