// The skin reader without a window: attribute values, the document and its root,
// base-64 images and their checks, web addresses and the combo item lists.
#include "ComboItems.h"
#include "EditorTestSupport.h"
#include "HostileImages.h"
#include "SkinAttributes.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"
#include "WebAddress.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <vector>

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

    // Elements behind a value without quotes: the parser ends the tag there and reads
    // the rest as content, so the quotes after it hide nothing.
    std::string hiddenDeep = "<player>";
    for (int i = 0; i < 100; ++i)
    {
        hiddenDeep += "<a b=x\"";
        for (int j = 0; j < 1000; ++j)
            hiddenDeep += "<c>";
        hiddenDeep += "\"/>";
    }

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
        { hiddenDeep, false },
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

    // A file's skin bytes have no terminator after them: text that ends inside a tag
    // is read to its last byte and no further (the sanitizer builds check that).
    // An "&<" would have the parser read the text up to the next ';' as elements of
    // their own, and past the end of that copy when it ends in a hexadecimal reference;
    // in text, and after a tag that the parser ends early.
    for (const std::string ending : { "<player/><", "<player/>\n<", "<player><label", "<player></", "<player 2=\"1\" 16777957=\"ff\"/>\n<l",
                                      "<player>&<1>&#x;</player>", "<9>&<1>&#x;", "<9><7&<9>&#x;" })
    {
        const std::vector<char> bytes (ending.begin(), ending.end());
        const auto doc = skin::readDocument (bytes.data(), bytes.size(), 0);
        EXPECT_TRUE (doc.status == skin::Document::Status::ok || doc.error.isNotEmpty()) << ending;
    }
}

namespace
{
// An element's tag and attributes, and those of the elements below it, in order.
juce::String outline (const juce::XmlElement& element)
{
    auto text = element.getTagName();
    for (int i = 0; i < element.getNumAttributes(); ++i)
        text << " " << element.getAttributeName (i) << "=" << element.getAttributeValue (i).quoted();
    juce::String children;
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            children << outline (*child) << "; ";
    return children.isEmpty() ? text : text + " [" + children + "]";
}
} // namespace

