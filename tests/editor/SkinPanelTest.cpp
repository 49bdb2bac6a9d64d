// The panel built from skins: every widget kind with its image or built-in image, the
// attribute steps and the properties they store, images before and after widgets,
// the default skin, and the empty panel when a skin does not build.
#include "BuiltInImages.h"
#include "CKnob.h"
#include "CPlayerGUI.h"
#include "DefaultSkin.h"
#include "EditorTestSupport.h"
#include "instrument/MInstrument.h"
#include "LibraryFixture.h"
#include "RVUMeter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Fixture giving each test a fresh instrument, a panel bound to it and a catcher for the panel's
// messages. Members are built in declaration order, so the instrument exists before the panel that
// refers to it and outlives it on teardown. Every build reparses the same panel, so a test can
// build several times and check what one parse leaves for the next.
class SkinPanel : public ::testing::Test
{
protected:
    // Builds the panel from a skin text (and optional background bytes).
    CPlayerGUI& build (const std::string& skinText, const juce::MemoryBlock& background = {})
    {
        // parseLayout reads the skin text and image bytes from the instrument, so both are set
        // before it runs.
        instrument.skinXml = skinText;
        // Cleared first so a build without background bytes never sees the bytes of an earlier
        // build; the BackgroundBytes loop depends on this.
        instrument.skinImage.reset();
        if (background.getSize() > 0)
        {
            const auto* bytes = static_cast<const std::uint8_t*> (background.getData());
            // The bytes are copied into the shared, read-only vector form in which the instrument
            // holds its skin image.
            instrument.skinImage = std::make_shared<const std::vector<std::uint8_t>> (bytes, bytes + background.getSize());
        }
        panel.parseLayout();
        return panel;
    }

    // Reads a stored property as text, so a test can compare it whatever variant type the parse
    // stored.
    static juce::String prop (const juce::Component& c, const char* name) { return c.getProperties()[name].toString(); }

    editortest::MessageCatcher catcher;
    MInstrument instrument;
    CPlayerGUI panel { instrument, nullptr };
};
} // namespace

// The built-in skin's layout: panel size, labels, keyboard, six knobs, one lamp button and two
// meters, all on built-in images.
TEST_F (SkinPanel, DefaultSkinBuildsTheBuiltInPanel)
{
    // The default skin is a byte array with a separate size, so the string is built with that
    // length rather than up to a terminator.
    build (std::string (defaultSkinXml, defaultSkinXmlSize));
    EXPECT_TRUE (catcher.messages.empty());
    // 593 x 242 is also the size of the built-in background image, which the next test checks on
    // its own.
    EXPECT_EQ (panel.getWidth(), 593);
    EXPECT_EQ (panel.getHeight(), 242);
    ASSERT_TRUE (panel.backgroundImage.isValid());
    EXPECT_EQ (panel.backgroundImage.getWidth(), 593);
    EXPECT_EQ (panel.backgroundImage.getHeight(), 242);
    EXPECT_TRUE (panel.websiteLink.isEmpty());

    ASSERT_EQ (panel.labels.size(), 2);
    EXPECT_EQ (panel.labels[0]->getBounds(), juce::Rectangle<int> (173, 62, 286, 21));
    EXPECT_EQ (panel.labels[1]->getBounds(), juce::Rectangle<int> (149, 82, 317, 23));
    for (int i = 0; i < 2; ++i)
    {
        // Property "2" of the labels holds 1 and 2, in skin order.
        EXPECT_EQ ((int) panel.labels[i]->getProperties()["2"], i + 1);
        EXPECT_EQ (panel.labels[i]->findColour (juce::Label::textColourId), juce::Colours::white);
    }

    ASSERT_EQ (panel.keyboards.size(), 1);
    EXPECT_EQ (panel.keyboards[0]->getRangeStart(), 36);
    EXPECT_EQ (panel.keyboards[0]->getRangeEnd(), 95);
    EXPECT_EQ (panel.keyboards[0]->getMidiChannel(), 1);
    EXPECT_EQ (panel.keyboards[0]->getBounds(), juce::Rectangle<int> (9, 180, 574, 60));

    // The property "2" each knob should carry, in the order the knobs appear in the default skin.
    const int functions[] = { 101, 102, 103, 104, 2, 3 };
    ASSERT_EQ (panel.knobs.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        auto* knob = panel.knobs[i];
        EXPECT_EQ (dynamic_cast<CKnob*> (knob), nullptr);   // plain rotary sliders
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ ((int) knob->getProperties()["2"], functions[i]);
        EXPECT_FALSE (knob->getProperties().contains ("1"));
        EXPECT_EQ (knob->getWidth(), 40);
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0x66dfc4c4));
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0x7fdadadc));
    }

    ASSERT_EQ (panel.buttons.size(), 1);
    // The default skin's only button is built as an image button.
    auto* lamp = dynamic_cast<juce::ImageButton*> (panel.buttons[0]);
    ASSERT_NE (lamp, nullptr);
    EXPECT_EQ ((int) lamp->getProperties()["1"], 0);
    EXPECT_EQ ((int) lamp->getProperties()["2"], 9);
    EXPECT_EQ (lamp->getBounds(), juce::Rectangle<int> (471, 82, 24, 22));
    ASSERT_NE (lamp->getNormalImage().getWidth(), 0);
    // The built-in button image is 34 x 17, so each state image is one 17 x 17 half of it.
    EXPECT_EQ (lamp->getNormalImage().getWidth(), 17);   // the left half of the built-in lamp
    EXPECT_EQ (lamp->getDownImage().getHeight(), 17);

    ASSERT_EQ (panel.meters.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        // Each meter takes the built-in 2 x 14 meter bar.
        EXPECT_EQ (panel.meters[i]->getImage().getWidth(), 2);
        EXPECT_EQ (panel.meters[i]->getImage().getHeight(), 14);
        EXPECT_EQ ((int) panel.meters[i]->getProperties()["2"], i + 1);
    }
    // Only images a skin decodes are kept here; the built-in images used by the default skin do
    // not count.
    EXPECT_EQ (panel.images.size(), 0);
}

