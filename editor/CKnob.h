// A rotary knob drawn from a filmstrip image: frames stacked from top to bottom, or
// from left to right when the image is wider than high.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CKnob : public juce::Slider
{
public:
    CKnob();

    // Takes the strip and derives its layout: square frames along the longer side. The
    // knob becomes one frame at its position. An empty image leaves one frame of 0 x 0.
    void setImage (const juce::Image& strip);
    // Splits the strip into count frames instead; a count below 1 changes nothing.
    void setNumFrames (int count);

    int getNumFrames() const noexcept { return numFrames; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return vertical; }
    const juce::Image& getImage() const noexcept { return image; }

    // The frame shown for the current value (0 for the first).
    int getFrameIndex();

    void paint (juce::Graphics& g) override;

private:
    juce::Image image;
    int numFrames = 1;
    int frameWidth = 0;
    int frameHeight = 0;
    bool vertical = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
