#include "dsp/MStereoDelay.h"

#include <algorithm>
#include <cmath>

void MDelayFilter::design (std::int32_t newType, double f, double rate, double newQ, double newGain)
{
    type = newType;
    frequency = (float) f;
    q = (float) newQ;
    gain = (float) newGain;
    da0 = da1 = da2 = db0 = db1 = db2 = 0.0;

    const double omega = 2.0 * 3.14159265358979323846 * f / rate;
    alpha = std::sin (omega) / (2.0 * newQ);
    const double c = std::cos (omega);

    if (newType == lowPassType)
    {
        db1 = 1.0 - c;
        db0 = db2 = (1.0 - c) * 0.5;
    }
    else
    {
        db1 = -(1.0 + c);
        db0 = db2 = (1.0 + c) * 0.5;
    }

    da0 = 1.0 + alpha;
    da1 = -2.0 * c;
    da2 = 1.0 - alpha;

    b0 = (float) (db0 / da0);
    b1 = (float) (db1 / da0);
    b2 = (float) (db2 / da0);
    a1 = (float) (da1 / da0);
    a2 = (float) (da2 / da0);
}

MStereoDelay::MStereoDelay()
    : lineLeft (new float[kDelayLineSamples]()),
      lineRight (new float[kDelayLineSamples]())
{
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.reset (kEffectRampSteps);
    mixRamp.setTargetValue (1.0f);
}

void MStereoDelay::processBlock (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        process (left[i], right[i]);
        left[i] = outLeft;
        right[i] = outRight;
    }
}

bool MStereoDelay::lengthFor (float seconds, float sampleRate, std::int32_t& length) noexcept
{
    if (! std::isfinite (seconds) || seconds > kDelayMaxSeconds)
        return false;

    const float samples = seconds * sampleRate;
    if (std::isnan (samples))
        return false;

    // A length of 0 or below delays by one sample, like a length of 0.
    if (samples >= (float) kDelayLineSamples)
        length = kDelayLineSamples;
    else if (samples <= 0.0f)
        length = 0;
    else
        length = (std::int32_t) samples;
    return true;
}

void MStereoDelay::setTimeLeft (float seconds, float sampleRate) noexcept
{
    if (lengthFor (seconds, sampleRate, lengthLeft))
        timeLeft = seconds;
}

void MStereoDelay::setTimeRight (float seconds, float sampleRate) noexcept
{
    if (lengthFor (seconds, sampleRate, lengthRight))
        timeRight = seconds;
}

void MStereoDelay::setFeedback (float newFeedback) noexcept
{
    if (std::isfinite (newFeedback))
        feedback = newFeedback;
}

void MStereoDelay::setMix (float mix) noexcept
{
    if (std::isfinite (mix))
        mixRamp.setTargetValue (mix);
}

void MStereoDelay::clear() noexcept
{
    std::fill (lineLeft.get(), lineLeft.get() + kDelayLineSamples, 0.0f);
    std::fill (lineRight.get(), lineRight.get() + kDelayLineSamples, 0.0f);
    writeLeft = writeRight = 0;
    outLeft = outRight = 0.0f;
}

void MStereoDelay::prepare (double sampleRate)
{
    clear();
    mixRamp.reset ((int) std::floor (0.01 * sampleRate));

    const double q = 1.0 / (double) std::sqrt (2.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        highPass[ch].design (MDelayFilter::highPassType, 150.0, sampleRate, q, 0.0);
        lowPass[ch].design (MDelayFilter::lowPassType, 12000.0, sampleRate, q, 0.0);
    }
}
