#include "dsp/MDistortion.h"

#include "CabinetImpulse.h"
#include "EngineTables.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Solves x = y + 0.02 sinh(y / 0.026) for y by bisection in double; the curve
// is strictly increasing, and |y| < |x| bounds the root.
double solveDiode (double x)
{
    double lo = std::min (x, 0.0), hi = std::max (x, 0.0);
    for (int i = 0; i < 200 && lo < hi; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi)
            break;
        if (mid + 0.02 * std::sinh (mid / 0.026) < x)
            lo = mid;
        else
            hi = mid;
    }
    // Take whichever end solves the equation better.
    const double elo = std::fabs (lo + 0.02 * std::sinh (lo / 0.026) - x);
    const double ehi = std::fabs (hi + 0.02 * std::sinh (hi / 0.026) - x);
    return elo <= ehi ? lo : hi;
}

struct ClipperTable
{
    float values[kClipperTableSize];
    ClipperTable()
    {
        for (int i = 0; i < kClipperTableSize; ++i)
        {
            const double x = double (i - kClipperTableCentre) / double (kClipperStepsPerUnit);
            values[i] = i == kClipperTableCentre ? 0.0f : static_cast<float> (solveDiode (x));
        }
        // Exactly odd-symmetric.
        for (int i = 0; i < kClipperTableCentre; ++i)
            values[i] = -values[kClipperTableSize - 1 - i];
    }
};
} // namespace

const float* clipperTable() noexcept
{
    static const ClipperTable table;
    return table.values;
}

float clipSample (float f) noexcept
{
    static const float* const table = clipperTable();
    if (f != f)   // NaN would index nowhere: it reads as 0
        f = 0.0f;
    const float s = std::min (std::max (f, -kClipperInputLimit), kClipperInputLimit) * kClipperStepsPerUnit
                    + float (kClipperTableCentre);
    int i = static_cast<int> (std::floor (s));
    i = std::min (std::max (i, 1), kClipperTableSize - 3);
    const float t = s - float (i);
    if (t == 0.0f)
        return table[i];
    return interpolateSample (t, table[i - 1], table[i], table[i + 1], table[i + 2], 2);
}

void MOnePoleLowPass::design (double cutoff, double rate) noexcept
{
    const double c = 1.0 / std::tan (kPi * cutoff / rate);
    a0 = static_cast<float> (1.0 + c);
    oneMinusC = static_cast<float> (1.0 - c);
    unity1 = 1.0f;
    unity2 = 1.0f;
    b0 = static_cast<float> (1.0 / (1.0 + c));
    b1 = b0;
    a1 = static_cast<float> ((1.0 - c) / (1.0 + c));
    x1 = 0.0f;
    y1 = 0.0f;
}

MDistortion::MDistortion()
{
    table = clipperTable();

    previousInput = 0.0f;
    x1 = x2 = y1 = y2 = 0.0f;
    outputFilter.design (22050.0, 44100.0);

    impulseResponse.assign (kCabinetImpulseLength, 0.0f);

    oversampling = kDistortionOversampling;
    sampleRate = 44100.0f;

    driveRamp.reset (kDistortionRampSteps);
    driveRamp.setCurrentAndTargetValue (0.0f);
    driveRamp.setTargetValue (0.99f);
    lastDrive = 0.99f;
    setDrive (0.9f, 44100.0);

    oversampled.reset (new float[static_cast<std::size_t> (oversampling)]());
    outputLevel = 6.2215986f;

    gainRamp.reset (kDistortionRampSteps);
    gainRamp.setCurrentAndTargetValue (0.0f);
    gainRamp.setTargetValue (1.0f);
    mixRamp.reset (kDistortionRampSteps);
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.setTargetValue (1.0f);

    outputFilter.design (double (sampleRate) * 0.5, double (oversampling) * double (sampleRate));
    x1 = x2 = y1 = y2 = 0.0f;

    loadCabinet();
}

MDistortion::~MDistortion() = default;

void MDistortion::process (float& sample) noexcept
{
    const float x = sample;
    const float d = (x - previousInput) / float (oversampling);
    float* const out = oversampled.get();
    for (int k = 0; k < oversampling; ++k)
        out[k] = 0.0f;

    for (int k = 1; k <= oversampling; ++k)
    {
        const float u = float (k) * d + previousInput;
        const float e = (gainRamp.getNextValue() * 1.5f) * u;
        const float f = (b1 * x1 + b0 * e + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        x2 = x1;
        x1 = e;
        y2 = y1;
        y1 = f;
        out[k - 1] = outputFilter.step (clipSample (f));
    }
    previousInput = x;

    const float wet = out[oversampling - 1] * outputLevel;
    const float m = mixRamp.getNextValue();
    sample = (1.0f - m) * x + (m * wet) * 0.38f;
}

void MDistortion::process (float* samples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        process (samples[i]);
}

void MDistortion::processCabinet (float& sample) noexcept
{
    float v = sample * 0.02f;
    convolver.process (&v, &v, 1);
    sample = v * 2.7f;
}

void MDistortion::processCabinet (float* samples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = samples[i] * 0.02f;
    convolver.process (samples, samples, count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = samples[i] * 2.7f;
}

void MDistortion::setDrive (float drive, double rate) noexcept
{
    // Beyond 1 the series resistance (1 - drive) x 1 MOhm + 4.7 kOhm turns
    // negative and the tone filter unstable; NaN is taken as 0.
    if (! (drive >= 0.0f))
        drive = 0.0f;
    else if (drive > 1.0f)
        drive = 1.0f;

    driveRamp.setTargetValue (drive);
    const float v = driveRamp.getNextValue();
    if (v == lastDrive)
        return;

    sampleRate = static_cast<float> (rate);
    lastDrive = v;
    designToneFilter (drive, rate);
}

void MDistortion::designToneFilter (float drive, double rate) noexcept
{
    const float r = (1.0f - drive) * 1000000.0f + 4700.0f;
    const double R = r;
    const double C1 = 0.047e-6;
    const double C2 = 10e-12;
    const double Rf = 1000000.0;
    const double K = 2.0 * double (oversampling) * rate;

    const double l = C1 * R + C2 * Rf;
    const double m = (C1 * Rf + l) * K;
    const double g = C2 * C1 * R * Rf;
    const double o = g * K * K;

    b0 = static_cast<float> (1.0 + m + o);
    b1 = static_cast<float> (2.0 - 2.0 * o);
    b2 = static_cast<float> (1.0 - m + o);
    a0 = static_cast<float> (1.0 + l * K + o);
    a1 = static_cast<float> (2.0 - 2.0 * o);
    a2 = static_cast<float> (1.0 - l * K + o);
}

void MDistortion::reset() noexcept
{
    outputFilter.design (double (sampleRate) * 0.5, double (oversampling) * double (sampleRate));
    x1 = x2 = y1 = y2 = 0.0f;
}

void MDistortion::loadCabinet()
{
    impulseResponse.resize (kCabinetImpulseLength);
    for (int i = 0; i < kCabinetImpulseLength; ++i)
        impulseResponse[static_cast<std::size_t> (i)] = float (kCabinetImpulse[i]) / 32768.0f;
    convolver.init (kCabinetConvolverBlockSize, impulseResponse.data(), impulseResponse.size());
}