// Tags, names and values reach the parser as it reads the skin's own bytes, and 8-bit
// characters in values stay as they are: comments between the parts of a tag (which may
// hold '>' and quotes), quotes holding '>', a reference that runs past its value's
// closing quote, a tag the parser ends early at a value without quotes.
TEST (SkinDocument, TagsAreReadAsTheParserReadsThem)
{
    const char* const skins[] = {
        "<player><label <!-- a > b --> 8=\"Caf\xe9\"/></player>",
        "<player><label 8=\"x\" <!-- > \" --> 9=\"\xe9\"/></player>",
        "<player><label 8 <!-- c --> = <!-- > -->\"\xe9\"/><knob/></player>",
        "<player><label\t8\n=\r'a>b\xe9' 9=\"\xe9\"/></player>",
        "<player><label 8=\"&x\" 9=\"\xe9;\"/><knob 8=\"\xe9\"/></player>",
        "<player><label 8=x\"<knob 9='\xe9'/>\xe9\"/></player>",
        "<player>\xe9<!-- > \" --><label 8=\"\xe9\"/> \xe9 <![CDATA[<label 8=\"\xe9\">]]><label 8=\"\xe9&amp;\"/></player>",
    };
    for (const char* text : skins)
    {
        const auto expected = juce::XmlDocument::parse (skin::latin1ToString (text, std::strlen (text)));
        ASSERT_NE (expected, nullptr) << juce::String (text);
        const auto doc = skin::readDocument (std::string (text));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << juce::String (text) << ": " << doc.error;
        EXPECT_EQ (outline (*doc.root), outline (*expected)) << juce::String (text);
    }
    const auto doc = skin::readDocument (std::string (skins[0]));
    EXPECT_EQ (doc.root->getFirstChildElement()->getStringAttribute ("8"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));

    // The parser takes a name's 8-bit letters by the process's locale: a name holding
    // one fails the skin whatever the host's locale is.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    if (std::setlocale (LC_ALL, "C.UTF-8") != nullptr)
    {
        for (const char* text : { "<player><label\xe9 8=\"x\"/></player>", "<player><label 8\xe9=\"x\"/></player>", "<player><\xe9/></player>" })
            EXPECT_EQ (skin::readDocument (std::string (text)).status, skin::Document::Status::formatError) << juce::String (text);
        std::setlocale (LC_ALL, previous.c_str());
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

namespace
{
// A JPEG of 16 x 16 whose frame header is changed to claim the given size, and to be
// progressive when asked: the header is all a decoder sees before it allocates.
juce::MemoryBlock patchedJpeg (int width, int height, bool progressive)
{
    juce::Image image (juce::Image::RGB, 16, 16, true);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    auto bytes = out.getMemoryBlock();
    auto* p = static_cast<std::uint8_t*> (bytes.getData());
    for (size_t i = 2; i + 9 < bytes.getSize(); ++i)
    {
        if (p[i] == 0xff && p[i + 1] == 0xc0)
        {
            if (progressive)
                p[i + 1] = 0xc2;
            p[i + 5] = (std::uint8_t) (height >> 8); p[i + 6] = (std::uint8_t) height;
            p[i + 7] = (std::uint8_t) (width >> 8);  p[i + 8] = (std::uint8_t) width;
            break;
        }
    }
    return bytes;
}

// A progressive JPEG of 16 x 16 whose last scan (with the tables before it) is
// repeated to give the file extraScans more scans.
juce::MemoryBlock progressiveJpeg (int extraScans)
{
    const auto file = hostileimages::progressiveJpeg (extraScans);
    return juce::MemoryBlock (file.data(), file.size());
}

std::string repeated (const std::string& element, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += element;
    return text;
}

std::string player (const std::string& content, int side = 600)
{
    return "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\">" + content + "</player>";
}
} // namespace

// The decoder reads the sizes in an image's headers and refuses, before allocating
// them, images whose decoding would take more memory than it is given.
TEST (SkinImages, DecodingStaysWithinItsMemoryBudget)
{
    using Status = skin::DecodedImage::Status;
    const auto png = editortest::pngBytes (20, 10);
    const struct { const char* what; juce::MemoryBlock bytes; std::uint64_t budget; Status status; std::uint64_t decoded; } cases[] = {
        { "PNG that just fits", png, 800, Status::ok, 800 },
        { "PNG one byte over", png, 799, Status::overBudget, 0 },
        { "GIF frame on a small screen", editortest::gifBytes (64, 32), 1u << 20, Status::ok, 64 * 32 * 4 },
        { "GIF screen over the budget", editortest::gifBytes (2048, 2048), 8u << 20, Status::overBudget, 0 },
        { "GIF of the largest side with a frame as large", editortest::gifBytes (8192, 8192, 8192, 8192), engine::skinMaxImageBytes, Status::overBudget, 0 },
        { "JPEG as written", patchedJpeg (16, 16, false), 4u << 20, Status::ok, 16 * 16 * 4 },
        // A progressive frame is held as coefficients while it decodes: 6000 x 6000 takes
        // 144 MB of pixels and over 200 MB of coefficients.
        { "progressive JPEG claiming 6000 x 6000", patchedJpeg (6000, 6000, true), engine::skinMaxImageBytes, Status::overBudget, 0 },
        { "progressive JPEG claiming 9000 x 9000", patchedJpeg (9000, 9000, true), engine::skinMaxImageBytes, Status::overBudget, 0 },
        // A side is bounded far beyond any filmstrip, whatever the pixels cost.
        { "PNG strip of the longest side", editortest::pngBytes (2, engine::skinMaxImageSide), engine::skinMaxImageBytes, Status::ok,
          2u * (std::uint64_t) engine::skinMaxImageSide * 4u },
        { "PNG strip one pixel longer", editortest::pngBytes (2, engine::skinMaxImageSide + 1), engine::skinMaxImageBytes, Status::notAnImage, 0 },
        { "PNG row one pixel wider", editortest::pngBytes (engine::skinMaxImageSide + 1, 1), engine::skinMaxImageBytes, Status::notAnImage, 0 },
        // Each scan passes over the whole frame: a file of many scans is refused.
        { "progressive JPEG of 10 more scans", progressiveJpeg (10), 4u << 20, Status::ok, 16 * 16 * 4 },
        { "progressive JPEG of 200 more scans", progressiveJpeg (200), 4u << 20, Status::notAnImage, 0 },
    };
    for (const auto& c : cases)
    {
        const auto decoded = skin::decodeImage (c.bytes.getData(), c.bytes.getSize(), c.budget);
        EXPECT_EQ (decoded.status, c.status) << c.what;
        EXPECT_EQ (decoded.bytes, c.decoded) << c.what;
        EXPECT_EQ (decoded.image.isValid(), c.status == Status::ok) << c.what;
    }

    // The GIF's transparent frame on its screen, and the JPEG's pixels, come through.
    const auto gif = skin::decodeImage (editortest::gifBytes (64, 32).getData(), editortest::gifBytes (64, 32).getSize(), 1u << 20).image;
    EXPECT_EQ (gif.getPixelAt (0, 0).getAlpha(), 0);
    const auto jpegBytes = patchedJpeg (16, 16, false);
    const auto jpeg = skin::decodeImage (jpegBytes.getData(), jpegBytes.getSize(), 4u << 20).image;
    EXPECT_EQ (jpeg.getWidth(), 16);
    EXPECT_EQ (jpeg.getPixelAt (8, 8).getAlpha(), 255);
    // Colours in their places: the progressive picture is orange.
    const auto progressive = progressiveJpeg (0);
    const auto decoded = skin::decodeImage (progressive.getData(), progressive.getSize(), 4u << 20).image;
    ASSERT_TRUE (decoded.isValid());
    const auto pixel = decoded.getPixelAt (8, 8);
    EXPECT_NEAR (pixel.getRed(), 250, 8);
    EXPECT_NEAR (pixel.getGreen(), 120, 8);
    EXPECT_NEAR (pixel.getBlue(), 10, 8);
    // The PNG's orange, premultiplied, with its alpha.
    const auto pngImage = skin::decodeImage (png.getData(), png.getSize(), 800).image;
    EXPECT_EQ (pngImage.getPixelAt (3, 3), juce::Colours::orange);
}

// Hostile skins are refused, like a skin that does not parse, with a sentence that
// says which budget they are past; skins just within the budgets are read.
TEST (SkinDocument, SkinsPastABudgetAreRefusedAndSayWhy)
{
    const auto big = editortest::imageElement (1, editortest::gifBytes (8192, 8192, 8192, 8192));
    const auto mediumGif = editortest::gifBytes (2048, 2048);   // 16 MB once decoded
    const auto medium = editortest::imageElement (2, mediumGif);
    // Images numbered from 2 on, and faders (covering no pixels) naming them.
    const auto numbered = [&mediumGif] (int count)
    {
        std::string images;
        for (int i = 0; i < count; ++i)
            images += editortest::imageElement (2 + i, mediumGif);
        return images;
    };
    const auto faders = [] (int count)
    {
        std::string widgets;
        for (int i = 0; i < count; ++i)
            widgets += "<fader 1=\"" + std::to_string (2 + i) + "\" width=\"0\"/>";
        return widgets;
    };
    const std::string longText (4000, 'x');
    const struct { const char* what; std::string text; const char* reason; } refused[] = {
        { "70,000 elements of no widget kind", player (repeated ("<a/>", 70000)), "The skin has more than 65,536 elements and texts." },
        { "70,000 runs of text and CDATA", player (repeated ("x<![CDATA[x]]>", 35000)), "more than 65,536 elements and texts" },
        { "270,000 attributes", player ("<a" + repeated (" b=''", 270000) + "/>"), "The skin has more than 262,144 attributes." },
        { "1,001 widgets", player (repeated ("<label/>", 1001)), "The skin has more than 1,000 widgets." },
        { "10,000 meters over the largest panel", player (repeated ("<meter width=\"8192\" height=\"8192\"/>", 10000), 8192), "more than 1,000 widgets" },
        { "an attribute of 4,097 characters", player ("<label 6=\"" + std::string (4097, 'a') + "\"/>"), "An attribute of a skin widget is longer than 4,096 characters." },
        { "a root attribute of 4,097 characters", "<player website=\"" + std::string (4097, 'a') + "\"/>", "root element is longer than 4,096" },
        { "texts of 68,000 characters in all", player (repeated ("<label 8=\"" + longText + "\"/>", 17)), "longer than 65,536 characters in all" },
        { "a group mask of 257 digits", player ("<knob 9=\"" + std::string (257, '7') + "\"/>"), "A group mask of the skin has more than 256 digits." },
        { "meters over 4 million pixels", player ("<meter width=\"2048\" height=\"2048\"/><vu width=\"1\" height=\"1\"/>", 4096), "The skin's level meters cover more than 4,194,304 pixels in all." },
        { "a VU meter whose frame is large", player ("<images>" + editortest::imageElement (5, editortest::pngBytes (2100, 4200)) + "</images><vu 1=\"5\" 11=\"2\"/>", 8192), "level meters cover" },
        { "knobs over the largest panel twice", player (repeated ("<knob width=\"4096\" height=\"4096\"/>", 2), 4096), "The skin's widgets cover more than 16,777,216 pixels in all." },
        { "a panel past the largest side is the largest", player (repeated ("<knob width=\"8192\" height=\"4096\"/>", 2), 8192), "16,777,216 pixels" },
        { "a named GIF of the largest side", player ("<images>" + big + "</images><meter 1=\"1\"/>"), "The skin's images take more than 128 MB of memory once decoded." },
        { "9 named images of 16 MB", player ("<images>" + numbered (9) + "</images>" + faders (9)), "128 MB of memory" },
        { "a named progressive JPEG with a patched size", player ("<images>" + editortest::imageElement (3, patchedJpeg (6000, 6000, true)) + "</images><knob 1=\"3\"/>"), "128 MB" },
    };
    for (const auto& c : refused)
    {
        const auto doc = skin::readDocument (c.text);
        EXPECT_EQ (doc.status, skin::Document::Status::formatError) << c.what;
        EXPECT_TRUE (doc.overBudget) << c.what;
        EXPECT_TRUE (doc.error.contains (c.reason)) << c.what << ": " << doc.error;
        EXPECT_EQ (doc.root, nullptr) << c.what;
        EXPECT_TRUE (doc.images.empty()) << c.what;
        EXPECT_LE (doc.usage.imageBytes, engine::skinMaxImageBytes) << c.what;
    }

    // Images no widget names are never decoded, however large they claim to be; nor
    // are later images of a number, which no widget finds.
    {
        const auto doc = skin::readDocument (player ("<images>" + repeated (big, 64) + medium + medium + "</images>"
                                                     "<meter 1=\"2\"/><knob/><Button/>" + repeated ("<label/>", 997)));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        EXPECT_EQ (doc.usage.widgets, 1000);
        EXPECT_EQ (doc.images.size(), 1u);
        EXPECT_EQ (doc.usage.imageBytes, 2048u * 2048u * 4u);
    }
    // Just within: 7 images of 16 MB (the eighth would leave no room for the
    // decoder's own buffers), a mask of 256 digits, texts of 64 K characters, meters of
    // 4 M pixels, widgets covering nearly the largest panel once.
    {
        const auto doc = skin::readDocument (player ("<images>" + numbered (7) + "</images>" + faders (7) + "<fader 1=\"2\"/>"
                                                     "<knob 9=\"" + std::string (256, '7') + "\" 8=\"" + std::string (4096, 'x') + "\"/>"
                                                     + repeated ("<label 8=\"" + std::string (4096, 'x') + "\"/>", 15)
                                                     + "<meter width=\"2048\" height=\"2048\"/>"
                                                     "<Combo width=\"4096\" height=\"2048\" y=\"2048\"/><Combo width=\"4096\" height=\"1013\"/>", 4096));
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        EXPECT_EQ (doc.usage.imageBytes, 7u * 2048u * 2048u * 4u);
        EXPECT_EQ (doc.usage.textChars, 65536);
        EXPECT_EQ (doc.usage.meterArea, 2048 * 2048);
        EXPECT_GT (doc.usage.paintedArea, engine::skinMaxPaintedArea - 8192);
        EXPECT_LE (doc.usage.paintedArea, engine::skinMaxPaintedArea);
    }
    // The background counts against the same memory: with 120 MB of background, one
    // more image of 16 MB is too much.
    {
        const auto text = player ("<images>" + medium + "</images><fader 1=\"2\"/>");
        EXPECT_EQ (skin::readDocument (text, 100u << 20).status, skin::Document::Status::ok);
        const auto doc = skin::readDocument (text, 120u << 20);
        EXPECT_TRUE (doc.overBudget);
        EXPECT_TRUE (doc.error.contains ("128 MB"));
    }
}