TEST_F (SkinPanel, BuiltInImagesHaveTheirSizes)
{
    // Sizes of every built-in image. The VU filmstrip of 100 x 6000 holds 6000 / 100 = 60 square
    // frames, the count later tests expect.
    const struct { juce::Image image; int w, h; } images[] = {
        { skin::defaultBackgroundImage(), 593, 242 }, { skin::defaultButtonImage(), 34, 17 },
        { skin::defaultFaderThumb(), 31, 34 },        { skin::defaultMeterImage(), 2, 14 },
        { skin::defaultVuFilmstrip(), 100, 6000 },
    };
    for (const auto& c : images)
    {
        ASSERT_TRUE (c.image.isValid());
        EXPECT_EQ (c.image.getWidth(), c.w);
        EXPECT_EQ (c.image.getHeight(), c.h);
    }
    // The lamp is dim on the left and lit on the right; the meter bar has a gap row.
    const auto lamp = skin::defaultButtonImage();
    // Pixel (25, 8) lies in the right 17-pixel half and (8, 8) in the left one; the right must be
    // brighter by more than 0.2.
    EXPECT_GT (lamp.getPixelAt (25, 8).getBrightness(), lamp.getPixelAt (8, 8).getBrightness() + 0.2f);
    const auto bar = skin::defaultMeterImage();
    // Row 0 of the meter bar is nearly opaque and row 2 nearly transparent.
    EXPECT_GT (bar.getPixelAt (0, 0).getAlpha(), 200);
    EXPECT_LT (bar.getPixelAt (0, 2).getAlpha(), 40);
}

