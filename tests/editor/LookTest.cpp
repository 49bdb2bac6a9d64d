// The look and feel (colours, popup font, combo boxes, menu bar, shared by all
// processors), the loading overlay and its spinner, and the information box.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "CLoadingComponent.h"
#include "CLookAndFeel.h"
#include "EditorTestSupport.h"
#include "InfoBox.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
// Paints a combo box with a fresh CLookAndFeel into a cleared ARGB image of the box's size, giving
// the look the rightmost 20 pixels at full height as the button area; the 100-pixel boxes below
// thus have their button at x 80 to 99.
juce::Image paintComboBox (juce::ComboBox& box, bool buttonDown)
{
    CLookAndFeel look;
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    juce::Graphics g (image);
    look.drawComboBox (g, box.getWidth(), box.getHeight(), buttonDown, box.getWidth() - 20, 0, 20, box.getHeight(), box);
    return image;
}

// Scans the area row by row and returns at the first pixel that passes the test; an empty area
// returns false without calling it.
bool hasColourIn (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> test)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;
    return false;
}
} // namespace

// Colours, popup font and menu bar of a standalone look, with no processor involved.
TEST (LookAndFeel, ColoursFontAndMenuBar)
{
    CLookAndFeel look;
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), juce::Colour (0xfffffafa));
    EXPECT_EQ (look.findColour (juce::ScrollBar::thumbColourId), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (look.findColour (juce::ProgressBar::backgroundColourId), juce::Colour (0xff00ffff));
    EXPECT_EQ (look.findColour (juce::ProgressBar::foregroundColourId), juce::Colour (0xff87ceeb));
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_FALSE (look.getPopupMenuFont().isBold());

    juce::MenuBarComponent bar;
    juce::Image image (juce::Image::ARGB, 40, 10, true);
    juce::Graphics g (image);
    // Both opposite corners are checked, so the grey must cover the whole 40 x 10 image, not just
    // a band of it.
    look.drawMenuBarBackground (g, 40, 10, true, bar);
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (image.getPixelAt (39, 9), juce::Colour (0xffd3d3d3));
}

