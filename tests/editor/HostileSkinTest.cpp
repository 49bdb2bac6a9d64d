// Hostile skins: a library shared between users must not take the host down, nor
// keep its thread busy while the editor opens. The reader's work is checked by what it
// counts and the bytes it hands on, never by timings (bench/editor/skin_reader.cpp
// times it); then the editor in a real window. A skin past a budget is refused with a
// message that says why; images that no widget names are never decoded.
#include "CDRN.h"
#include "CDRNGUI.h"
#include "EditorTestSupport.h"
#include "EngineConstants.h"
#include "HostileImages.h"
#include "LibraryFixture.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"

#include <gtest/gtest.h>

using namespace libraryfixture;

namespace
{
class HostileSkin : public SettingsTest
{
protected:
    bool writeSkinnedInstrument (const std::string& file, const std::string& name, const std::string& skinText)
    {
        testsupport::KwoInstrument instrument;
        instrument.name = name;
        instrument.vendor = "Maker";
        instrument.skinXml = skinText;
        testsupport::KwoGroup group;
        group.name = "Main Group";
        instrument.groups.push_back (group);
        return testsupport::writeKwo (lib.file (file), instrument);
    }

    static std::string repeated (const std::string& element, int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += element;
        return text;
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    testsupport::TempFolder lib;
    editortest::MessageCatcher skinMessages;
};
} // namespace

TEST_F (HostileSkin, InARealWindow)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";

    // 64 GIFs of 8192 x 8192 that no widget names (about 2 GB once decoded), and
    // 10,000 meters over the largest panel.
    const auto huge = editortest::imageElement (7, editortest::gifBytes (8192, 8192, 8192, 8192));
    ASSERT_TRUE (writeSkinnedInstrument ("A.kwo", "Unused Images",
                                         "<player width=\"400\" height=\"200\"><images>" + repeated (huge, 64)
                                         + "</images><meter x=\"10\" y=\"10\" width=\"4\" height=\"40\"/></player>"));
    ASSERT_TRUE (writeSkinnedInstrument ("B.kwo", "Meters",
                                         "<player width=\"8192\" height=\"8192\">"
                                         + repeated ("<meter width=\"8192\" height=\"8192\" 3=\"1\"/>", 10000) + "</player>"));
    rememberFolder (juce::String (lib.path()));
    CDRN p;
    ASSERT_TRUE (waitForLoad (p));

    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (p.createEditor()));
    editor->addToDesktop (0);
    editor->setVisible (true);
    editortest::tolerateXErrors();
    auto* panel = editor->getPlayer();

    // The unused images are not decoded: the skin is shown and holds no image memory
    // beyond its background.
    EXPECT_EQ (panel->getWidth(), 400);
    EXPECT_EQ (panel->meters.size(), 1);
    EXPECT_EQ (panel->images.size(), 0);
    EXPECT_EQ (panel->getSkinUsage().imageBytes, skin::imageBytes (panel->backgroundImage));
    EXPECT_EQ (panel->getSkinUsage().imageBytes, 593u * 242u * 4u);
    EXPECT_TRUE (skinMessages.messages.empty());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    // The meters: refused, with the reason, and never built; the panel is left empty
    // at the size it had.
    p.setCurrentProgram (1);
    ASSERT_TRUE (waitForLoad (p));
    ASSERT_TRUE (pumpUntil ([&] { return ! skinMessages.messages.empty(); }));
    EXPECT_EQ (skinMessages.messages[0].title, "Layout XML Format Error");
    EXPECT_TRUE (skinMessages.messages[0].text.contains ("The skin has more than 1,000 widgets.")) << skinMessages.messages[0].text;
    EXPECT_EQ (panel->getSkinUsage().widgets, engine::skinMaxWidgets + 1);
    EXPECT_EQ (panel->getNumChildComponents(), 0);
    EXPECT_EQ (panel->meters.size(), 0);
    EXPECT_EQ (panel->getWidth(), 400);
    EXPECT_EQ (panel->getHeight(), 200);

    // The window goes on painting and answering.
    editor->repaint();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (editortest::savePng (shot, "editor_refused_skin.png"));
    editor->removeFromDesktop();
}

