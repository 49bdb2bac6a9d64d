// The skin reader without a window: attribute values, the document and its root,
// base-64 images and their checks, web addresses and the combo item lists.
#include "ComboItems.h"
#include "EditorTestSupport.h"
#include "SkinAttributes.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"
#include "WebAddress.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (SkinAttributes, IntegersFlagsColoursAndPairs)
{
    const struct { const char* text; int value; } integers[] = {
        { "42", 42 }, { "  -7", -7 }, { "+5", 5 }, { "12abc", 12 }, { "abc", 0 }, { "", 0 },
        { " 3 4", 3 }, { "- 3", 0 }, { "99999999999", 2147483647 }, { "-99999999999", -2147483647 - 1 },
    };
    for (const auto& c : integers)
        EXPECT_EQ (skin::readInt (c.text), c.value) << c.text;

    const struct { const char* text; bool value; } flags[] = {
        { "1", true }, { "true", true }, { "Yes", true }, { " y", true }, { "T", true },
        { "0", false }, { "false", false }, { "no", false }, { "", false }, { "2", false },
    };
    for (const auto& c : flags)
        EXPECT_EQ (skin::readFlag (c.text), c.value) << c.text;

    const struct { const char* text; std::uint32_t value; } colours[] = {
        { "ffffffff", 0xffffffffu }, { "ffffff", 0x00ffffffu }, { "#FF00FF00", 0xff00ff00u },
        { "xyz", 0u }, { "12 34 56 78 9a", 0x3456789au }, { "66dfc4c4", 0x66dfc4c4u },
    };
    for (const auto& c : colours)
        EXPECT_EQ (skin::readColour (c.text), c.value) << c.text;

    const struct { const char* text; int a, b; } pairs[] = {
        { "36,95", 36, 95 }, { "36", 36, 0 }, { "-20, 6", -20, 6 }, { ",5", 0, 5 }, { "1,2,3", 1, 2 },
    };
    for (const auto& c : pairs)
    {
        const auto [a, b] = skin::readPair (c.text);
        EXPECT_EQ (a, c.a) << c.text;
        EXPECT_EQ (b, c.b) << c.text;
    }

    EXPECT_EQ (skin::colourAttributeName (0x1000281), "16777957");
    EXPECT_EQ (skin::colourAttributeName (0x1001312), "16782198");
}

TEST (SkinDocument, RootTagSizeAndMessages)
{
    {
        const auto doc = skin::readDocument ("", 0);
        EXPECT_EQ (doc.status, skin::Document::Status::formatError);
        EXPECT_EQ (doc.error, "not enough input");
    }
    for (const char* root : { "<Player/>", "<PLAYER/>", "<player/>" })
    {
        const auto doc = skin::readDocument (std::string (root));
        EXPECT_EQ (doc.status, skin::Document::Status::ok) << root;
        EXPECT_EQ (doc.width, 600);
        EXPECT_EQ (doc.height, 250);
        EXPECT_TRUE (doc.website.isEmpty());
    }
    {
        const auto doc = skin::readDocument (std::string ("<Skin width=\"10\"/>"));
        EXPECT_EQ (doc.status, skin::Document::Status::noPlayerNode);
        EXPECT_EQ (doc.error, "No Player Node found");
    }
    {
        const auto doc = skin::readDocument (std::string ("<player width=\"700\" height=\"300\" website=\"https://example.com/\"/>"));
        EXPECT_EQ (doc.width, 700);
        EXPECT_EQ (doc.height, 300);
        EXPECT_EQ (doc.website, "https://example.com/");
    }
}

TEST (SkinDocument, BytesAreLatin1UpToTheFirstZero)
{
    const char bytes[] = { 'a', (char) 0xe9, (char) 0xc3, (char) 0xa9, 0, 'b' };
    const auto text = skin::latin1ToString (bytes, sizeof (bytes));
    ASSERT_EQ (text.length(), 4);
    EXPECT_EQ (text[1], (juce::juce_wchar) 0xe9);
    EXPECT_EQ (text[2], (juce::juce_wchar) 0xc3);
    EXPECT_EQ (text[3], (juce::juce_wchar) 0xa9);
}

