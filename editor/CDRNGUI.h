// The plug-in's editor. For now an empty window of a fixed size that registers
// itself with its processor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CDRN;

class CDRNGUI : public juce::AudioProcessorEditor
{
public:
    explicit CDRNGUI (CDRN& owner);
    ~CDRNGUI() override;

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void updateShowing();

    CDRN& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDRNGUI)
};