// One element of each widget kind with mixed-case tag names; the unknown element and the loose
// text add no widget.
TEST_F (SkinPanel, EveryWidgetKindWithItsBuiltInImage)
{
    build ("<Player width=\"400\" height=\"300\" website=\"https://example.com\">"
           "<Label x=\"1\" y=\"2\" width=\"30\" height=\"10\" 8=\"Hello\" 5=\"36\"/>"
           "<KEYBOARD 2=\"20\" 4=\"36\" 3=\"0\"/>"
           "<knob 1=\"5\" 2=\"2\"/>"
           "<knob Width=\"90\"/>"
           "<Combo 2=\"102\"/>"
           "<Combo 2=\"8\"/>"
           "<Button 1=\"7\" 10=\"0\" 3=\"1\"/>"
           "<Button 8=\"Go\" 2=\"https://example.com\"/>"
           "<fader/>"
           "<meter 2=\"33\"/>"
           "<vu 4=\"-30,3\" 3=\"yes\"/>"
           "<unknown x=\"5\"/>"
           "text between</Player>");
    EXPECT_TRUE (catcher.messages.empty());
    EXPECT_EQ (panel.getWidth(), 400);
    // The root's website attribute becomes the panel's link.
    EXPECT_EQ (panel.websiteLink, "https://example.com");

    ASSERT_EQ (panel.labels.size(), 1);
    EXPECT_EQ (panel.labels[0]->getText(), "Hello");
    // Attribute "5" is passed through unchanged as the label's justification flags.
    EXPECT_EQ (panel.labels[0]->getJustificationType().getFlags(), 36);
    EXPECT_EQ (panel.labels[0]->getBounds(), juce::Rectangle<int> (1, 2, 30, 10));

    ASSERT_EQ (panel.keyboards.size(), 1);
    EXPECT_EQ (panel.keyboards[0]->getMidiChannel(), 16);
    EXPECT_EQ (panel.keyboards[0]->getRangeStart(), 36);
    // Attribute "4" is read as a pair; "36" alone gives the start 36 and an end of 0.
    EXPECT_EQ (panel.keyboards[0]->getRangeEnd(), 0);
    // A false flag in attribute "3" turns off the note names.
    EXPECT_FALSE (panel.keyboards[0]->getShowNoteNames());

    ASSERT_EQ (panel.knobs.size(), 2);
    auto* imageKnob = dynamic_cast<CKnob*> (panel.knobs[0]);
    ASSERT_NE (imageKnob, nullptr);   // names an image, even a missing one
    EXPECT_FALSE (imageKnob->getImage().isValid());
    EXPECT_EQ ((int) imageKnob->getProperties()["1"], 5);
    // A knob with no size attributes is 50 wide.
    EXPECT_EQ (imageKnob->getWidth(), 50);
    // Attribute names are matched case-sensitively, so "Width" is ignored and the default 50
    // stays.
    EXPECT_EQ (panel.knobs[1]->getWidth(), 50);   // "Width" is not "width"

    ASSERT_EQ (panel.combos.size(), 2);
    // Function 102 fills 16 items whose IDs run from 1, so index 15 has ID 16; function 8 has no
    // list and the combo stays empty.
    EXPECT_EQ (panel.combos[0]->getNumItems(), 16);
    EXPECT_EQ (panel.combos[0]->getItemId (15), 16);
    EXPECT_EQ (panel.combos[1]->getNumItems(), 0);
    // A combo without size attributes is 50 x 50.
    EXPECT_EQ (panel.combos[0]->getBounds().getWidth(), 50);
    EXPECT_EQ (panel.combos[0]->getBounds().getHeight(), 50);

    ASSERT_EQ (panel.buttons.size(), 2);
    auto* lamp = dynamic_cast<juce::ImageButton*> (panel.buttons[0]);
    ASSERT_NE (lamp, nullptr);
    EXPECT_EQ (lamp->getNormalImage().getWidth(), 17);
    EXPECT_EQ ((int) lamp->getProperties()["1"], 7);
    EXPECT_EQ ((int) lamp->getProperties()["10"], 60);
    // A true "3" makes the button toggle when clicked.
    EXPECT_TRUE (lamp->getClickingTogglesState());
    // A button naming no image but carrying text "8" is built as a text button.
    auto* text = dynamic_cast<juce::TextButton*> (panel.buttons[1]);
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->getButtonText(), "Go");
    EXPECT_FALSE (text->getProperties().contains ("1"));
    // Read as an integer, a web address has no leading digits and gives 0.
    EXPECT_TRUE (text->getProperties()["2"].isInt());   // a web address reads as 0
    EXPECT_EQ ((int) text->getProperties()["2"], 0);

    ASSERT_EQ (panel.faders.size(), 1);
    // A fader with no image gets the built-in thumb, 31 wide, and stands vertical.
    EXPECT_EQ (panel.faders[0]->getThumbImage().getWidth(), 31);
    EXPECT_TRUE (panel.faders[0]->isVertical());

    ASSERT_EQ (panel.meters.size(), 2);
    EXPECT_EQ (panel.meters[0]->getImage().getHeight(), 14);
    auto* vu = dynamic_cast<RVUMeter*> (panel.meters[1]);
    ASSERT_NE (vu, nullptr);
    // The built-in filmstrip gives 60 frames; "4" gives the dB range -30..3 and the flag "yes" in
    // "3" turns on fade mode.
    EXPECT_EQ (vu->getNumFrames(), 60);
    EXPECT_EQ (vu->getMinimumDb(), -30.0f);
    EXPECT_EQ (vu->getMaximumDb(), 3.0f);
    EXPECT_TRUE (vu->isFadeMode());

    // 1 label + 1 keyboard + 2 knobs + 2 combos + 2 buttons + 1 fader + 2 meters = 11 children.
    EXPECT_EQ (panel.getNumChildComponents(), 11);
}