// Text that must fail to load with a clear result, or load, but never bring the host
// down: deep nesting and entity declarations would exhaust the parser's stack or
// memory, so they are refused before parsing.
TEST (SkinDocument, MalformedSkinsFailCleanly)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string deepInside = "<player>";
    for (int i = 0; i < 70; ++i)
        deepInside += "<knob>";

    const std::string entityBomb =
        "<!DOCTYPE player [<!ENTITY a \"&b;&b;\"><!ENTITY b \"&a;&a;\">]><player><label 8=\"&a;\"/></player>";

    const struct { std::string text; bool parses; } cases[] = {
        { "<player", true },   // the framework's parser takes an unfinished root as it stands
        { "<player><label></player>", false },
        { "<player width=\"abc\"/>", true },
        { "just text", false },
        { std::string ("<player>\0<knob/></player>", 24), false },   // stops at the zero byte
        { deep, false },
        { deepInside, false },
        { entityBomb, false },
        { "<player><!-- <a><a><a> --><label/></player>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?><player/>", true },
        { "<player><?x?>text</player>", false },   // the framework's parser would never return
    };
    for (const auto& c : cases)
    {
        const auto doc = skin::readDocument (c.text);
        EXPECT_EQ (doc.status == skin::Document::Status::ok, c.parses) << c.text.substr (0, 60);
        if (! c.parses)
            EXPECT_TRUE (doc.error.isNotEmpty());
    }
}

TEST (SkinImages, Base64MatchesTheFrameworkAndRefusesBadSizes)
{
    // Round trip with the framework's own writer, for sizes that end on every bit phase.
    for (int size : { 0, 1, 2, 3, 4, 5, 17, 300 })
    {
        juce::MemoryBlock original;
        for (int i = 0; i < size; ++i)
        {
            const char byte = (char) (i * 37 + 11);
            original.append (&byte, 1);
        }
        juce::MemoryBlock decoded;
        auto text = original.toBase64Encoding();
        // Line breaks and blanks between the characters are skipped.
        text = text.substring (0, text.length() / 2) + "\n  " + text.substring (text.length() / 2);
        ASSERT_TRUE (skin::decodeBase64 (text, decoded)) << size;
        ASSERT_EQ (decoded.getSize(), original.getSize()) << size;
        if (size > 0)
            EXPECT_EQ (std::memcmp (decoded.getData(), original.getData(), original.getSize()), 0) << size;
    }

    const char* refused[] = {
        "-5.AAAA",            // negative count: the framework's reader would abort the host
        "99999999999.AAAA",   // far more than the text holds
        "4.AAA",              // 3 characters carry 18 bits, not 32
        "12",                 // no dot
        ".AAAA",              // no count
        "1e3.AAAA",
        "100000000000000000000.A",
    };
    for (const auto* text : refused)
    {
        juce::MemoryBlock decoded;
        EXPECT_FALSE (skin::decodeBase64 (text, decoded)) << text;
        EXPECT_EQ (decoded.getSize(), 0u);
    }
    juce::MemoryBlock capped;
    EXPECT_FALSE (skin::decodeBase64 ("4.AAAAAAAA", capped, 3));
}