TEST (LookAndFeel, ComboBoxDrawing)
{
    const auto background = juce::Colour (0xff0000ff), outline = juce::Colour (0xffff0000),
               arrow = juce::Colour (0xff00ff00), button = juce::Colour (0xff808000);
    // Each colour the look reads is set to a distinct pure colour, so a pixel's exact value tells
    // which part of the drawing it came from.
    auto makeBox = [&] (juce::Colour buttonColour)
    {
        auto box = std::make_unique<juce::ComboBox>();
        box->setSize (100, 24);
        box->setColour (juce::ComboBox::backgroundColourId, background);
        box->setColour (juce::ComboBox::outlineColourId, outline);
        box->setColour (juce::ComboBox::arrowColourId, arrow);
        box->setColour (juce::ComboBox::buttonColourId, buttonColour);
        return box;
    };
    // Inside the 20-pixel button region (x 80 to 99) with a margin, so the box's outer outline
    // never falls in it and isOutline can only match a lozenge outline.
    const auto buttonArea = juce::Rectangle<int> (82, 3, 16, 18);
    auto isArrow = [&] (juce::Colour c) { return c == arrow; };
    auto isOutline = [&] (juce::Colour c) { return c == outline; };

    // Transparent button colour: background, 1-pixel outline, arrows, no lozenge.
    {
        auto box = makeBox (juce::Colours::transparentBlack);
        const auto image = paintComboBox (*box, false);
        // Outline at x 0 and background at x 1 means the outline is exactly one pixel wide.
        EXPECT_EQ (image.getPixelAt (0, 10), outline);
        EXPECT_EQ (image.getPixelAt (1, 10), background);
        EXPECT_EQ (image.getPixelAt (40, 12), background);
        EXPECT_TRUE (hasColourIn (image, buttonArea, isArrow));
        // Beside the arrows the button area is plain background.
        EXPECT_EQ (image.getPixelAt (83, 4), background);
    }
    // Enabled, with a button colour: a lozenge behind the arrows.
    {
        auto box = makeBox (button);
        const auto image = paintComboBox (*box, false);
        // A pixel near the button's corner that is no longer background shows the lozenge was
        // drawn.
        EXPECT_NE (image.getPixelAt (84, 5), background);
        EXPECT_TRUE (hasColourIn (image, buttonArea, isArrow));
    }
    // Disabled: 1-pixel outline, no arrows, a lozenge of half alpha.
    {
        auto box = makeBox (button);
        box->setEnabled (false);
        const auto image = paintComboBox (*box, false);
        EXPECT_EQ (image.getPixelAt (0, 10), outline);
        EXPECT_EQ (image.getPixelAt (1, 10), background);
        // Neither arrow nor outline colour appears in the button area: the disabled box draws no
        // arrows and no lozenge outline in the outline colour.
        EXPECT_FALSE (hasColourIn (image, buttonArea, isArrow));
        EXPECT_FALSE (hasColourIn (image, buttonArea, isOutline));
    }

    // The lozenge's colour and outline by state.
    const struct { bool focused, down, enabled; float outlineThickness; } states[] = {
        { false, false, true, 0.5f }, { true, false, true, 0.5f }, { false, true, true, 1.2f },
        { true, true, true, 1.2f },   { false, false, false, 0.3f },
    };
    // The expected colour is rebuilt step by step: saturation times 1.3 when focused or 0.9
    // otherwise, then a 20% black overlay on bright colours (perceived brightness at least 0.5) or
    // white on dark ones when pressed, then alpha halved when disabled, rounded and capped at 255.
    for (const auto& s : states)
    {
        auto expected = button.withMultipliedSaturation (s.focused ? 1.3f : 0.9f);
        if (s.down)
            expected = expected.overlaidWith ((expected.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white).withAlpha (0.2f));
        expected = expected.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (expected.getAlpha() * (s.enabled ? 1.0f : 0.5f))));
        EXPECT_EQ (CLookAndFeel::comboButtonColour (button, s.focused, s.down, s.enabled), expected);
        EXPECT_FLOAT_EQ (CLookAndFeel::comboLozengeOutline (s.enabled, s.down), s.outlineThickness);
    }
    // The button colour is fully opaque, so disabling gives 255 x 0.5 = 127.5, which the look must
    // round to 128.
    EXPECT_EQ (CLookAndFeel::comboButtonColour (button, false, false, false).getAlpha(), 128);
    // Saturation is capped at 1.
    EXPECT_FLOAT_EQ (CLookAndFeel::comboButtonColour (juce::Colour (0xffff0000), true, false, true).getSaturation(), 1.0f);
}