namespace
{
std::string playerSkin (const std::string& content, int side = 600)
{
    return "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\">" + content + "</player>";
}

std::string times (const std::string& text, int count)
{
    std::string all;
    all.reserve (text.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// count attributes named a0, a1, ... cycling through `names` names.
std::string attributes (int count, int names)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += " a" + std::to_string (i % names) + "=\"1\"";
    return all;
}
} // namespace

// Layouts whose parse grew with the square of their size: an element of many
// attributes (20,000 took seconds, 262,000 most of an hour), many names (the framework
// keeps them in one sorted list), attribute values full of character references (the
// parser copies the value once per reference). Each is read, or refused unparsed with
// a sentence naming its budget.
TEST (HostileSkinReading, LayoutsThatGrewWithTheSquareOfTheirSize)
{
    const auto references = [] (int count) { return "<a b=\"" + times ("&amp;", count) + "\"/>"; };
    const struct { const char* what; std::string text; const char* reason; } refused[] = {
        { "a widget of 20,000 attributes of different names", playerSkin ("<label" + attributes (20000, 20000) + "/>"),
          "The skin has more than 4,096 different element and attribute names." },
        { "4,097 different element names", playerSkin ([] { std::string t; for (int i = 0; i < 4097; ++i) t += "<e" + std::to_string (i) + "/>"; return t; }()),
          "different element and attribute names" },
        { "an attribute of 20,000 references on an element of no widget kind", playerSkin (references (20000)),
          "An attribute of a skin element is longer than 4,096 characters." },
        { "an attribute of 4,097 references on a widget", playerSkin ("<label 8=\"" + times ("&lt;", 4097) + "\"/>"),
          "An attribute of a skin widget is longer than 4,096 characters." },
        { "17 attributes of 4,096 references", playerSkin (times (references (4096), 17)),
          "The skin's attribute values hold more than 65,536 character references." },
    };
    for (const auto& c : refused)
    {
        const auto doc = skin::readDocument (c.text);
        EXPECT_EQ (doc.status, skin::Document::Status::formatError) << c.what;
        EXPECT_TRUE (doc.overBudget) << c.what;
        EXPECT_TRUE (doc.error.contains (c.reason)) << c.what << ": " << doc.error;
        EXPECT_EQ (doc.root, nullptr) << c.what;
    }

    // Just within: 262,000 attributes of 4,000 names on one widget, 16 attributes of
    // 4,096 references each.
    {
        const auto doc = skin::readDocument (playerSkin ("<label" + attributes (engine::skinMaxAttributes - 144, 4000) + " 8=\"text\"/>"));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        EXPECT_EQ (doc.usage.widgets, 1);
        EXPECT_EQ (doc.usage.textChars, 4);
    }
    {
        const auto doc = skin::readDocument (playerSkin (times (references (4096), 16)));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        EXPECT_EQ (doc.root->getFirstChildElement()->getStringAttribute ("b"), juce::String::repeatedString ("&", 4096));
    }

    // The lengths counted before the parse are the parser's: references of every form
    // are one character, a name the parser does not know gives that name, and a
    // value's length is its characters, not its bytes.
    const struct { const char* value; const char* parsed; } values[] = {
        { "a&lt;b&GT;c&quot;&apos;&amp;", "a<b>c\"'&" },
        { "&#65;&#x42;&#X43;", "ABC" },
        { "&unknown;x", "unknownx" },
        { "\xe9t\xe9", "\xc3\xa9t\xc3\xa9" },   // ISO 8859-1 in the skin
    };
    for (const auto& v : values)
    {
        const auto doc = skin::readDocument (playerSkin (std::string ("<label 8=\"") + v.value + "\"/>"));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << v.value;
        const auto parsed = doc.root->getFirstChildElement()->getStringAttribute ("8");
        EXPECT_EQ (parsed, juce::String::fromUTF8 (v.parsed)) << v.value;
        EXPECT_EQ (doc.usage.textChars, parsed.length()) << v.value;
    }
    const auto latin1Value = playerSkin ("<label 8=\"" + std::string (4096, '\xe9') + "\"/>");
    EXPECT_EQ (skin::readDocument (latin1Value).status, skin::Document::Status::ok);
    EXPECT_EQ (skin::readDocument (playerSkin ("<label 8=\"" + times ("&#233;", 4096) + "\"/>")).status, skin::Document::Status::ok);

    // An image's text spread over nested elements (the framework's own join copies
    // it once per level) is joined in document order.
    {
        const auto encoded = juce::MemoryBlock (hostileimages::tinyPng().data(), hostileimages::tinyPng().size()).toBase64Encoding().toStdString();
        const auto third = encoded.size() / 3;
        const auto doc = skin::readDocument (playerSkin ("<images><1>" + encoded.substr (0, third) + "<a><b>" + encoded.substr (third, third)
                                                         + "</b></a>" + encoded.substr (2 * third) + "</1></images><knob 1=\"1\"/>"));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        ASSERT_EQ (doc.images.size(), 1u);
        EXPECT_EQ (doc.images[0].image.getPixelAt (0, 0), juce::Colour (0xffff0000));
    }

    // A hexadecimal reference at the very end of the text: the parser reads one
    // character past its digits, which is never past the text.
    for (const char* tail : { "<player><label 8=\"&#x", "<player><label 8=\"&#x4", "<player>&#x", "<player>&#x41" })
        EXPECT_NE (skin::readDocument (tail).status, skin::Document::Status::ok) << tail;
}

// Ancillary data of an image file is skipped unread: a PNG's text, profile and other
// ancillary chunks never reach the library (which inflates compressed text and
// profiles, and keeps every text); JPEG markers and GIF extensions are stepped over.
// Checked by the bytes handed to the library, not by time.
TEST (HostileSkinReading, AncillaryImageDataIsNeverInflatedOrKept)
{
    namespace hi = hostileimages;
    const auto tiny = hi::tinyPng();
    const auto compressedProfile = std::string ("profile\0\0", 9) + hi::deflatedZeros (1u << 20);
    const struct { const char* what; std::string file; size_t libraryBytes; } cases[] = {
        // 1,000 compressed texts of 7.9 MB each (7.7 MB of file), which took minutes to inflate.
        { "1,000 compressed texts", hi::tinyPng (hi::zTxtChunks (1000, 7900000)), tiny.size() },
        { "compressed international text", hi::tinyPng (hi::pngChunk ("iTXt", std::string ("Title\0\1\0\0\0", 10) + hi::deflatedZeros (1u << 20))), tiny.size() },
        { "a colour profile", hi::tinyPng (hi::pngChunk ("iCCP", compressedProfile)), tiny.size() },
        { "10,000 plain texts", hi::tinyPng (times (hi::pngChunk ("tEXt", std::string ("Comment\0", 8) + std::string (1000, 'x')), 10000)), tiny.size() },
        { "metadata, a palette suggestion and an unknown chunk",
          hi::tinyPng (hi::pngChunk ("eXIf", std::string (100000, 'e')) + hi::pngChunk ("sPLT", std::string ("s\0\x08", 3) + std::string (6000, 'p'))
                       + hi::pngChunk ("vpAg", std::string (9, 'v')) + hi::pngChunk ("pHYs", std::string (9, 'p'))), tiny.size() },
        // Chunks that change the pixels reach the library.
        { "gamma", hi::tinyPng (hi::pngChunk ("gAMA", std::string ("\0\0\xb1\x8f", 4))), tiny.size() + 16 },
    };
    for (const auto& c : cases)
    {
        const auto decoded = skin::decodeImage (c.file.data(), c.file.size(), 1u << 20);
        ASSERT_EQ (decoded.status, skin::DecodedImage::Status::ok) << c.what;
        EXPECT_EQ (decoded.inputBytes, c.libraryBytes) << c.what;
        EXPECT_EQ (decoded.image.getPixelAt (0, 0), juce::Colour (0xffff0000)) << c.what;
    }

    // The same PNG named by a knob in a skin: read, and the knob's image decoded.
    {
        const auto png = hi::tinyPng (hi::zTxtChunks (1000, 7900000));
        const auto doc = skin::readDocument (playerSkin ("<images>" + hi::imageElement (1, png) + "</images><knob 1=\"1\"/>"));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        ASSERT_EQ (doc.images.size(), 1u);
        EXPECT_EQ (doc.usage.imageBytes, 4u);
    }

    // A truncated ancillary chunk ends the file; a damaged critical chunk still fails.
    {
        const auto cut = hi::tinyPng (hi::pngChunk ("zTXt", std::string (100, 'z'))).substr (0, 8 + 25 + 50);
        EXPECT_EQ (skin::decodeImage (cut.data(), cut.size(), 1u << 20).status, skin::DecodedImage::Status::notAnImage);
        auto damaged = hi::tinyPng (hi::pngChunk ("tEXt", "a"));
        damaged[damaged.size() - 20] ^= 0x55;   // inside the image data
        EXPECT_EQ (skin::decodeImage (damaged.data(), damaged.size(), 1u << 20).status, skin::DecodedImage::Status::notAnImage);
    }

    // JPEG application and comment markers of the largest size, GIF comment extensions
    // by the hundred thousand: the images decode at their sizes.
    const struct { const char* what; std::string file; int width, height; } others[] = {
        { "JPEG behind 200 application markers of 64 KB", hi::jpegWithMarkers (200, 0xe1, 65533), 16, 16 },
        { "JPEG behind 200 comments of 64 KB", hi::jpegWithMarkers (200, 0xfe, 65533), 16, 16 },
        { "GIF behind 100,000 comments", hi::gifWithExtensions (40, 30, 100000, 1), 40, 30 },
        { "GIF behind a comment of 100,000 sub-blocks", hi::gifWithExtensions (40, 30, 1, 100000), 40, 30 },
    };
    for (const auto& c : others)
    {
        const auto decoded = skin::decodeImage (c.file.data(), c.file.size(), engine::skinMaxImageBytes);
        ASSERT_EQ (decoded.status, skin::DecodedImage::Status::ok) << c.what;
        EXPECT_EQ (decoded.image.getWidth(), c.width) << c.what;
        EXPECT_EQ (decoded.image.getHeight(), c.height) << c.what;
    }
}

// An image that fails part way has cost the decoding of its size, and counts against
// the image memory as if it had decoded: damaged images cannot repeat that work.
TEST (HostileSkinReading, DamagedImagesCountTheirSize)
{
    const auto damaged = hostileimages::png (2048, 2048, {}, 2000);   // 16 MB once decoded
    const auto decoded = skin::decodeImage (damaged.data(), damaged.size(), engine::skinMaxImageBytes);
    EXPECT_EQ (decoded.status, skin::DecodedImage::Status::notAnImage);
    EXPECT_EQ (decoded.attemptedBytes, 2048u * 2048u * 4u);
    EXPECT_FALSE (decoded.image.isValid());

    const auto skinOf = [&damaged] (int count)
    {
        std::string images, knobs;
        for (int i = 1; i <= count; ++i)
        {
            images += hostileimages::imageElement (i, damaged);
            knobs += "<knob 1=\"" + std::to_string (i) + "\" width=\"0\"/>";
        }
        return playerSkin ("<images>" + images + "</images>" + knobs);
    };
    const auto three = skin::readDocument (skinOf (3));
    ASSERT_EQ (three.status, skin::Document::Status::ok) << three.error;
    EXPECT_TRUE (three.images.empty());
    EXPECT_EQ (three.usage.imageBytes, 3u * 2048u * 2048u * 4u);

    const auto nine = skin::readDocument (skinOf (9));
    EXPECT_TRUE (nine.overBudget);
    EXPECT_TRUE (nine.error.contains ("The skin's images take more than 128 MB of memory once decoded.")) << nine.error;
    EXPECT_LE (nine.usage.imageBytes, engine::skinMaxImageBytes);

    // Every copy of a number after the first that decodes is never decoded: a thousand
    // copies cost one decoding.
    const auto copies = skin::readDocument (playerSkin ("<images>" + times (hostileimages::imageElement (5, hostileimages::tinyPng()), 1000)
                                                        + "</images><knob 1=\"5\"/>"));
    ASSERT_EQ (copies.status, skin::Document::Status::ok) << copies.error;
    EXPECT_EQ (copies.images.size(), 1u);
    EXPECT_EQ (copies.usage.imageBytes, 4u);
}
