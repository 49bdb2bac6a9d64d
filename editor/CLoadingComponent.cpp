#include "CLoadingComponent.h"

#include <cmath>

CLoadingComponent::CLoadingComponent()
{
    setInterceptsMouseClicks (true, true);   // nothing below is used while loading
}

void CLoadingComponent::setLoadingColour (juce::Colour colour)
{
    loadingColour = colour.withAlpha ((juce::uint8) 0xff);
    repaint();
}

void CLoadingComponent::setProgress (double value)
{
    if (std::isnan (value))
        return;
    value = juce::jlimit (0.0, 1.0, value);
    if (value != progress)
    {
        progress = value;
        repaint();
    }
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.6f));
    const auto area = getLocalBounds().toFloat();
    const auto bar = juce::Rectangle<float> (0, 0, juce::jmin (300.0f, area.getWidth() - 40.0f), 8.0f)
                         .withCentre (area.getCentre());
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.fillRoundedRectangle (bar, 4.0f);
    g.setColour (loadingColour);
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * (float) progress), 4.0f);
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText ("Loading...", bar.translated (0, -26).withHeight (20), juce::Justification::centred);
}