TEST (LookAndFeel, SharedByAllProcessorsAndTheDefaultWhileOneLives)
{
    testsupport::TempFolder config, lib;
    // Settings of the processors made here go to a temporary configuration folder; it is unset
    // again at the end.
    setenv ("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto isPluginLook = [] { return dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()) != nullptr; };

    auto first = std::make_unique<CDRN>();
    EXPECT_TRUE (isPluginLook());
    auto second = std::make_unique<CDRN>();
    // Two processors share one look object rather than each owning its own.
    EXPECT_EQ (first->lookAndFeel.get(), second->lookAndFeel.get());

    std::unique_ptr<juce::AudioProcessorEditor> secondEditor (second->createEditor());
    {
        // The first editor is destroyed inside this block, before its processor, so only the
        // second editor survives first.reset().
        std::unique_ptr<juce::AudioProcessorEditor> firstEditor (first->createEditor());
        EXPECT_NE (dynamic_cast<CLookAndFeel*> (&firstEditor->getLookAndFeel()), nullptr);
    }
    first.reset();
    // The other instance's editor still draws in the plug-in's look.
    EXPECT_TRUE (isPluginLook());
    EXPECT_NE (dynamic_cast<CLookAndFeel*> (&secondEditor->getLookAndFeel()), nullptr);
    auto shot = secondEditor->createComponentSnapshot (secondEditor->getLocalBounds());
    // A pixel near the editor's corner shows it still paints in the plug-in's grey after the first
    // processor has gone.
    EXPECT_EQ (shot.getPixelAt (5, 5), juce::Colour (0xffd3d3d3));

    secondEditor.reset();
    second.reset();
    // The last one gives the desktop its own look back.
    EXPECT_FALSE (isPluginLook());
    unsetenv ("XDG_CONFIG_HOME");
}

TEST (LoadingOverlay, FreshLayoutAndColours)
{
    CLoadingComponent overlay;
    EXPECT_FALSE (overlay.isOpaque());
    // Before any setProgress the value is -1.
    EXPECT_DOUBLE_EQ (overlay.getProgress(), -1.0);
    EXPECT_EQ (overlay.getHintLabel().getName(), "Hint");
    EXPECT_EQ (overlay.getHintLabel().getText(), "Please wait...");
    EXPECT_EQ (overlay.getHintLabel().getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (overlay.getLoadingColour(), juce::Colour (0xffd3d3d3));

    // At 600 x 250 the layout stacks with 10-pixel gaps: a 50 x 50 spinner centred at x (600 - 50)
    // / 2 = 275, y 62; the hint at 62 + 50 + 10 = 122; the bar at 122 + 50 + 10 = 182, inset 50
    // pixels each side to 500 wide.
    overlay.setSize (600, 250);
    EXPECT_EQ (overlay.getSpinner().getBounds(), juce::Rectangle<int> (275, 62, 50, 50));
    EXPECT_EQ (overlay.getHintLabel().getBounds(), juce::Rectangle<int> (0, 122, 600, 50));
    EXPECT_EQ (overlay.getProgressBar().getBounds(), juce::Rectangle<int> (50, 182, 500, 25));

    const auto shot = overlay.createComponentSnapshot (overlay.getLocalBounds());
    EXPECT_TRUE (editortest::savePng (shot, "overlay_fresh.png"));
    EXPECT_EQ (shot.getPixelAt (5, 5), juce::Colour (0xffd3d3d3));
    // The spinner's faint ring shows on the panel.
    bool ring = false;
    // Searches only the spinner's bounds and stops at the first pixel darker than 0.7, which the
    // grey panel itself is not.
    for (int y = 62; y < 112 && ! ring; ++y)
        for (int x = 275; x < 325 && ! ring; ++x)
            ring = shot.getPixelAt (x, y).getBrightness() < 0.7f;
    EXPECT_TRUE (ring);

    // Dark and light instrument colours.
    const struct { juce::uint32 colour; juce::Colour text, bar; } cases[] = {
        { 0xff202040, juce::Colour (0xff202040).overlaidWith (juce::Colours::white.withAlpha (0.7f)),
          juce::Colour (0xff202040).overlaidWith (juce::Colours::white.withAlpha (0.5f)) },
        { 0xfff0f0e0, juce::Colour (0xfff0f0e0).overlaidWith (juce::Colours::black.withAlpha (0.7f)),
          juce::Colour (0xfff0f0e0).overlaidWith (juce::Colours::black.withAlpha (0.5f)) },
    };
    // A dark colour gets text and bar made by overlaying white on it (70% and 50%), a light one by
    // overlaying black; the bar's background and the panel fill are the colour itself.
    for (const auto& c : cases)
    {
        overlay.setLoadingColour (juce::Colour (c.colour));
        EXPECT_EQ (overlay.getLoadingColour(), juce::Colour (c.colour));
        EXPECT_EQ (overlay.getHintLabel().findColour (juce::Label::textColourId), c.text);
        EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::foregroundColourId), c.bar);
        EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::backgroundColourId), juce::Colour (c.colour));
        EXPECT_EQ (overlay.createComponentSnapshot ({ 0, 0, 4, 4 }).getPixelAt (1, 1), juce::Colour (c.colour));
    }
    // The loop ends on the light colour, so its text is dark; switching back to the dark colour
    // makes the text light again.
    EXPECT_LT (overlay.getHintLabel().findColour (juce::Label::textColourId).getBrightness(), 0.5f);   // on the light one: dark
    overlay.setLoadingColour (juce::Colour (0xff202040));
    EXPECT_GT (overlay.getHintLabel().findColour (juce::Label::textColourId).getBrightness(), 0.6f);

    // Progress: clamped; not-a-number ignored.
    overlay.setProgress (0.5);
    EXPECT_DOUBLE_EQ (overlay.getProgress(), 0.5);
    // Not-a-number leaves the previous value in place rather than storing it.
    overlay.setProgress (std::nan (""));
    EXPECT_DOUBLE_EQ (overlay.getProgress(), 0.5);
    // Values above 1 clamp to 1.
    overlay.setProgress (7.0);
    EXPECT_DOUBLE_EQ (overlay.getProgress(), 1.0);
}

