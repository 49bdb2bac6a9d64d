// A VU meter: one square frame of a filmstrip (frames stacked from top to bottom),
// picked by the level; the first frame is the bottom of the scale, the last its top.
#pragma once

#include "RLevelMeter.h"

class RVUMeter : public RLevelMeter
{
public:
    explicit RVUMeter (const juce::Image& filmstrip);

    // A count below 2 is ignored; otherwise the meter becomes one of count frames.
    void setNumFrames (int count);
    int getNumFrames() const noexcept { return numFrames; }
    // The frame shown for the current level (0 for the first).
    int getFrameIndex() const noexcept;

    void paint (juce::Graphics& g) override;

private:
    // At least 1: a strip wider than high, or without width, is one frame.
    int numFrames = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
