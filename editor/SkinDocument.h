// Reading a skin layout: the skin text (bytes taken as ISO 8859-1) parsed as XML, the
// root element checked, its size and link read, and its image elements decoded. The
// panel builds its widgets from the result; nothing here needs a window.
#pragma once

#include "EngineConstants.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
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
constexpr int maxNestingDepth = engine::skinMaxNestingDepth;

// One decoded skin image and its number (its element's tag, read as an integer).
struct NumberedImage
{
    int number = 0;
    juce::String name;   // the tag as written
    juce::Image image;
    int position = 0;    // index, among the root's children, of the "Images" element holding it
};

// What a skin takes, counted while it is read, and checked against the skin budgets
// of EngineConstants.h.
struct Usage
{
    std::uint64_t imageBytes = 0;   // decoded images, the reserved background included, and
                                    // the sizes of named images whose decoding failed part way
    int widgets = 0;
    std::int64_t paintedArea = 0;   // pixels the widgets cover inside the panel
    std::int64_t meterArea = 0;     // of which level and VU meters
    std::int64_t textChars = 0;     // texts ("8") of all widgets
};

struct Document
{
    enum class Status
    {
        ok,
        formatError,    // the XML does not parse, or the skin is past a budget: error says why
        noPlayerNode    // the root is not "Player"
    };

    Status status = Status::formatError;
    juce::String error;
    bool overBudget = false;   // a format error because the skin is past a budget
    std::unique_ptr<juce::XmlElement> root;
    int width = 600;
    int height = 250;
    juce::String website;

    // The images that widgets name (by their "1"), decoded, in document order: for each
    // number the first image that decodes (the one a widget finds); images no widget
    // names, and later images of a number, are not decoded.
    std::vector<NumberedImage> images;
    Usage usage;
};

// Text of the skin: each byte one character (ISO 8859-1), up to the first zero byte.
juce::String latin1ToString (const char* bytes, size_t size);

// Reads the layout, checks it against the skin budgets and decodes the images its
// widgets name. reservedImageBytes is image memory the skin already takes (its
// decoded background); it counts against the same budget.
Document readDocument (const char* bytes, size_t size, std::uint64_t reservedImageBytes = 0);
inline Document readDocument (const std::string& bytes, std::uint64_t reservedImageBytes = 0)
{
    // With its terminating zero, which ends the text: read without a copy.
    return readDocument (bytes.c_str(), bytes.size() + 1, reservedImageBytes);
}

// Every image of one "Images" element, in document order, within the image memory of a
// whole skin; elements whose text does not decode to an image, or that would take more
// than the memory left, are left out.
std::vector<NumberedImage> readImages (const juce::XmlElement& imagesElement);
} // namespace skin
