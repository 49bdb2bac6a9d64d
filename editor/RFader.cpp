/*
 * A fader component whose value (0..1) sets the thumb's offset along the travel, meaning the
 * length not covered by the thumb. Pressing on the thumb starts a drag, which moves it by the
 * mouse's offset from the press point. A press elsewhere jumps to the release point. The wheel and
 * double-clicks set the value too, and every change goes through setValue, which tells the
 * delegate.
 */
#include "RFader.h"

#include <cmath>

RFader::RFader() = default;

void RFader::setValue (float v, bool final, bool notify)
{
    // The comparison uses the unclamped v, so 1.5 at value 1 still repaints and notifies. NaN
    // never compares equal and reaches the isnan check.
    if (v == value)
        return;
    // A value that is not a number leaves the fader where it is.
    if (std::isnan (v))
        return;
    value = juce::jlimit (0.0f, 1.0f, v);
    repaint();
    if (notify && delegate != nullptr)
        delegate->faderValueChanged (this, final);
}

void RFader::setThumbImage (const juce::Image& thumb)
{
    thumbImage = thumb;
    repaint();
}

void RFader::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

int RFader::thumbLength() const noexcept
{
    return thumbImage.isValid() ? (vertical ? thumbImage.getHeight() : thumbImage.getWidth()) : 0;
}

int RFader::getTravel() const noexcept
{
    const int length = vertical ? getHeight() : getWidth();
    return juce::jmax (0, length - thumbLength());
}

int RFader::getThumbPosition() const noexcept
{
    const float travel = (float) getTravel();
    // Vertical faders invert: with travel 100, value 0.25 puts the thumb's top edge at 75.
    return vertical ? (int) (travel * (1.0f - value)) : (int) (travel * value);
}

float RFader::valueAtPosition (int position) const noexcept
{
    const int travel = getTravel();
    if (travel <= 0)
        return value;
    const float q = (float) position / (float) travel;
    return vertical ? 1.0f - q : q;
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    const int at = juce::roundToInt (along (e.getMouseDownPosition().toFloat()));
    const int thumb = getThumbPosition();
    // Both thumb edges count as hits; a press elsewhere leaves grabbed false, and mouseUp then
    // jumps.
    if (at >= thumb && at <= thumb + thumbLength())
    {
        grabPosition = thumb;
        grabbed = true;
        if (delegate != nullptr)
            delegate->faderDragStarted (this);
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! grabbed)
        return;
    // The press offset is added to the thumb position saved at the grab, so the thumb keeps its
    // place under the pointer.
    const int moved = juce::roundToInt (along (e.position) - along (e.getMouseDownPosition().toFloat()));
    setValue (valueAtPosition (grabPosition + moved), false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    if (! grabbed)
    {
        // The thumb's leading edge goes to the release point, as a final change.
        setValue (valueAtPosition ((int) along (e.position)), true, true);
        return;
    }
    grabbed = false;
    if (delegate != nullptr)
        delegate->faderDragEnded (this);
}

void RFader::mouseDoubleClick (const juce::MouseEvent&)
{
    if (doubleClickValue >= 0.0f)
        setValue (doubleClickValue, true, true);
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    // Horizontal faders take deltaX when it is larger than 0.001 in size, else deltaY.
    if (! vertical && std::abs (wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;
    setValue (value + delta, true, true);
}

void RFader::paint (juce::Graphics& g)
{
    // Disabled faders and faders without a thumb image draw nothing.
    if (! thumbImage.isValid() || ! isEnabled())
        return;
    const int position = getThumbPosition();
    if (vertical)
        g.drawImageAt (thumbImage, 0, position);
    else
        g.drawImageAt (thumbImage, position, 0);
}
