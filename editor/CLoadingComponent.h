// The cover shown over the editor while an instrument loads: a translucent veil in
// the colour of the instrument being loaded, with the load's progress.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();

    void setLoadingColour (juce::Colour colour);
    juce::Colour getLoadingColour() const noexcept { return loadingColour; }
    // 0..1; values outside are clamped, a value that is not a number is ignored.
    void setProgress (double value);
    double getProgress() const noexcept { return progress; }

    void paint (juce::Graphics& g) override;

private:
    juce::Colour loadingColour { 0xff808080 };
    double progress = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