// How single attribute values are converted and which of them are stored as component properties.
TEST_F (SkinPanel, AttributeStepsStoreTheirProperties)
{
    build ("<player>"
           "<label 7=\"0\" 6=\"\" 8=\"caf\xe9\" 9=\"5\" 16777957=\"ffffff\"/>"
           "<label 8=\"\xc3\xa9\" 9=\"-1\" 16777957=\"#FF00FF00\"/>"
           "<keyboard 2=\"0\"/>"
           "<keyboard/>"
           "<Button 2=\"-3\" 10=\"64\"/>"
           "<Button 2=\"-bad\"/>"
           "</player>");

    auto& l0 = *panel.labels[0];
    EXPECT_FLOAT_EQ (l0.getFont().getHeight(), 0.1f);
    EXPECT_EQ ((double) l0.getProperties()["7"], 0.0);
    // Byte 0xE9 is read as the Latin-1 character, giving the same text as the UTF-8 spelling of
    // the word.
    EXPECT_EQ (l0.getText(), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
    EXPECT_EQ (prop (l0, "9"), "5");
    EXPECT_EQ (l0.findColour (juce::Label::textColourId).getARGB(), 0x00ffffffu);
    EXPECT_EQ (prop (l0, "16777957"), "ffffff");
    EXPECT_FALSE ((bool) l0.getProperties()["3"]);

    auto& l1 = *panel.labels[1];
    // The UTF-8 pair for one accented letter becomes two Latin-1 characters, because the skin
    // bytes are read one byte per character.
    EXPECT_EQ (l1.getText().length(), 2);   // two bytes, two characters
    // A "9" of -1 is not stored, while "5" is.
    EXPECT_FALSE (l1.getProperties().contains ("9"));
    EXPECT_EQ (l1.findColour (juce::Label::textColourId), juce::Colour (0xff00ff00));
    EXPECT_EQ (prop (l1, "16777957"), "ff00ff00");
    EXPECT_DOUBLE_EQ ((double) l1.getProperties()["7"], 12.0);
    EXPECT_FLOAT_EQ (l1.getFont().getHeight(), 12.0f);

    EXPECT_EQ (panel.keyboards[0]->getMidiChannel(), 1);
    EXPECT_EQ (panel.keyboards[1]->getMidiChannel(), 1);
    // A keyboard without attribute "2" gets channel 1 and no "2" property.
    EXPECT_FALSE (panel.keyboards[1]->getProperties().contains ("2"));

    EXPECT_EQ (prop (*panel.buttons[0], "2"), "-3");
    // A button's negative "2" is stored as text, not converted to a number.
    EXPECT_TRUE (panel.buttons[0]->getProperties()["2"].isString());
    EXPECT_EQ ((int) panel.buttons[0]->getProperties()["10"], 64);
    EXPECT_EQ ((int) panel.buttons[1]->getProperties()["2"], 0);   // a sign without digits reads as 0
}

// Image lookup is ordered: a widget finds only images from "images" elements before it, and the
// first image of a number wins.
TEST_F (SkinPanel, ImagesBeforeAndAfterWidgets)
{
    const auto strip = editortest::pngBytes (64, 64 * 100);
    const auto thumb = editortest::pngBytes (20, 10, juce::Colours::blue);
    const auto other = editortest::pngBytes (30, 30);
    build ("<player><images>" + editortest::imageElement (3, strip) + editortest::imageElement (4, thumb)
           + editortest::imageElement (4, editortest::pngBytes (21, 11)) + editortest::imageElement (8, other) + "</images>"
           "<knob 1=\"3\" x=\"5\" y=\"6\" width=\"200\" height=\"200\"/>"
           "<knob 1=\"3\" 11=\"64\" width=\"200\" height=\"200\"/>"
           "<fader 1=\"4\"/>"
           "<Button 1=\"9\"/>"
           "<vu 1=\"2\"/><meter 1=\"2\"/><fader 1=\"2\"/><knob 1=\"2\"/>"
           "<images>" + editortest::imageElement (2, other) + "</images></player>");

    auto* knob = dynamic_cast<CKnob*> (panel.knobs[0]);
    ASSERT_NE (knob, nullptr);
    // The 64 x 6400 strip is cut into 6400 / 64 = 100 square frames.
    EXPECT_EQ (knob->getNumFrames(), 100);
    EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (5, 6, 200, 200));   // the skin's size, without "11"
    auto* framed = dynamic_cast<CKnob*> (panel.knobs[1]);
    // "11" forces 64 frames, each 6400 / 64 = 100 rows high, and the knob takes one frame's size,
    // 64 x 100, instead of the skin's 200 x 200.
    EXPECT_EQ (framed->getNumFrames(), 64);
    EXPECT_EQ (framed->getWidth(), 64);
    EXPECT_EQ (framed->getHeight(), 100);

    // Two images of number 4: the first is used.
    EXPECT_EQ (panel.faders[0]->getThumbImage().getWidth(), 20);

    // The widgets before the second "images" element find no image 2.
    EXPECT_EQ (dynamic_cast<RVUMeter*> (panel.meters[0])->getImage().getHeight(), 6000);
    // Widgets that find no image fall back to the built-in meter bar (14 high) and fader thumb (31
    // wide); a knob is left without an image.
    EXPECT_EQ (panel.meters[1]->getImage().getHeight(), 14);
    EXPECT_EQ (panel.faders[1]->getThumbImage().getWidth(), 31);
    EXPECT_FALSE (dynamic_cast<CKnob*> (panel.knobs[2])->getImage().isValid());

    // Kept: the first image of every number a widget names (the late image 2 too,
    // which widgets name although they did not find it); never decoded: the second
    // image 4, which no widget finds, and image 8, which none names.
    juce::StringArray kept;
    // The "path" property of each kept image holds its number as text, in the order the images are
    // kept.
    for (auto& image : panel.images)
        kept.add (image.getProperties()->getWithDefault ("path", {}).toString());
    EXPECT_EQ (kept, juce::StringArray ({ "3", "4", "2" }));
}

