// The busy indicator of the loading overlay: twelve faint petals in a circle, over
// which a darker petal steps round every 75 ms and fades out behind itself.
//
// It steps only while it can be seen: the timer runs while the spinner and every
// component above it are visible, so a hidden overlay costs nothing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CSpinner : public juce::Component,
                 public juce::Timer
{
public:
    CSpinner();
    ~CSpinner() override;

    static constexpr int stepIntervalMs = 75;
    static constexpr int fadeMs = 500;

    // Starts or stops the timer by whether the spinner and all its parents are visible.
    // Parents call it when their own visibility changes.
    void updateTimer();

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // The petal that the last step highlighted: 1 to 12 once stepping (12 stands for
    // the upright position), 0 before the first step.
    int getCurrentPetal() const noexcept { return currentPetal; }
    const juce::Array<float>& getAngles() const noexcept { return angles; }
    // The point the petals turn about, from the size of the last paint.
    juce::Point<float> getPivot() const noexcept;

    // One highlighted petal: made by a step and destroyed at once, handing its picture
    // to the desktop's animator, which fades it out.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (const juce::AffineTransform& transform, const juce::Path& path);
        ~ProgressPetal() override;
        void paint (juce::Graphics& g) override;

        juce::AffineTransform transform;
        juce::Path path;
    };

    static juce::Colour ringColour() noexcept { return juce::Colour (0xff555555).withAlpha ((juce::uint8) 0x4c); }
    static juce::Colour petalColour() noexcept { return juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xcc); }

private:
    bool isVisibleWithParents() const;

    float petalWidth = 0.0f;
    float petalHeight = 0.0f;
    float petalX = 0.0f;
    float petalY = 0.0f;
    juce::Path petalPath;
    int currentPetal = 0;
    int roundPetals = 0;
    juce::Array<float> angles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSpinner)
};
