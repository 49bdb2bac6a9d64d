/*
 * Configures a skin widget from its layout element and records each attribute it reads as a widget
 * property under the same key. Each step reads the element through the attribute helpers and
 * applies what fits the widget's concrete type, found by dynamic_cast. Other widget types are left
 * untouched apart from the property.
 */
#include "SkinWidgetSteps.h"

#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "RFader.h"
#include "RVUMeter.h"
#include "SkinAttributes.h"
#include "SkinKeys.h"

#include <cmath>

namespace skin
{
void applyBounds (juce::Component& widget, const juce::XmlElement& element, int defaultWidth, int defaultHeight)
{
    // x and y default to 0 and the sides to the caller's defaults; applyAllSteps passes 50 by 50.
    widget.setBounds (clampPosition (integer (element, "x", 0)),
                      clampPosition (integer (element, "y", 0)),
                      clampSide (integer (element, "width", defaultWidth)),
                      clampSide (integer (element, "height", defaultHeight)));
}

void applyJustification (juce::Component& widget, const juce::XmlElement& element)
{
    // Only labels take a justification; for any other widget nothing is stored.
    auto* label = dynamic_cast<juce::Label*> (&widget);
    if (label == nullptr)
        return;
    const int flags = integer (element, skin::key::justification, 0);
    // The flags are compared first so that an unchanged label is not repainted.
    if (label->getJustificationType().getFlags() != flags)
    {
        label->setJustificationType (juce::Justification (flags));
        label->repaint();
    }
    widget.getProperties().set (skin::key::justification, flags);
}

void applyFont (juce::Component& widget, const juce::XmlElement& element)
{
    const auto name = text (element, skin::key::fontName);
    // A missing height gives 12; the stored property keeps this unclamped reading, and only the
    // label gets the clamped one.
    const double height = has (element, skin::key::fontHeight) ? text (element, skin::key::fontHeight).getDoubleValue() : 12.0;

    if (auto* label = dynamic_cast<juce::Label*> (&widget))
    {
        // Clamped, and a height that is not a number becomes the smallest.
        const float h = std::isfinite (height) ? (float) juce::jlimit (0.1, 10000.0, height) : 0.1f;
        // An empty font name falls back to the default sans-serif typeface, yet the empty name is
        // what is stored.
        const auto typeface = name.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : name;
        label->setFont (juce::Font (typeface, h, juce::Font::plain));
    }
    widget.getProperties().set (skin::key::fontName, name);
    widget.getProperties().set (skin::key::fontHeight, height);
}

void applyRange (juce::Component& widget, const juce::XmlElement& element)
{
    const auto value = text (element, skin::key::range);
    // Without a range, nothing is applied or stored.
    if (value.isEmpty())
        return;
    const auto [first, second] = readPair (value);

    if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&widget))
    {
        // Both ends are clamped to MIDI note numbers, so "-5,200" gives 0 to 127; the setter is
        // skipped when the range already matches.
        const int low = juce::jlimit (0, 127, first), high = juce::jlimit (0, 127, second);
        if (keyboard->getRangeStart() != low || keyboard->getRangeEnd() != high)
            keyboard->setAvailableRange (low, high);
    }
    else if (auto* vu = dynamic_cast<RVUMeter*> (&widget))
    {
        // A VU meter takes the two numbers unclamped as its lowest and highest decibels.
        vu->setMinimumDb ((float) first);
        vu->setMaximumDb ((float) second);
    }
    // The original text is stored, not the clamped numbers.
    widget.getProperties().set (skin::key::range, value);
}

void applyNote (juce::Component& widget, const juce::XmlElement& element)
{
    const auto value = text (element, skin::key::note);
    // Only buttons keep a note.
    if (value.isEmpty() || dynamic_cast<juce::Button*> (&widget) == nullptr)
        return;
    const int note = readInt (value);
    // A reading of 0 is stored as 60.
    widget.getProperties().set (skin::key::note, note == 0 ? 60 : note);
}

