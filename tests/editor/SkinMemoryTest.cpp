// What reading a skin holds in memory: a long skin text is not held in more forms than
// its parse needs, and its 8-bit characters keep their meaning wherever the skin reads
// them (names and attribute values as written, image texts skipping them); a panel
// rebuilt on a new skin lets the old skin's images go before it decodes the new ones.
#include "CPlayerGUI.h"
#include "EditorTestSupport.h"
#include "EngineConstants.h"
#include "platform/Platform.h"
#include "SkinDocument.h"
#include "instrument/MInstrument.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

// A sanitizer's allocator keeps freed memory aside for a while, so that the peak of
// resident memory there says nothing about what a reader holds at once.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define DRN_RESIDENT_PEAKS_MEAN_NOTHING 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define DRN_RESIDENT_PEAKS_MEAN_NOTHING 1
 #endif
#endif

namespace
{
std::string player (const std::string& content)
{
    return "<player width=\"400\" height=\"200\">" + content + "</player>";
}

// The process's resident memory now, or its peak, in bytes; -1 where the system
// does not tell.
std::int64_t residentBytes (bool peak)
{
    std::uint64_t now = 0, high = 0;
    if (! plat::processResidentBytes (now, high))
        return -1;
    return (std::int64_t) (peak ? high : now);
}

// Starts the process's peak resident memory over from what is resident now; false
// where that cannot be done or the peak would mean nothing.
bool resetPeak()
{
   #ifdef DRN_RESIDENT_PEAKS_MEAN_NOTHING
    return false;
   #endif
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}
} // namespace

TEST (SkinText, EightBitCharactersKeepTheirMeaningWhereTheyAreRead)
{
    const auto png = editortest::pngBytes (12, 6);
    const auto image = editortest::imageElement (1, png);
    // The image's base-64 text with an 8-bit character after every tenth character.
    auto sprinkled = image;
    for (size_t at = sprinkled.find ('>') + 11; at < sprinkled.rfind ('<'); at += 11)
        sprinkled.insert (at, 1, '\xe9');
    // Its count with an 8-bit character inside: no number, no image.
    auto badCount = image;
    badCount.insert (badCount.find ('>') + 2, 1, '\xe9');

    const struct { const char* what; std::string text; size_t images; } cases[] = {
        { "plain image", player ("<images>" + image + "</images><knob 1=\"1\"/>"), 1 },
        { "8-bit characters between the base-64 characters", player ("<images>" + sprinkled + "</images><knob 1=\"1\"/>"), 1 },
        { "an 8-bit character in the count", player ("<images>" + badCount + "</images><knob 1=\"1\"/>"), 0 },
        { "8-bit characters in text, a comment and CDATA",
          player ("\xe9\xff<!-- \xe9 > --><![CDATA[\xe9<>]]><images>" + image + "</images>\xe9<knob 1=\"1\"/>\xfc"), 1 },
    };
    for (const auto& c : cases)
    {
        const auto doc = skin::readDocument (c.text);
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << c.what << ": " << doc.error;
        ASSERT_EQ (doc.images.size(), c.images) << c.what;
        if (c.images > 0)
            EXPECT_EQ (doc.images[0].image.getWidth(), 12) << c.what;
    }

    // Inside tags every character is kept: values in either quotes, even where they
    // hold a '>', and what follows them.
    const auto doc = skin::readDocument (player ("<label 8=\"Caf\xe9 > \xfc\" 6='\xe9t\xe9'/><element a=\"\xe9\"/>"));
    ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
    const auto* label = doc.root->getChildElement (0);
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getStringAttribute ("8"), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 > \xc3\xbc")));
    EXPECT_EQ (label->getStringAttribute ("6"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")));
    const auto* other = doc.root->getChildElement (1);
    ASSERT_NE (other, nullptr);
    EXPECT_EQ (other->getStringAttribute ("a"), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9")));
}

// The longest skin text, all of 8-bit characters, peaks at about three times its
// length while it is read (the parser's text, its growing copy and the element that
// holds it), not at six or more (each form twice as long, one form more).
TEST (SkinText, TheLongestTextOfEightBitCharactersPeaksAtAboutThreeTimesItsLength)
{
    const auto length = (std::size_t) engine::skinXmlLimit - 1024;
    const auto text = player ("<a>" + std::string (length, '\xe9') + "</a>");
    if (residentBytes (true) < 0 || ! resetPeak())
        GTEST_SKIP() << "the peak resident memory cannot be read or reset here, or means nothing (sanitizers)";

    const auto before = residentBytes (false);
    {
        const auto doc = skin::readDocument (text);
        ASSERT_EQ (doc.status, skin::Document::Status::ok) << doc.error;
        EXPECT_EQ (doc.root->getChildElement (0)->getAllSubText().length(), (int) length);
    }
    const auto peak = residentBytes (true) - before;
    RecordProperty ("peak_bytes", std::to_string (peak));
    EXPECT_LT (peak, (std::int64_t) (length * 7 / 2)) << "peak " << peak << " bytes for a text of " << length;
}

// A panel rebuilt on another instrument's skin never holds both skins' images: the
// peak while it rebuilds on a background as large as the largest panel stays well
// below a second such background.
TEST (SkinPanelMemory, ARebuildLetsTheOldImagesGoFirst)
{
    const int side = engine::skinMaxPanelSide;
    const auto background = editortest::pngBytes (side, side, juce::Colours::teal);
    const auto imageBytes = (std::int64_t) side * side * 4;
    const auto skinText = "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\"/>";
    const auto* bytes = static_cast<const std::uint8_t*> (background.getData());

    MInstrument instrument;
    editortest::MessageCatcher catcher;
    CPlayerGUI panel { instrument, nullptr };
    instrument.skinXml = skinText;
    instrument.skinImage = std::make_shared<const std::vector<std::uint8_t>> (bytes, bytes + background.getSize());
    panel.parseLayout();
    ASSERT_EQ (panel.backgroundImage.getWidth(), side);

    if (residentBytes (true) < 0 || ! resetPeak())
        GTEST_SKIP() << "the peak resident memory cannot be read or reset here, or means nothing (sanitizers)";
    // Another instrument's bytes of the same image.
    instrument.skinImage = std::make_shared<const std::vector<std::uint8_t>> (bytes, bytes + background.getSize());
    const auto before = residentBytes (false);
    panel.parseLayout();
    const auto peak = residentBytes (true) - before;
    ASSERT_EQ (panel.backgroundImage.getWidth(), side);
    EXPECT_TRUE (catcher.messages.empty());
    EXPECT_LT (peak, imageBytes / 2) << "peak " << peak << " bytes while a background of " << imageBytes << " was replaced";
}