// Parsing again replaces the widgets instead of adding to them, and leaves their colours as they
// were.
TEST_F (SkinPanel, ReparsingGivesTheSameWidgets)
{
    const std::string skinText (defaultSkinXml, defaultSkinXmlSize);
    build (skinText);
    const int children = panel.getNumChildComponents();
    const auto firstKnobColour = panel.knobs[0]->findColour (juce::Slider::rotarySliderFillColourId);
    for (int i = 0; i < 3; ++i)
        panel.parseLayout();
    EXPECT_EQ (panel.getNumChildComponents(), children);
    EXPECT_EQ (panel.knobs.size(), 6);
    EXPECT_EQ (panel.knobs[0]->findColour (juce::Slider::rotarySliderFillColourId), firstKnobColour);
}

// Background bytes from the instrument replace the built-in background when they decode.
TEST_F (SkinPanel, BackgroundBytes)
{
    const auto custom = editortest::pngBytes (120, 80);
    build ("<player/>", custom);
    EXPECT_EQ (panel.backgroundImage.getWidth(), 120);

    // The first one to four bytes of a PNG do not decode, and the panel is left with no background
    // rather than the built-in one.
    for (int size = 1; size <= 4; ++size)
    {
        build ("<player/>", juce::MemoryBlock (custom.getData(), (size_t) size));
        EXPECT_FALSE (panel.backgroundImage.isValid()) << size;
    }
}

