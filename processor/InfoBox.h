// The information box: the vendor of the instrument library and the version numbers
// of engine and player, in the loaded instrument's colours.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>

namespace drn
{
struct InfoBoxContent
{
    juce::String title;
    juce::String message;
    juce::Colour background;
    juce::Colour text;
};

constexpr double engineVersion = 2.9;
constexpr double playerVersion = 2.9;

// instrumentLoaded: whether the processor's current path is not empty. colour: the
// instrument's colour (0xAARRGGBB), shown opaque whatever its alpha.
InfoBoxContent makeInfoBoxContent (const juce::String& productName, const juce::String& vendorName,
                                   bool instrumentLoaded, std::uint32_t colour);

// The window, not yet shown: no icon, the content's colours, "OK" (result 1, also the
// return key) and "Cancel" (result 0).
std::unique_ptr<juce::AlertWindow> makeInfoBox (const InfoBoxContent& content);
} // namespace drn