TEST (SkinImages, DimensionsAreCheckedBeforeDecoding)
{
    const auto small = editortest::pngBytes (20, 10);
    EXPECT_TRUE (skin::decodeImage (small.getData(), small.getSize()).isValid());
    int w = 0, h = 0;
    ASSERT_TRUE (skin::readImageDimensions (small.getData(), small.getSize(), w, h));
    EXPECT_EQ (w, 20);
    EXPECT_EQ (h, 10);

    // The header claims a side beyond the cap: refused without decoding.
    auto huge = small;
    auto* bytes = static_cast<std::uint8_t*> (huge.getData());
    const std::uint32_t side = 100000;
    bytes[16] = (std::uint8_t) (side >> 24); bytes[17] = (std::uint8_t) (side >> 16);
    bytes[18] = (std::uint8_t) (side >> 8);  bytes[19] = (std::uint8_t) side;
    EXPECT_FALSE (skin::decodeImage (huge.getData(), huge.getSize()).isValid());

    // A GIF screen of 65535 x 65535 and a JPEG frame of 9000 x 9000.
    const std::uint8_t gif[] = { 'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0 };
    EXPECT_FALSE (skin::decodeImage (gif, sizeof (gif)).isValid());
    const std::uint8_t jpeg[] = { 0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x23, 0x28, 0x23, 0x28, 1, 1, 0x11, 0 };
    ASSERT_TRUE (skin::readImageDimensions (jpeg, sizeof (jpeg), w, h));
    EXPECT_EQ (w, 9000);
    EXPECT_FALSE (skin::decodeImage (jpeg, sizeof (jpeg)).isValid());

    // Short, unknown and damaged data give no image.
    const std::uint8_t tiny[] = { 0x89, 'P', 'N', 'G' };
    EXPECT_FALSE (skin::decodeImage (tiny, sizeof (tiny)).isValid());
    const char text[] = "not an image at all";
    EXPECT_FALSE (skin::decodeImage (text, sizeof (text)).isValid());
    auto cut = small;
    cut.setSize (40);
    EXPECT_FALSE (skin::decodeImage (cut.getData(), cut.getSize()).isValid());
}

TEST (SkinImages, ImagesElementKeepsOrderAndDropsBadEntries)
{
    const auto png = editortest::pngBytes (4, 4);
    const auto xml = "<Images>" + editortest::imageElement (3, png) + "<7>-5.AAAA</7>" + "<9>12.AAAA</9>"
                   + editortest::imageElement (3, editortest::pngBytes (8, 8)) + "<x1>" + png.toBase64Encoding().toStdString() + "</x1></Images>";
    const auto element = juce::parseXML (juce::String (xml));
    ASSERT_NE (element, nullptr);
    const auto images = skin::readImages (*element);
    ASSERT_EQ (images.size(), 3u);
    EXPECT_EQ (images[0].number, 3);
    EXPECT_EQ (images[0].image.getWidth(), 4);
    EXPECT_EQ (images[1].number, 3);
    EXPECT_EQ (images[1].image.getWidth(), 8);
    EXPECT_EQ (images[2].number, 0);   // a tag that does not begin with a digit
}

TEST (WebAddress, OnlyPlainHttpAddressesAreOpenedAndNeverThroughAShell)
{
    const struct { const char* address; bool safe; } cases[] = {
        { "http://example.com", true },
        { "https://example.com/path?a=1&b=2#top", true },
        { "HTTPS://Example.com", true },
        { "ftp://example.com", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "example.com", false },
        { "http://", false },
        { "https:///path", false },
        { "http://example.com/\"; rm -rf ~; \"", false },
        { "http://example.com/'$(reboot)'", false },
        { "http://example.com/`id`", false },
        { "http://example.com/a b", false },
        { "http://example.com/\nid", false },
        { "http://example.com/\x7f", false },
        { "http://example.com/\\x", false },
        { "http://example.com/<script>", false },
        { "", false },
    };
    std::vector<juce::StringArray> launched;
    skin::setBrowserLauncherForTests ([&] (const juce::StringArray& args) { launched.push_back (args); return true; });
    for (const auto& c : cases)
    {
        EXPECT_EQ (skin::isSafeWebAddress (c.address), c.safe) << c.address;
        launched.clear();
        EXPECT_EQ (skin::openWebAddress (c.address), c.safe) << c.address;
        ASSERT_EQ (launched.size(), c.safe ? 1u : 0u) << c.address;
        if (c.safe)
        {
            // The address is one argument of its own, after the opener.
            EXPECT_EQ (launched[0].size(), 2);
            EXPECT_EQ (launched[0][1], juce::String (c.address));
        }
    }
    skin::setBrowserLauncherForTests ({});
}

TEST (ComboItems, ListsByFunction)
{
    const auto channels = skin::comboItemsFor (102);
    ASSERT_EQ (channels.size(), 16);
    EXPECT_EQ (channels[0], "1");
    EXPECT_EQ (channels[15], "16");
    EXPECT_EQ (skin::comboItemsFor (200), skin::comboItemsFor (201));
    EXPECT_EQ (skin::comboItemsFor (200).size(), 14);
    EXPECT_EQ (skin::comboItemsFor (200)[0], "Use time");
    EXPECT_EQ (skin::comboItemsFor (4), juce::StringArray ({ "Triangle", "Sin", "Saw", "Square", "Exponent" }));
    EXPECT_EQ (skin::comboItemsFor (101)[3], "Total Random");
    for (int none : { 0, 8, 99, 103, 202, -1 })
        EXPECT_TRUE (skin::comboItemsFor (none).isEmpty()) << none;
}

TEST (SkinImages, GifFirstImageOnItsScreen)
{
    // 3 x 2 screen, colours black, white, red, green; one 2 x 2 image at (1, 0) with
    // colour 3 transparent: pixels 1 2 / 3 0. Its code stream (minimum code size 2):
    // clear, 1, 2, 3 in 3 bits, then 0 and end in 4 bits, lowest bits first.
    const std::uint8_t gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x81, 0, 0,
        0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0,
        0x21, 0xf9, 4, 1, 0, 0, 3, 0,
        0x2c, 1, 0, 0, 0, 2, 0, 2, 0, 0,
        2, 3, 0x8c, 0x06, 0x05, 0,
        0x3b,
    };
    const auto image = skin::decodeImage (gif, sizeof (gif));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 3);
    EXPECT_EQ (image.getHeight(), 2);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);          // outside the image
    EXPECT_EQ (image.getPixelAt (1, 0), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (2, 0), juce::Colour (0xffff0000));
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);          // the transparent colour
    EXPECT_EQ (image.getPixelAt (2, 1), juce::Colours::black);

    // Cut short anywhere, or with a broken code stream: no crash.
    for (size_t cut = 6; cut < sizeof (gif); ++cut)
        (void) skin::decodeImage (gif, cut);
    std::vector<std::uint8_t> broken (gif, gif + sizeof (gif));
    broken[44] = 0xff;
    broken[45] = 0xff;
    (void) skin::decodeImage (broken.data(), broken.size());
}