// A skin that does not build leaves the panel without widgets, on the background of
// the instrument's image bytes, with its size, link and colours; each parse says why,
// in a message that comes from the message loop, never from inside the parse.
TEST_F (SkinPanel, BrokenSkinLeavesThePanelEmptyAndEachParseSaysWhy)
{
    using libraryfixture::pumpUntil;

    // A panel that never had a size takes that of a root without one (600 x 250).
    build ("");
    // The 600 x 250 comes from the document reader's default size for a root without width and
    // height.
    EXPECT_EQ (panel.getWidth(), 600);
    EXPECT_EQ (panel.getHeight(), 250);
    // The message is not delivered inside the parse; it arrives only once the message loop runs.
    EXPECT_TRUE (catcher.messages.empty());
    ASSERT_TRUE (pumpUntil ([&] { return catcher.messages.size() == 1; }));
    EXPECT_EQ (catcher.messages[0].title, "Layout XML Format Error");
    EXPECT_EQ (catcher.messages[0].text, "not enough input");

    // Each failure kind with the title and text its message should carry; a null text means only
    // that the parser gave some text.
    const struct { std::string text; const char* title; const char* message; } cases[] = {
        { "", "Layout XML Format Error", "not enough input" },
        { "<skin width=\"300\"/>", "Trevo Sampler Player", "No Player Node found" },
        { "<Skin><knob/></Skin>", "Trevo Sampler Player", "No Player Node found" },
        { "<player><label></player>", "Layout XML Format Error", nullptr },   // the parser's own text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The colour of the good build, which a later broken build must keep although the
        // instrument's colour has changed.
        instrument.settings.colour = (std::int32_t) 0xff204080;
        build ("<player width=\"320\" height=\"140\" website=\"https://example.org\"><label 2=\"1\"/><knob/></player>");
        // A label and a knob, so two children before each broken parse.
        ASSERT_EQ (panel.getNumChildComponents(), 2);
        // Cleared so that only messages from the broken parses are counted.
        catcher.messages.clear();

        // Parsed twice: a message each time.
        instrument.settings.colour = (std::int32_t) 0xff008000;
        // Waiting for exactly one more message after each parse shows two parses give two
        // messages, not one merged message.
        for (int parse = 1; parse <= 2; ++parse)
        {
            build (c.text, editortest::pngBytes (10, 10));
            EXPECT_EQ (panel.getNumChildComponents(), 0);
            EXPECT_TRUE (panel.labels.isEmpty() && panel.knobs.isEmpty());
            EXPECT_EQ (panel.getWidth(), 320);
            EXPECT_EQ (panel.getHeight(), 140);
            EXPECT_EQ (panel.websiteLink, "https://example.org");
            // Size, link and colour stay as the last good build left them, while the background
            // comes from the new 10 x 10 bytes.
            EXPECT_EQ (panel.findColour (juce::Slider::backgroundColourId), juce::Colour (0xff204080));
            EXPECT_EQ (panel.backgroundImage.getWidth(), 10);
            ASSERT_TRUE (pumpUntil ([&] { return catcher.messages.size() == (size_t) parse; }));
        }
        for (const auto& message : catcher.messages)
        {
            EXPECT_EQ (message.title, c.title);
            if (c.message != nullptr)
                EXPECT_EQ (message.text, c.message);
            else
                EXPECT_TRUE (message.text.isNotEmpty());
            // No message text mentions the word "built-in".
            EXPECT_FALSE (message.text.contains ("built-in"));
        }
    }

    // A panel that is gone before its message comes up shows nothing.
    catcher.messages.clear();
    {
        // This panel is destroyed at the end of the block, before the loop can deliver its
        // message.
        CPlayerGUI other (instrument, nullptr);
        instrument.skinXml.clear();
        other.parseLayout();
    }
    // Its timer went with it: nothing is left to come up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (4 * skin::PostedMessages::checkIntervalMs);
    EXPECT_TRUE (catcher.messages.empty());
}

TEST_F (SkinPanel, InstrumentColourSetsTheMenuHighlight)
{
    auto& look = juce::LookAndFeel::getDefaultLookAndFeel();
    const auto before = look.findColour (juce::PopupMenu::highlightedBackgroundColourId);
    // An alpha of zero leaves the shared menu highlight unchanged.
    instrument.settings.colour = 0x00123456;
    build ("<player/>");
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), before);

    instrument.settings.colour = (std::int32_t) 0xfff0f0f0;
    build ("<player/>");
    // An opaque instrument colour becomes the highlight, and for this light grey the highlighted
    // text is black.
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xfff0f0f0));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colours::black);
    // The default look and feel is shared by every test, so its highlight is put back.
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, before);
}

