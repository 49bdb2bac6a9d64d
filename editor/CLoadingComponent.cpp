/*
 * Builds the loading cover from three children: a spinner, a centred hint label, and a progress
 * bar that reads the progress member directly. They sit down the middle of a fill in the loading
 * colour. showOver, each visibility change and each parent change ask the spinner to start or stop
 * its timer, and the destructor stops it.
 */
#include "CLoadingComponent.h"

#include <cmath>

CLoadingComponent::CLoadingComponent()
{
    setOpaque (false);
    // Nothing below is used while loading.
    setInterceptsMouseClicks (true, true);
    addAndMakeVisible (progressBar);
    hintLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (hintLabel);
    addAndMakeVisible (spinner);
}

CLoadingComponent::~CLoadingComponent()
{
    spinner.stopTimer();
}

void CLoadingComponent::setLoadingColour (juce::Colour colour)
{
    fillColour = colour;
    hintLabel.setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    progressBar.setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::setProgress (double value)
{
    if (std::isnan (value))
        return;
    // Below 0: nothing reported yet, the indeterminate display.
    value = value < 0.0 ? -1.0 : juce::jmin (value, 1.0);
    if (value != progress)
    {
        progress = value;
        // The bar polls the value while it is visible; a hidden bar shows the new value
        // as soon as it appears.
        progressBar.repaint();
    }
}

void CLoadingComponent::showOver (juce::Component& parent)
{
    setVisible (true);
    // Adds itself only when parent is not already its parent, so repeated calls just raise and
    // resize it.
    if (getParentComponent() != &parent)
        parent.addChildComponent (this);
    toFront (false);
    setBounds (0, 0, parent.getWidth(), parent.getHeight());
    // Called last, once the new parent chain is in place, so the visibility check covers it.
    spinner.updateTimer();
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (fillColour);
}

void CLoadingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Stacks spinner, label and bar about the middle. For 600 x 250: spinner at 275,62 (50
    // square), label from 122 to 172, bar at 50,182 (500 x 25).
    spinner.setBounds ((w - 50) / 2, (h - 125) / 2, 50, 50);
    hintLabel.setBounds (0, spinner.getBottom() + 10, w, 50);
    progressBar.setBounds (50, hintLabel.getBottom() + 10, w - 100, 25);
}

void CLoadingComponent::visibilityChanged()
{
    spinner.updateTimer();
}

void CLoadingComponent::parentHierarchyChanged()
{
    spinner.updateTimer();
}
