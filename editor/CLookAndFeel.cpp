/*
 * Supplies the shared look and feel and its drawing overrides; combo boxes are drawn from a plain
 * frame, a glass lozenge whose colour and outline come from two static helpers, and two arrow
 * triangles.
 */
#include "CLookAndFeel.h"

#include <memory>
#include <mutex>

std::shared_ptr<juce::LookAndFeel> sharedPluginLookAndFeel()
{
    // One instance while anyone holds it; the next processor after the last one makes
    // a fresh one.
    static std::mutex lock;
    // A weak pointer, so the static never keeps the look alive by itself once every holder has
    // released it.
    static std::weak_ptr<CLookAndFeel> shared;
    // Concurrent callers are serialised, so they all receive the same instance.
    const std::lock_guard<std::mutex> guard (lock);
    auto look = shared.lock();
    if (look == nullptr)
    {
        look = std::make_shared<CLookAndFeel>();
        shared = look;
    }
    return look;
}

CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xfffffafa));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff00ffff));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff87ceeb));
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font (15.0f);
}

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (juce::Colour (0xffd3d3d3));
    g.fillRect (0, 0, width, height);
}

// Left empty, so toolbars draw nothing behind their items.
void CLookAndFeel::paintToolbarBackground (juce::Graphics&, int, int, juce::Toolbar&)
{
}

juce::Colour CLookAndFeel::comboButtonColour (juce::Colour buttonColour, bool focused, bool buttonDown, bool enabled)
{
    // Example: focused multiplies saturation by 1.3, unfocused by 0.9; pressed then contrasts by
    // 0.2; disabled halves the alpha.
    auto colour = buttonColour.withMultipliedSaturation (focused ? 1.3f : 0.9f);
    if (buttonDown)
        colour = colour.contrasting (0.2f);
    return colour.withMultipliedAlpha (enabled ? 1.0f : 0.5f);
}

float CLookAndFeel::comboLozengeOutline (bool enabled, bool buttonDown)
{
    // Disabled boxes get 0.3 whether pressed or not; enabled boxes get 1.2 when pressed, 0.5
    // otherwise.
    if (! enabled)
        return 0.3f;
    return buttonDown ? 1.2f : 0.5f;
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                 int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    // Counts only the box itself; the lozenge colour below uses hasKeyboardFocus (true), which
    // also counts a focused child.
    const bool focused = box.hasKeyboardFocus (false);

    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The frame is 2 px only when the box is both enabled and focused.
    g.drawRect (0, 0, width, height, enabled && focused ? 2 : 1);

    const float t = comboLozengeOutline (enabled, isButtonDown);
    const auto buttonColour = box.findColour (juce::ComboBox::buttonColourId);
    const auto base = comboButtonColour (buttonColour, box.hasKeyboardFocus (true), isButtonDown, enabled);

    const float x = (float) buttonX, y = (float) buttonY, w = (float) buttonW, h = (float) buttonH;
    // A fully transparent button colour draws no lozenge. Otherwise it is inset by t on every
    // side; with t = 0.5 a 20 x 20 button gives 19 x 19 at +0.5.
    if (buttonColour.getAlpha() != 0)
        juce::LookAndFeel_V2::drawGlassLozenge (g, x + t, y + t, w - 2.0f * t, h - 2.0f * t, base, t, -1.0f,
                                                true, true, true, true);

    if (enabled)
    {
        juce::Path arrows;
        // Upward triangle with its tip at 25% of the height and its base at 45%, spanning 30% to
        // 70% of the width; the next is its mirror, base at 55% and tip at 75%.
        arrows.addTriangle (x + w * 0.5f, y + h * (0.45f - 0.2f), x + w * 0.7f, y + h * 0.45f, x + w * 0.3f, y + h * 0.45f);
        arrows.addTriangle (x + w * 0.5f, y + h * (0.55f + 0.2f), x + w * 0.7f, y + h * 0.55f, x + w * 0.3f, y + h * 0.55f);
        g.setColour (box.findColour (juce::ComboBox::arrowColourId));
        g.fillPath (arrows);
    }
}