// What a skin says about sizes never leads to a division by zero: a VU strip wider
// than high, a scale without span, a fader no longer than its thumb, a knob without
// an image. Every case paints and reports finite values.
TEST_F (SkinPanel, DegenerateGeometryIsGuarded)
{
    // Skins whose sizes would divide by zero: a VU strip wider than high, a zero dB span, faders
    // no taller than the thumb, a knob with no image and a strip cut into more frames than rows.
    const auto wide = editortest::pngBytes (100, 50);
    build ("<player><images>" + editortest::imageElement (1, wide) + "</images>"
           "<vu 1=\"1\"/>"
           "<vu 4=\"0,0\"/>"
           "<meter 4=\"0,0\" 3=\"1\"/>"
           "<fader height=\"10\"/>"
           "<fader height=\"40\" 3=\"1\" width=\"31\"/>"
           "<knob 1=\"77\" 11=\"3\"/>"
           "<vu 1=\"1\" 11=\"1000\"/>"
           "</player>");

    auto* wideVu = dynamic_cast<RVUMeter*> (panel.meters[0]);
    ASSERT_NE (wideVu, nullptr);
    // A 100 x 50 strip is wider than high, so it gives one frame.
    EXPECT_EQ (wideVu->getNumFrames(), 1);
    EXPECT_EQ (wideVu->getFrameIndex(), 0);

    auto* flat = dynamic_cast<RVUMeter*> (panel.meters[1]);
    // Both ends set to 0 so the span is zero, whatever the skin's "0,0" pair was read as.
    flat->setMinimumDb (0.0f);
    flat->setMaximumDb (0.0f);
    EXPECT_TRUE (std::isfinite (flat->getFraction()));
    EXPECT_GE (flat->getFrameIndex(), 0);

    for (auto* fader : panel.faders)
    {
        // A 10- or 40-high fader under a 34-high thumb has no travel, so every position keeps the
        // current value and the thumb stays at 0.
        EXPECT_EQ (fader->getTravel(), 0);
        const float before = fader->getValue();
        EXPECT_EQ (fader->valueAtPosition (5), before);
        EXPECT_TRUE (std::isfinite (fader->valueAtPosition (0)));
        EXPECT_EQ (fader->getThumbPosition(), 0);
    }

    auto* knob = dynamic_cast<CKnob*> (panel.knobs[0]);
    ASSERT_NE (knob, nullptr);
    // The knob names image 77, which does not exist, so it has no image and stays on frame 0.
    EXPECT_EQ (knob->getFrameIndex(), 0);

    // A strip split into more frames than it has rows.
    auto* sliced = dynamic_cast<RVUMeter*> (panel.meters[3]);
    // Attribute "11" asks for 1000 frames of a 50-row strip; the count is kept and the frame index
    // stays 0.
    EXPECT_EQ (sliced->getNumFrames(), 1000);
    EXPECT_EQ (sliced->getFrameIndex(), 0);

    // Everything paints.
    panel.setSize (400, 300);
    // Zero-sized children are grown to 1 pixel so the snapshot paints each of them.
    for (auto* child : panel.getChildren())
        if (child->getWidth() == 0 || child->getHeight() == 0)
            child->setSize (juce::jmax (1, child->getWidth()), juce::jmax (1, child->getHeight()));
    const auto snapshot = panel.createComponentSnapshot (panel.getLocalBounds());
    EXPECT_TRUE (snapshot.isValid());
}

