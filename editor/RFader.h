// A fader: a thumb image moving along the fader's length, vertical (value 1 at the
// top) or horizontal (value 1 at the right end).
#pragma once

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

class RFader : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    RFader();

    // Sets the value, clamped to 0..1. Nothing happens when v equals the value;
    // otherwise the fader repaints and, with notify, tells its delegate.
    void setValue (float v, bool final, bool notify);
    float getValue() const noexcept { return value; }

    void setThumbImage (const juce::Image& thumb);
    const juce::Image& getThumbImage() const noexcept { return thumbImage; }
    void setVertical (bool shouldBeVertical);
    bool isVertical() const noexcept { return vertical; }

    // Pixels the thumb can move: the fader's length less the thumb's, never below 0.
    int getTravel() const noexcept;
    // The thumb's top (vertical) or left (horizontal) edge for the current value.
    int getThumbPosition() const noexcept;
    // The value at a position along the travel; with no travel (a thumb as long as the
    // fader or longer) the value stays as it is.
    float valueAtPosition (int position) const noexcept;

    // The value a double-click applies; a negative value makes double-clicks do nothing
    // (a function without a default).
    void setDoubleClickValue (float v) noexcept { doubleClickValue = v; }
    float getDoubleClickValue() const noexcept { return doubleClickValue; }
    bool isGrabbed() const noexcept { return grabbed; }

    RFaderDelegate* delegate = nullptr;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

private:
    int thumbLength() const noexcept;
    // The coordinate along the travel.
    float along (juce::Point<float> p) const noexcept { return vertical ? p.y : p.x; }

    juce::Image thumbImage;
    float value = 1.0f;
    int grabPosition = 0;
    bool grabbed = false;
    bool vertical = true;
    float doubleClickValue = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