TEST (LoadingOverlay, HalfProgressFillsHalfTheBar)
{
    juce::Component parent;
    parent.setSize (600, 250);
    CLoadingComponent overlay;
    // showOver makes the overlay a child of the given component and sizes it to that component's
    // whole area.
    overlay.showOver (parent);
    EXPECT_EQ (overlay.getParentComponent(), &parent);
    EXPECT_EQ (overlay.getBounds(), parent.getLocalBounds());
    overlay.setLoadingColour (juce::Colour (0xff202040));
    overlay.setProgress (0.5);
    // The bar follows the value on its own timer.
    juce::Image bar;
    // The bar's shown fill lags the value, so snapshots are retaken until the left and right
    // quarters differ, for at most 3000 ms; the result is checked below rather than asserted here.
    pumpUntil ([&]
               {
                   bar = overlay.getProgressBar().createComponentSnapshot (overlay.getProgressBar().getLocalBounds());
                   return bar.getPixelAt (100, 12) != bar.getPixelAt (400, 12);
               }, 3000);
    EXPECT_TRUE (editortest::savePng (overlay.createComponentSnapshot (overlay.getLocalBounds()), "overlay_half.png"));
    // Filled (lighter) on the left quarter, background on the right quarter.
    EXPECT_GT (bar.getPixelAt (100, 12).getBrightness(), bar.getPixelAt (400, 12).getBrightness());
}

TEST (Spinner, StepsRoundTwelvePetalsOnlyWhileSeen)
{
    juce::Component parent;
    parent.setSize (600, 250);
    parent.setVisible (true);
    CLoadingComponent overlay;
    auto& spinner = overlay.getSpinner();
    // Made but never shown: no timer.
    EXPECT_FALSE (spinner.isTimerRunning());
    // The angle table has 13 entries starting at 0.
    ASSERT_EQ (spinner.getAngles().size(), 13);
    EXPECT_FLOAT_EQ (spinner.getAngles()[0], 0.0f);
    EXPECT_NEAR (spinner.getAngles()[12], 0.9996f, 1e-5f);

    // Twelve positions, then round again; each step's petal is gone at once.
    overlay.showOver (parent);
    // The timer is stopped so that each step below comes only from the test's own timerCallback
    // calls.
    spinner.stopTimer();
    std::vector<int> visited;
    for (int i = 0; i < 13; ++i)
    {
        spinner.timerCallback();
        visited.push_back (spinner.getCurrentPetal());
        // The parent is not on the desktop, so a step leaves no fading petal behind as a child.
        EXPECT_EQ (spinner.getNumChildComponents(), 0);
    }
    // Thirteen steps visit petals 1 to 12 and wrap to 1.
    EXPECT_EQ (visited, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1 }));

    // Shown: the timer runs every 75 ms; hidden: it stops; shown again: it runs.
    overlay.showOver (parent);
    EXPECT_TRUE (spinner.isTimerRunning());
    EXPECT_EQ (spinner.getTimerInterval(), 75);
    const int before = spinner.getCurrentPetal();
    // The running timer advances the petal by itself within 2000 ms.
    EXPECT_TRUE (pumpUntil ([&] { return spinner.getCurrentPetal() != before; }, 2000));
    overlay.setVisible (false);
    EXPECT_FALSE (spinner.isTimerRunning());
    const int stopped = spinner.getCurrentPetal();
    // 200 ms of message dispatch while hidden leaves the petal where it stopped.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (spinner.getCurrentPetal(), stopped);
    overlay.showOver (parent);
    EXPECT_TRUE (spinner.isTimerRunning());
    // A parent hidden without telling the spinner: the next tick stops it.
    parent.setVisible (false);
    spinner.timerCallback();
    EXPECT_FALSE (spinner.isTimerRunning());
}

