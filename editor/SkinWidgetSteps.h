// The steps that configure a skin widget from its layout element, run by the panel
// in this order after it has made the widget: bounds, justification, font, range,
// note, colours, text, flag, function, frame count. Each also stores the attributes it
// reads as the widget's properties, named like the attribute, where the editor reads
// them back (the keys are named in SkinKeys.h).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace skin
{
void applyBounds (juce::Component& widget, const juce::XmlElement& element, int defaultWidth, int defaultHeight);
void applyJustification (juce::Component& widget, const juce::XmlElement& element);
void applyFont (juce::Component& widget, const juce::XmlElement& element);
void applyRange (juce::Component& widget, const juce::XmlElement& element);
void applyNote (juce::Component& widget, const juce::XmlElement& element);
void applyColours (juce::Component& widget, const juce::XmlElement& element);
void applyText (juce::Component& widget, const juce::XmlElement& element);
void applyFlag (juce::Component& widget, const juce::XmlElement& element);
void applyFunction (juce::Component& widget, const juce::XmlElement& element);
void applyFrameCount (juce::Component& widget, const juce::XmlElement& element);

// All of them, in order.
void applyAllSteps (juce::Component& widget, const juce::XmlElement& element);
} // namespace skin
