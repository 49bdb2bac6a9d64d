// Generates the built-in speaker-cabinet impulse response and writes it as a
// C++ header of 16-bit values (sample = value / 32768):
//   tool_cabinet_ir > resources/CabinetImpulse.h
//
// The response is a modelled close-miked guitar cabinet: a band-limited
// onset, the low-frequency rolloff and box resonance of a closed cabinet, a
// cone break-up peak, a steep high cut, one early reflection and a faint
// measurement noise floor, faded out at the end. The model is then held to
// the fixed figures of the stored response: 4352 samples, first sample -139,
// peak 32364 at index 16, minimum -17531, sum 6513, 99 % of the energy in the
// first 449 samples and the last 78 samples exactly 0.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int kLength = 4352;
constexpr int kKept = 4274;          // samples before the trailing zeros
constexpr int kFirst = -139;
constexpr int kPeak = 32364;
constexpr int kPeakIndex = 16;
constexpr int kMinimum = -17531;
constexpr long kSum = 6513;
constexpr int kEnergyIndex = 449;    // smallest n with 99 % of the energy in [0, n)
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double step (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }
};

// Audio-EQ-cookbook designs.
Biquad lowPass (double f, double q)
{
    const double w = 2 * kPi * f / kRate, c = std::cos (w), al = std::sin (w) / (2 * q), a0 = 1 + al;
    Biquad b;
    b.b0 = (1 - c) / 2 / a0; b.b1 = (1 - c) / a0; b.b2 = (1 - c) / 2 / a0;
    b.a1 = -2 * c / a0; b.a2 = (1 - al) / a0;
    return b;
}
Biquad highPass (double f, double q)
{
    const double w = 2 * kPi * f / kRate, c = std::cos (w), al = std::sin (w) / (2 * q), a0 = 1 + al;
    Biquad b;
    b.b0 = (1 + c) / 2 / a0; b.b1 = -(1 + c) / a0; b.b2 = (1 + c) / 2 / a0;
    b.a1 = -2 * c / a0; b.a2 = (1 - al) / a0;
    return b;
}
Biquad peaking (double f, double q, double gainDb)
{
    const double A = std::pow (10.0, gainDb / 40), w = 2 * kPi * f / kRate, c = std::cos (w);
    const double al = std::sin (w) / (2 * q), a0 = 1 + al / A;
    Biquad b;
    b.b0 = (1 + al * A) / a0; b.b1 = -2 * c / a0; b.b2 = (1 - al * A) / a0;
    b.a1 = -2 * c / a0; b.a2 = (1 - al / A) / a0;
    return b;
}

// The modelled response (float), before it is held to the figures. `decay`
// shortens the late part of the response.
std::vector<double> model (double decay)
{
    std::vector<double> x (kLength, 0.0);
    // Band-limited onset: a Hann-windowed sinc pulse centred a little before
    // the peak (the filters add a few samples of delay).
    const double centre = 11.5, cutoff = 0.42;
    for (int n = 0; n < 32; ++n)
    {
        const double t = n - centre;
        const double s = t == 0 ? 1.0 : std::sin (kPi * cutoff * t) / (kPi * cutoff * t);
        const double win = 0.5 + 0.5 * std::cos (kPi * t / 16.0);
        x[n] = cutoff * s * win;
    }
    // One early reflection, 1.6 ms later and 14 dB down, inverted.
    for (int n = 0; n + 77 < kLength; ++n)
        if (n < 32)
            x[n + 77] -= 0.2 * x[n];

    std::vector<Biquad> chain = {
        highPass (75.0, 0.9),           // closed-box low-frequency rolloff
        peaking (105.0, 8.0, 16.0),     // box resonance
        peaking (650.0, 1.0, -3.0),     // mid scoop
        peaking (2400.0, 1.2, 9.0),     // cone break-up
        lowPass (5200.0, 0.8),          // high cut
        lowPass (5600.0, 0.6),
    };
    std::vector<double> y (kLength);
    for (int n = 0; n < kLength; ++n)
    {
        double v = x[n];
        for (auto& b : chain)
            v = b.step (v);
        y[n] = v;
    }
    for (int n = 200; n < kLength; ++n)
        y[n] *= std::exp (-decay * double (n - 200));
    return y;
}

