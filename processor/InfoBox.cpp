/*
 * Builds the information box in two steps: makeInfoBoxContent turns the product name, vendor, load
 * state and colour into a title, a message and two colours, and makeInfoBox makes an alert window
 * from that content without showing it.
 */
#include "InfoBox.h"

namespace drn
{
InfoBoxContent makeInfoBoxContent (const juce::String& productName, const juce::String& vendorName,
                                   bool instrumentLoaded, std::uint32_t colour)
{
    InfoBoxContent content;
    content.title = productName;
    // Without an instrument the vendor line reads "No instrument loaded"; both versions are
    // formatted with two decimal places.
    content.message = "Vendor: " + (instrumentLoaded ? vendorName : juce::String ("No instrument loaded"))
                      + "\nEngine Version: " + juce::String (engineVersion, 2)
                      + "\nPlayer Version: " + juce::String (playerVersion, 2);
    // Forcing the alpha to 0xff keeps the background opaque even when the stored colour has a zero
    // alpha.
    content.background = juce::Colour ((juce::uint32) colour).withAlpha ((juce::uint8) 0xff);
    content.text = content.background.contrasting (1.0f);
    return content;
}

std::unique_ptr<juce::AlertWindow> makeInfoBox (const InfoBoxContent& content)
{
    auto window = std::make_unique<juce::AlertWindow> (content.title, content.message, juce::MessageBoxIconType::NoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, content.background);
    window->setColour (juce::AlertWindow::textColourId, content.text);
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0);
    return window;
}
} // namespace drn
