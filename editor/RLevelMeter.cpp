/*
 * A level meter component and the singleton timer that lowers all meters together. Each meter
 * registers with RLevelMeterDriver on construction and unregisters on destruction. setLevel only
 * raises the held level, and the driver's 50 ms timer lowers each meter by 1 dB through
 * decayLevel. paint turns the level into a share of the dB scale and draws that part of the image,
 * or the whole image at an opacity in fade mode.
 */
#include "RLevelMeter.h"

#include <cmath>

// Registering here means the driver's timer can call decayLevel on this meter from the time it is
// built.
RLevelMeter::RLevelMeter (const juce::Image& newImage)
{
    setImage (newImage);
    setLevel (0.0f);
    setOpaque (false);
    RLevelMeterDriver::get().addMeter (this);
}

RLevelMeter::~RLevelMeter()
{
    RLevelMeterDriver::get().removeMeter (this);
}

void RLevelMeter::setImage (const juce::Image& newImage)
{
    image = newImage;
    const int w = image.isValid() ? image.getWidth() : 0;
    const int h = image.isValid() ? image.getHeight() : 0;
    setSize (w, h);
    // A square image counts as vertical.
    horizontal = h < w;
    repaint();
}

void RLevelMeter::setFadeMode (bool shouldFade)
{
    fadeMode = shouldFade;
    repaint();
}

void RLevelMeter::setMinimumDb (float db)
{
    if (std::isnan (db))
        return;
    minimumDb = db;
    repaint();
}

void RLevelMeter::setMaximumDb (float db)
{
    // The check uses the maximum already in force, not db, so a new maximum below the minimum is
    // accepted.
    if (std::isnan (db) || ! (maximumDb > minimumDb))
        return;
    maximumDb = db;
    repaint();
}

void RLevelMeter::setLevel (float db)
{
    // A NaN level never compares greater and is ignored.
    if (db > level)
    {
        level = db;
        repaint();
    }
}

void RLevelMeter::setLevelFromGain (float gain)
{
    // Example: gain 0.5 gives about -6.02 dB. Zero, negative and tiny gains floor at -100.
    const float db = gain > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
    setLevel (db);
}

void RLevelMeter::decayLevel()
{
    // With minimum -30, a level of -29.5 falls to -30.5 and then stops.
    if (level >= minimumDb)
    {
        level -= 1.0f;
        repaint();
    }
}

float RLevelMeter::getFraction() const noexcept
{
    // Measured from the top of the scale, so that a scale whose top is not 0 dB reads
    // right; with the top at 0 dB this is |level / (minimum - maximum)|.
    const float span = minimumDb - maximumDb;
    if (span == 0.0f || ! std::isfinite (span))
        return level >= maximumDb ? 0.0f : 1.0f;
    // With scale -30..0 and level -12: |(-12 - 0) / -30| = 0.4.
    const float f = std::abs ((level - maximumDb) / span);
    return std::isfinite (f) ? juce::jmin (1.0f, f) : 1.0f;
}

void RLevelMeter::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;
    g.setOpacity (1.0f);
    const int w = image.getWidth(), h = image.getHeight();

    if (fadeMode)
    {
        // Fully shown at the top of the scale, gone at its bottom.
        const float opacity = 1.0f - getFraction();
        g.setOpacity (opacity);
        g.drawImageAt (image, 0, 0);
        return;
    }

    if (horizontal)
    {
        const float span = minimumDb - maximumDb;
        // Measured from the bottom: level -12 on -30..0 gives 0.6, so 60% of the width shows from
        // the left.
        float f = span != 0.0f ? std::abs ((minimumDb - level) / span) : (level >= maximumDb ? 1.0f : 0.0f);
        f = std::isfinite (f) ? juce::jmin (1.0f, f) : 1.0f;
        const int shown = (int) ((float) w * f);
        if (shown > 0)
            g.drawImage (image, 0, 0, shown, h, 0, 0, shown, h);
        return;
    }

    // e is the number of rows hidden at the top. With h = 100 and fraction 0.4, rows 40..99 are
    // drawn.
    const int e = (int) ((float) h * getFraction());
    if (h - e > 0)
        g.drawImage (image, 0, e, w, h - e, 0, e, w, h - e);
}

// ---- driver ------------------------------------------------------------------------------

JUCE_IMPLEMENT_SINGLETON (RLevelMeterDriver)

// Made on the message thread on first use; the framework deletes it at shutdown, and a
// later first use makes a new one.
RLevelMeterDriver& RLevelMeterDriver::get()
{
    return *getInstance();
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    // Clearing the instance pointer lets a later get() create a fresh driver.
    stopTimer();
    clearSingletonInstance();
}

void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);
    // The timer runs only while meters exist; the first registration starts it.
    if (registeredMeters.isEmpty())
        startTimer (50);
    registeredMeters.add (meter);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);
    // Runs backwards so removals keep the remaining indexes valid, and removes every entry for the
    // meter.
    for (int i = registeredMeters.size(); --i >= 0;)
        if (registeredMeters.getUnchecked (i) == meter)
            registeredMeters.remove (i);
    if (registeredMeters.isEmpty())
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock sl (lock);
    return registeredMeters.size();
}

void RLevelMeterDriver::timerCallback()
{
    // The lock is held only to read one entry and is released before decayLevel. The size is
    // checked again at each step, so meters removed meanwhile end the loop early instead of
    // overrunning it.
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock sl (lock);
            if (i >= registeredMeters.size())
                break;
            meter = registeredMeters.getUnchecked (i);
        }
        meter->decayLevel();
    }
}