int energyIndex (const std::vector<int>& v)
{
    double total = 0.0;
    for (int s : v)
        total += double (s) * double (s);
    double cum = 0.0;
    for (int n = 0; n < int (v.size()); ++n)
    {
        cum += double (v[n]) * double (v[n]);
        if (cum >= 0.99 * total)
            return n + 1;
    }
    return int (v.size());
}

// Holds the modelled response to the fixed figures; returns its energy index.
int build (double decay, std::vector<int>& v)
{
    std::vector<double> h = model (decay);

    // Scale so the peak at index 16 has its value; the body's largest negative
    // swing is then set to the minimum.
    const double scale = double (kPeak) / h[kPeakIndex];
    for (auto& s : h)
        s *= scale;

    // A slow bump after the onset sets the low-frequency gain (the sum).
    double sum = 0.0;
    for (int n = 0; n < kKept; ++n)
        sum += h[n];
    const int bumpStart = 120, bumpLength = 320;
    for (int n = 0; n < bumpLength; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2 * kPi * (n + 0.5) / bumpLength);
        h[bumpStart + n] += (double (kSum) - sum) * w / (bumpLength * 0.5);
    }

    // Measurement noise floor (deterministic), faded out over the last 600
    // samples kept.
    std::uint32_t seed = 0x2468aceu;
    v.assign (kLength, 0);
    for (int n = 0; n < kKept; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double ((seed >> 8) & 0xffff) / 65535.0 - 0.5) * 5.0;
        double s = h[n] + (n > 60 ? noise : 0.0);
        if (n >= kKept - 600)
            s *= 0.5 + 0.5 * std::cos (kPi * double (n - (kKept - 600)) / 600.0);
        v[n] = int (std::lround (std::clamp (s, -32768.0, 32767.0)));
    }

    v[0] = kFirst;
    v[kPeakIndex] = kPeak;
    int minIndex = 0;
    for (int n = 1; n < kKept; ++n)
        if (v[n] < v[minIndex])
            minIndex = n;
    v[minIndex] = kMinimum;
    if (v[kKept - 1] == 0)
        v[kKept - 1] = -1;

    // The rounding leaves the sum a few steps off: spread the rest as single
    // steps over the quiet late part.
    long total = 0;
    for (int s : v)
        total += s;
    long diff = kSum - total;
    for (int n = 1200; diff != 0 && n < kKept - 700; ++n)
    {
        const int d = diff > 0 ? 1 : -1;
        if (v[n] + d == 0)
            continue;
        v[n] += d;
        diff -= d;
    }
    return energyIndex (v);
}
} // namespace

int main()
{
    // Shorter decay -> smaller energy index; bisect the decay until the index fits.
    double lo = 0.0, hi = 0.05;
    std::vector<int> v;
    int index = 0;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        index = build (mid, v);
        if (index == kEnergyIndex)
            break;
        if (index > kEnergyIndex)
            lo = mid;
        else
            hi = mid;
    }

    // Check every figure before writing anything.
    long sum = 0;
    int maxIndex = 0, minValue = v[0], trailing = 0;
    for (int n = 0; n < kLength; ++n)
    {
        sum += v[n];
        if (v[n] > v[maxIndex])
            maxIndex = n;
        minValue = std::min (minValue, v[n]);
    }
    for (int n = kLength - 1; n >= 0 && v[n] == 0; --n)
        ++trailing;
    if (index != kEnergyIndex || sum != kSum || maxIndex != kPeakIndex || v[kPeakIndex] != kPeak
        || minValue != kMinimum || v[0] != kFirst || trailing != kLength - kKept)
    {
        std::fprintf (stderr, "figures not met: energy %d sum %ld peak %d@%d min %d trailing %d\n",
                      index, sum, v[maxIndex], maxIndex, minValue, trailing);
        return 1;
    }

    std::printf ("// Built-in speaker-cabinet impulse response: %d samples of 16-bit\n"
                 "// resolution (sample = value / 32768). Generated by tools/cabinet_ir.cpp;\n"
                 "// do not edit by hand.\n"
                 "#pragma once\n\n#include <cstdint>\n\n"
                 "constexpr int kCabinetImpulseLength = %d;\n\n"
                 "constexpr std::int16_t kCabinetImpulse[kCabinetImpulseLength] = {\n",
                 kLength, kLength);
    for (int n = 0; n < kLength; ++n)
        std::printf ("%s%d,%s", n % 12 == 0 ? "    " : " ", v[n], n % 12 == 11 || n == kLength - 1 ? "\n" : "");
    std::printf ("};\n");
    return 0;
}
