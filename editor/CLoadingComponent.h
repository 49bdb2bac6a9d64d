// The cover shown over the editor while an instrument loads: a panel in the colour of
// the instrument being loaded, with a spinner, the text "Please wait..." and a
// progress bar that follows the load.
#pragma once

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    static constexpr juce::uint32 initialColour = 0xffd3d3d3;

    // The panel takes the colour as it is (an alpha below 0xff lets the skin show
    // through); the text and the bar contrast with it.
    void setLoadingColour (juce::Colour colour);
    juce::Colour getLoadingColour() const noexcept { return fillColour; }
    // 0..1, or -1 (any value below 0) for the indeterminate display, which the bar
    // shows until the first value arrives; values above 1 are taken as 1, a value that
    // is not a number is ignored.
    void setProgress (double value);
    double getProgress() const noexcept { return progress; }

    // Becomes a visible child of parent, in front of its other children, covering it.
    void showOver (juce::Component& parent);

    juce::ProgressBar& getProgressBar() noexcept { return progressBar; }
    juce::Label& getHintLabel() noexcept { return hintLabel; }
    CSpinner& getSpinner() noexcept { return spinner; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    juce::Label hintLabel { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour fillColour { initialColour };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
