#include "RFader.h"

RFader::RFader() = default;

void RFader::setValue (float v, bool final, bool notify)
{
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

int RFader::getTravel() const noexcept
{
    const int thumbLength = thumbImage.isValid() ? (vertical ? thumbImage.getHeight() : thumbImage.getWidth()) : 0;
    const int length = vertical ? getHeight() : getWidth();
    return juce::jmax (0, length - thumbLength);
}

int RFader::getThumbPosition() const noexcept
{
    const float travel = (float) getTravel();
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

void RFader::paint (juce::Graphics& g)
{
    if (! thumbImage.isValid() || ! isEnabled())
        return;
    const int position = getThumbPosition();
    if (vertical)
        g.drawImageAt (thumbImage, 0, position);
    else
        g.drawImageAt (thumbImage, position, 0);
}
