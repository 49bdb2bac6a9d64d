/*
 * Turns skin attribute text into values. readInt parses saturating decimal integers; readFlag,
 * readColour and readPair build on the text or on readInt. The XML helpers read named attributes
 * with a fallback, and the clamp helpers keep sizes and positions within maxPanelSide.
 */
#include "SkinAttributes.h"

#include <limits>

namespace skin
{
namespace
{
bool isBlank (juce::juce_wchar c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

int readInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (isBlank (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    std::int64_t value = 0;
    // The limit is one past INT_MAX. Capping at each digit keeps value*10 far from int64 overflow
    // however many digits follow, and still lets "-2147483648" come out exact.
    constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min (value * 10 + (std::int64_t) (*p - '0'), limit);
        ++p;
    }
    if (negative)
        value = -value;
    // "3000000000" clamps to 2147483647, and "-3000000000" clamps to INT_MIN.
    return (int) juce::jlimit<std::int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

bool readFlag (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (isBlank (*p))
        ++p;
    const auto c = *p;
    // Only the first character counts, so "yes" is true and "on" is false; an empty text reads the
    // terminator and gives false.
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

std::uint32_t readColour (const juce::String& text) noexcept
{
    return (std::uint32_t) text.getHexValue32();
}

std::pair<int, int> readPair (const juce::String& text) noexcept
{
    const int comma = text.indexOfChar (',');
    // "12" gives {12, 0}, and "3,-4" gives {3, -4}.
    if (comma < 0)
        return { readInt (text), 0 };
    return { readInt (text.substring (0, comma)), readInt (text.substring (comma + 1)) };
}

juce::String text (const juce::XmlElement& element, const char* name)
{
    return element.getStringAttribute (name);
}

bool has (const juce::XmlElement& element, const char* name)
{
    return element.hasAttribute (name);
}

int integer (const juce::XmlElement& element, const char* name, int fallback)
{
    return element.hasAttribute (name) ? readInt (element.getStringAttribute (name)) : fallback;
}

juce::String colourAttributeName (int colourId)
{
    // ID 0x1000281 (16777857) gives the name "16777957".
    return juce::String (colourId + 100);
}

int clampSide (int value) noexcept
{
    return juce::jlimit (0, maxPanelSide, value);
}

int clampPosition (int value) noexcept
{
    return juce::jlimit (-maxPanelSide, maxPanelSide, value);
}
} // namespace skin
