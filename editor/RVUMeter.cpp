/*
 * Draws a level meter as one band of a vertical filmstrip. The constructor assumes square frames,
 * and setNumFrames overrides the count and resizes. getFrameIndex and paint map getFraction to the
 * same band with the same arithmetic.
 */
#include "RVUMeter.h"

RVUMeter::RVUMeter (const juce::Image& filmstrip)
    : RLevelMeter (filmstrip)
{
    minimumDb = -20.0f;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    // A 100 by 6000 strip gives 60 frames; a strip wider than high still counts as one.
    numFrames = w > 0 ? juce::jmax (1, h / w) : 1;
    // Frames are square.
    setSize (w, w);
}

void RVUMeter::setNumFrames (int count)
{
    if (count < 2)
        return;
    numFrames = count;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    // The height becomes the strip's height over the new count, so frames need no longer be
    // square.
    setSize (w, h / numFrames);
    repaint();
}

int RVUMeter::getFrameIndex() const noexcept
{
    const int h = image.isValid() ? image.getHeight() : 0;
    const int fh = h / numFrames;
    if (fh <= 0)
        return 0;
    const float f = getFraction();
    // The offset is snapped down to a whole frame. With h 6000 and fh 100, fraction 0.5 gives
    // 5900*0.5/100 = 29.5, so top 2900 and frame 29. Fraction 1 gives frame 0, and fraction 0
    // gives frame 59.
    const int top = (int) ((float) (h - fh) * (1.0f - f) / (float) fh) * fh;
    return juce::jlimit (0, numFrames - 1, top / fh);
}

void RVUMeter::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;
    const int w = image.getWidth(), h = image.getHeight();
    const int fh = h / numFrames;
    if (fh <= 0)
        return;
    g.setOpacity (1.0f);
    const float f = getFraction();
    const int top = juce::jlimit (0, h - fh, (int) ((float) (h - fh) * (1.0f - f) / (float) fh) * fh);
    g.drawImage (image, 0, 0, w, fh, 0, top, w, fh);
}