TEST (InfoBox, TextAndColours)
{
    // Each case gives the loaded flag and colour fed in, and the message's first line and the
    // colours expected back.
    const struct
    {
        const char* what;
        bool loaded;
        std::uint32_t colour;
        const char* firstLine;
        juce::uint32 background, text;
    } cases[] = {
        { "nothing loaded", false, 0xff336699, "Vendor: No instrument loaded", 0xff336699, 0xffffffff },
        { "loaded: the vendor", true, 0xff336699, "Vendor: Maker & Co", 0xff336699, 0xffffffff },
        { "alpha 0 shows opaque", true, 0x00f0f0f0, "Vendor: Maker & Co", 0xfff0f0f0, 0xff000000 },
        { "colour 0: black with white text", true, 0x00000000, "Vendor: Maker & Co", 0xff000000, 0xffffffff },
        { "white: black text", true, 0xffffffff, "Vendor: Maker & Co", 0xffffffff, 0xff000000 },
    };
    for (const auto& c : cases)
    {
        // The vendor line reads "No instrument loaded" when nothing is loaded; a colour of alpha 0
        // is shown opaque, and the text is black on light backgrounds and white on dark ones.
        const auto content = drn::makeInfoBoxContent ("Tarnivelle", "Maker & Co", c.loaded, c.colour);
        EXPECT_EQ (content.title, "Tarnivelle") << c.what;
        EXPECT_EQ (content.message, juce::String (c.firstLine) + "\nEngine Version: 2.90\nPlayer Version: 2.90") << c.what;
        EXPECT_EQ (content.background, juce::Colour (c.background)) << c.what;
        EXPECT_EQ (content.text, juce::Colour (c.text)) << c.what;
    }

}

TEST (InfoBox, WindowColoursAndButtons)
{
    // The framework lays an alert window out on a display.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";

    // No icon, the colours, OK (also return) then Cancel.
    const auto content = drn::makeInfoBoxContent ("Tarnivelle", "Maker", true, 0xff336699);
    editortest::tolerateXErrors();
    // Built from the content alone; a display is needed because the framework lays the window out
    // on one.
    auto window = drn::makeInfoBox (content);
    EXPECT_EQ (window->getName(), "Tarnivelle");
    EXPECT_EQ (window->findColour (juce::AlertWindow::backgroundColourId), juce::Colour (0xff336699));
    EXPECT_EQ (window->findColour (juce::AlertWindow::textColourId), juce::Colours::white);
    ASSERT_EQ (window->getNumButtons(), 2);
    std::vector<juce::TextButton*> buttons;
    // Buttons are collected in child order, which puts OK before Cancel.
    for (auto* child : window->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (b);
    ASSERT_EQ (buttons.size(), 2u);
    EXPECT_EQ (buttons[0]->getButtonText(), "OK");
    EXPECT_EQ (buttons[1]->getButtonText(), "Cancel");
    // Return is bound to OK only.
    EXPECT_TRUE (buttons[0]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (buttons[1]->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)));
}