// Frame layout from strip shape: a tall strip is cut into square frames downwards, a wide strip
// across, a square or null image gives one frame.
TEST (SkinWidgets, KnobStripsAndFrames)
{
    const struct { int w, h, frames, fw, fh; bool vertical; } strips[] = {
        { 64, 6400, 100, 64, 64, true }, { 6400, 64, 100, 64, 64, false }, { 64, 64, 1, 64, 64, true }, { 0, 0, 1, 0, 0, true },
    };
    for (const auto& s : strips)
    {
        CKnob knob;
        knob.setImage (s.w > 0 ? juce::Image (juce::Image::ARGB, s.w, s.h, true) : juce::Image());
        EXPECT_EQ (knob.getNumFrames(), s.frames);
        EXPECT_EQ (knob.getFrameWidth(), s.fw);
        EXPECT_EQ (knob.getFrameHeight(), s.fh);
        EXPECT_EQ (knob.isVerticalStrip(), s.vertical);
        // Zero or negative frame counts are ignored, leaving the count taken from the image.
        knob.setNumFrames (0);
        knob.setNumFrames (-3);
        EXPECT_EQ (knob.getNumFrames(), s.frames);
    }

    CKnob knob;
    // 10 x 40 gives 4 frames. The frame is floor(proportion x 4) - 1, at least 0: 0.75 gives 3 - 1
    // = 2, 0.49 gives 1.96, so 1 - 1 = 0.
    knob.setImage (juce::Image (juce::Image::ARGB, 10, 40, true));
    const struct { double value; int frame; } frames[] = { { 0.0, 0 }, { 0.49, 0 }, { 0.5, 1 }, { 0.75, 2 }, { 0.99, 2 }, { 1.0, 3 } };
    for (const auto& f : frames)
    {
        knob.setValue (f.value, juce::dontSendNotification);
        EXPECT_EQ (knob.getFrameIndex(), f.frame) << f.value;
    }
}

TEST (SkinWidgets, MetersScaleAndVuFrames)
{
    // The built-in filmstrip gives 60 frames, and the meter takes one frame's size, 100 x 100.
    RVUMeter vu (skin::defaultVuFilmstrip());
    EXPECT_EQ (vu.getNumFrames(), 60);
    EXPECT_EQ (vu.getWidth(), 100);
    EXPECT_EQ (vu.getHeight(), 100);
    EXPECT_EQ (vu.getFrameIndex(), 59);   // new meters start full
    vu.setLevel (5.0f);
    RVUMeter fresh (skin::defaultVuFilmstrip());
    for (int i = 0; i < 10; ++i)
        fresh.decayLevel();
    // -10 dB on -20..0 is a proportion of 0.5; 0.5 x 60 = 30, less one gives frame 29.
    EXPECT_EQ (fresh.getFrameIndex(), 29);   // -10 dB on the -20..0 scale

    RLevelMeter meter (skin::defaultMeterImage());
    for (int i = 0; i < 40; ++i)
        meter.decayLevel();
    // After 40 decays the level rests at -31 dB and goes no lower.
    EXPECT_FLOAT_EQ (meter.getLevel(), -31.0f);
    meter.setLevelFromGain (0.0f);
    // A gain of 0 gives the -31 dB floor rather than an infinite value, and a gain of 1 gives 0
    // dB.
    EXPECT_FLOAT_EQ (meter.getLevel(), -31.0f);
    meter.setLevelFromGain (1.0f);
    EXPECT_FLOAT_EQ (meter.getLevel(), 0.0f);

    // A scale whose minimum is at or above 0 dB leaves the maximum as it was.
    RLevelMeter scale (skin::defaultMeterImage());
    scale.setMinimumDb (0.0f);
    scale.setMaximumDb (6.0f);
    // With the minimum at 0 dB the maximum of 6 is refused and stays at 0, and the fraction stays
    // finite.
    EXPECT_EQ (scale.getMaximumDb(), 0.0f);
    EXPECT_TRUE (std::isfinite (scale.getFraction()));
}

TEST (SkinWidgets, KnobFrameFollowsTheSkewedProportion)
{
    CKnob knob;
    // A 10 x 100 strip gives ten 10 x 10 frames.
    knob.setImage (juce::Image (juce::Image::ARGB, 10, 100, true));   // 10 frames
    knob.setSkewFactor (0.2, false);
    knob.setValue (0.1, juce::dontSendNotification);
    // The proportion 0.1^0.2 = 0.63 picks frame 5 (0.63 / 0.1 = 6.3, less one), where
    // the raw value would pick frame 0.
    EXPECT_EQ (knob.getFrameIndex(), 5);
}

TEST (SkinWidgets, KeyboardNamesItsCKeys)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    // White C keys are named with octave key / 12 - 2: 60 gives C3, 36 gives C1. Other white keys,
    // such as 62, get no text.
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "C3");
    EXPECT_EQ (keyboard.getWhiteNoteText (36), "C1");
    EXPECT_EQ (keyboard.getWhiteNoteText (62), "");
    keyboard.setShowNoteNames (false);
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "");
}