void applyColours (juce::Component& widget, const juce::XmlElement& element)
{
    for (const int id : skinColourIds)
    {
        // Each colour ID has its own attribute name; an absent or empty attribute leaves that
        // colour as it was.
        const auto value = text (element, colourAttributeName (id).toRawUTF8());
        if (value.isEmpty())
            continue;
        const auto argb = readColour (value);
        widget.setColour (id, juce::Colour (argb));
        // The colour is stored as hex text of the ARGB value, under the same name as the
        // attribute.
        widget.getProperties().set (colourAttributeName (id), juce::String::toHexString ((int) argb));
    }
}

void applyText (juce::Component& widget, const juce::XmlElement& element)
{
    // A missing text attribute gives empty text, which clears the button's or label's text.
    const auto value = text (element, skin::key::text);
    if (auto* button = dynamic_cast<juce::Button*> (&widget))
        button->setButtonText (value);
    else if (auto* label = dynamic_cast<juce::Label*> (&widget))
        label->setText (value, juce::dontSendNotification);
    widget.getProperties().set (skin::key::text, value);
}

void applyFlag (juce::Component& widget, const juce::XmlElement& element)
{
    const bool flag = readFlag (text (element, skin::key::flag));
    // The first matching type wins, buttons first; a fader's flag means horizontal, so it is
    // inverted for setVertical.
    if (auto* button = dynamic_cast<juce::Button*> (&widget))
        button->setClickingTogglesState (flag);
    else if (auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&widget))
        keyboard->setShowNoteNames (flag);
    else if (auto* meter = dynamic_cast<RLevelMeter*> (&widget))
        meter->setFadeMode (flag);
    else if (auto* fader = dynamic_cast<RFader*> (&widget))
        fader->setVertical (! flag);
    // The flag is stored for every widget, even when the attribute is absent.
    widget.getProperties().set (skin::key::flag, flag);
}

void applyFunction (juce::Component& widget, const juce::XmlElement& element)
{
    // A missing mask counts as "-1", and "-1" stores no property.
    const auto mask = has (element, skin::key::groupMask) ? text (element, skin::key::groupMask) : juce::String ("-1");
    if (mask != "-1")
        widget.getProperties().set (skin::key::groupMask, mask);

    if (! has (element, skin::key::function))
        return;
    const auto value = text (element, skin::key::function);
    const int v = readInt (value);
    // A non-negative reading is stored as a number; on a keyboard it also selects the MIDI
    // channel, clamped to 1–16, so 0 gives 1 and 20 gives 16.
    if (v >= 0)
    {
        widget.getProperties().set (skin::key::function, v);
        if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&widget))
        {
            const int channel = juce::jlimit (1, 16, v);
            if (keyboard->getMidiChannel() != channel)
                keyboard->setMidiChannel (channel);
        }
    }
    else if (value.isNotEmpty())
    {
        // A negative reading keeps the text itself (a text function, such as a web
        // address a button opens).
        widget.getProperties().set (skin::key::function, value);
    }
}

void applyFrameCount (juce::Component& widget, const juce::XmlElement& element)
{
    const int v = integer (element, skin::key::frameCount, 0);
    // Zero means no frame count, so nothing is applied or stored.
    if (v == 0)
        return;
    if (auto* vu = dynamic_cast<RVUMeter*> (&widget))
    {
        // A VU meter needs at least two frames while a knob takes any positive count; a negative
        // count reaches neither but is still stored.
        if (v > 1)
            vu->setNumFrames (v);
    }
    else if (auto* knob = dynamic_cast<CKnob*> (&widget))
    {
        if (v > 0)
            knob->setNumFrames (v);
    }
    widget.getProperties().set (skin::key::frameCount, v);
}

void applyAllSteps (juce::Component& widget, const juce::XmlElement& element)
{
    // Runs the steps in the order the header lists, with 50 by 50 as the default size.
    applyBounds (widget, element, 50, 50);
    applyJustification (widget, element);
    applyFont (widget, element);
    applyRange (widget, element);
    applyNote (widget, element);
    applyColours (widget, element);
    applyText (widget, element);
    applyFlag (widget, element);
    applyFunction (widget, element);
    applyFrameCount (widget, element);
}
} // namespace skin
