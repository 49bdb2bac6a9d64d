#include "CKnob.h"

CKnob::CKnob()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRange (0.0, 1.0, 0.0);
}

void CKnob::setImage (const juce::Image& strip)
{
    image = strip;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;

    if (w <= 0 || h <= 0)
    {
        // Nothing to split: one empty frame; the knob paints its plain rectangle.
        numFrames = 1;
        frameWidth = frameHeight = 0;
        vertical = true;
    }
    else if (h < w)
    {
        vertical = false;
        numFrames = w / h;
        frameWidth = frameHeight = h;
    }
    else
    {
        vertical = true;
        numFrames = h / w;
        frameWidth = frameHeight = w;
    }
    setSize (frameWidth, frameHeight);
}

void CKnob::setNumFrames (int count)
{
    if (count < 1)
        return;

    numFrames = count;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    if (vertical)
    {
        frameWidth = w;
        frameHeight = h / count;
    }
    else
    {
        frameWidth = w / count;
        frameHeight = h;
    }
    setSize (frameWidth, frameHeight);
    repaint();
}

int CKnob::getFrameIndex()
{
    const double p = valueToProportionOfLength (getValue());
    const double step = getMaximum() / (double) numFrames;
    // A range whose maximum is 0 or less, or a proportion that is not a number, shows
    // the first frame rather than an index computed from a division by nothing.
    if (! (step > 0.0) || ! std::isfinite (p))
        return 0;
    const double ratio = juce::jlimit (0.0, (double) numFrames, p / step);
    int k = (int) ratio;
    if (k > 0)
        --k;
    return juce::jlimit (0, juce::jmax (0, numFrames - 1), k);
}

void CKnob::paint (juce::Graphics& g)
{
    if (! image.isValid() || frameWidth <= 0 || frameHeight <= 0)
    {
        g.fillAll (juce::Colour (0xffd3d3d3));
        return;
    }

    const int k = getFrameIndex();
    const int sx = vertical ? 0 : frameWidth * k;
    const int sy = vertical ? frameHeight * k : 0;
    g.drawImage (image, 0, 0, frameWidth, frameHeight, sx, sy, frameWidth, frameHeight);
}