namespace
{
// Adds nothing to SettingsTest.
class InfoBoxOnProcessor : public SettingsTest
{
};
} // namespace

// The box opens without a modal loop of its own (the call returns at once), return
// answers it like OK, and a box still open when its processor goes is closed with it.
TEST_F (InfoBoxOnProcessor, OpensWithoutWaitingAndClosesOnReturnOrWithTheProcessor)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    testsupport::TempFolder emptyLib;
    rememberFolder (juce::String (emptyLib.path()));
    auto p = std::make_unique<CDRN>();
    editortest::tolerateXErrors();

    // showInfoBox returns while the box is already open and modal, so it runs no modal loop of its
    // own.
    p->showInfoBox();
    auto* box = p->getInfoBox();
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isCurrentlyModal());
    EXPECT_EQ (box->getName(), "Tarnivelle");
    EXPECT_EQ (box->findColour (juce::AlertWindow::textColourId), juce::Colours::white);   // colour 0: black box
    // Return handled by the box itself closes it, but asynchronously, so the test waits up to 3000
    // ms for the processor to drop it.
    EXPECT_TRUE (static_cast<juce::Component*> (box)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (pumpUntil ([&] { return p->getInfoBox() == nullptr; }, 3000));

    // The information button opens it too.
    {
        // buttonClicked is handed a button carrying only the property "2" set to 8, and that is
        // enough to open the box; the editor is destroyed at the end of this block and the box
        // stays open.
        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p->createEditor()));
        juce::TextButton infoButton;
        infoButton.getProperties().set ("2", 8);
        editor->buttonClicked (&infoButton);
    }
    // SafePointer becomes null once the box is deleted, so the check after p.reset() shows the
    // processor deletes the box as it goes.
    juce::Component::SafePointer<juce::Component> open (p->getInfoBox());
    ASSERT_NE (open, nullptr);
    p.reset();
    EXPECT_EQ (open, nullptr);
    // Lets any messages left by the deletion run while the test is still alive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}

// On screen each step's petal fades out through the desktop's animator. Fades still
// running when the overlay is hidden, and when it is destroyed, end cleanly.
TEST (Spinner, FadingPetalsOnScreenOutliveNothing)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    // The window is put on the desktop so that petals fade through the desktop's animator rather
    // than vanish at once.
    auto window = std::make_unique<juce::Component>();
    window->setSize (600, 250);
    window->addToDesktop (0);
    window->setVisible (true);
    editortest::tolerateXErrors();
    auto overlay = std::make_unique<CLoadingComponent>();
    overlay->showOver (*window);
    auto& spinner = overlay->getSpinner();

    // Several steps: the fading pictures are children of the spinner for a while.
    const int start = spinner.getCurrentPetal();
    // Waits until the petal has moved four places or wrapped round below its start, for at most
    // 3000 ms.
    ASSERT_TRUE (pumpUntil ([&] { return spinner.getCurrentPetal() >= start + 4 || spinner.getCurrentPetal() < start; }, 3000));
    // At least one fading picture is a child of the spinner for a while.
    EXPECT_TRUE (pumpUntil ([&] { return spinner.getNumChildComponents() > 0; }, 1000));

    overlay->setVisible (false);
    EXPECT_FALSE (spinner.isTimerRunning());
    // Shown again so that new fades are running when the overlay is destroyed.
    overlay->showOver (*window);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    // The overlay goes before its window while fades may still be running.
    overlay.reset();
    window.reset();
    // The animator finishes the fades of components that are gone.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (700);
    // The test passes if the dispatch above ran without a crash.
    SUCCEED();
}
