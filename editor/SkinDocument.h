// Reading a skin layout: the skin text (bytes taken as ISO 8859-1) parsed as XML, the
// root element checked, its size and link read, and its image elements decoded. The
// panel builds its widgets from the result; nothing here needs a window.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

namespace skin
{
enum class WidgetKind
{
    none,
    label,
    keyboard,
    knob,
    combo,
    button,
    fader,
    meter,
    vu
};

// The widget kind a tag names (case ignored); none for any other tag.
WidgetKind widgetKindForTag (const juce::String& tag);
bool isImagesTag (const juce::String& tag);

// Deepest element nesting a skin may have; deeper text is refused unparsed.
constexpr int maxNestingDepth = 64;

struct Document
{
    enum class Status
    {
        ok,
        formatError,    // the XML does not parse: error holds the parser's text
        noPlayerNode    // the root is not "Player"
    };

    Status status = Status::formatError;
    juce::String error;
    std::unique_ptr<juce::XmlElement> root;
    int width = 600;
    int height = 250;
    juce::String website;
};

// Text of the skin: each byte one character (ISO 8859-1), up to the first zero byte.
juce::String latin1ToString (const char* bytes, size_t size);

Document readDocument (const char* bytes, size_t size);
inline Document readDocument (const std::string& bytes) { return readDocument (bytes.data(), bytes.size()); }

// One decoded skin image and its number (its element's tag, read as an integer).
struct NumberedImage
{
    int number = 0;
    juce::String name;   // the tag as written
    juce::Image image;
};

// The images of one "Images" element, in document order; elements whose text does not
// decode to an image are left out.
std::vector<NumberedImage> readImages (const juce::XmlElement& imagesElement);
} // namespace skin
