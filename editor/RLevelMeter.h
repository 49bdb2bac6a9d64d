// A level meter: shows a level in decibels by revealing part of its bar image (from
// the bottom up, or from the left when the image is wider than high) or, in fade
// mode, by drawing the whole image with an opacity. The held level only rises when
// fed; the process-wide RLevelMeterDriver lowers it by 1 dB every 50 ms.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter (const juce::Image& image);
    ~RLevelMeter() override;

    void setImage (const juce::Image& newImage);
    const juce::Image& getImage() const noexcept { return image; }
    void setFadeMode (bool shouldFade);
    bool isFadeMode() const noexcept { return fadeMode; }
    void setMinimumDb (float db);
    // Only while the maximum in force is above the minimum.
    void setMaximumDb (float db);
    float getMinimumDb() const noexcept { return minimumDb; }
    float getMaximumDb() const noexcept { return maximumDb; }

    // Raises the held level; a lower value is ignored.
    void setLevel (float db);
    void setLevelFromGain (float gain);
    float getLevel() const noexcept { return level; }
    // One step of the fall: 1 dB while the level is at or above the minimum.
    void decayLevel();

    // How far the level lies from the top of the scale, as a share of the scale: 0 at
    // the top, 1 at the bottom or beyond (the magnitude counts, so a level above the
    // top reads like the same distance below it). A scale without span reads 0 at or
    // above its top and 1 below it.
    float getFraction() const noexcept;

    void paint (juce::Graphics& g) override;

protected:
    juce::Image image;
    bool fadeMode = false;
    float minimumDb = -30.0f;
    float maximumDb = 0.0f;
    float level = -100.0f;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};

// The one timer of the process that lets every meter fall.
class RLevelMeterDriver : public juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    static RLevelMeterDriver& get();
    void addMeter (RLevelMeter* meter);
    void removeMeter (RLevelMeter* meter);
    int getNumMeters() const;

    void timerCallback() override;

    RLevelMeterDriver() = default;
    ~RLevelMeterDriver() override;

    JUCE_DECLARE_SINGLETON (RLevelMeterDriver, false)

private:
    juce::Array<RLevelMeter*> registeredMeters;
    juce::CriticalSection lock;
};
