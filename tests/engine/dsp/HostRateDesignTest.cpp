// Every filter the engine designs from a frequency in hertz (the delay's fixed
// output filters, the distortion's output low-pass, the instrument filter from the
// user's cutoff), at every rate a host may set: the poles stay inside the unit
// circle, a long render stays finite and bounded, the pass band is where it
// belongs, and where the plain design was already stable it is unchanged bit for bit.
#include "dsp/MBiquad.h"
#include "dsp/MDistortion.h"
#include "dsp/MStereoDelay.h"
#include "instrument/MInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double hostRates[] = { 8000.0, 11025.0, 12500.0, 16000.0, 22050.0, 23900.0, 24000.0, 44100.0, 192000.0, 384000.0 };

struct Coefficients
{
    float b0, b1, b2, a1, a2;
};

struct Design
{
    std::string name;
    Coefficients c;
};

// The designs the engine makes at one rate.
std::vector<Design> designsAt (double rate)
{
    std::vector<Design> designs;

    auto delay = std::make_unique<MStereoDelay>();
    delay->prepare (rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& lp = delay->lowPass[ch];
        const auto& hp = delay->highPass[ch];
        designs.push_back ({ "delay low-pass " + std::to_string (ch), { lp.b0, lp.b1, lp.b2, lp.a1, lp.a2 } });
        designs.push_back ({ "delay high-pass " + std::to_string (ch), { hp.b0, hp.b1, hp.b2, hp.a1, hp.a2 } });
    }

    // The distortion's output low-pass: half the rate at eight times the rate.
    MOnePoleLowPass onePole;
    onePole.design (rate * 0.5, 8.0 * rate);
    designs.push_back ({ "distortion output low-pass", { onePole.b0, onePole.b1, 0.0f, onePole.a1, 0.0f } });

    // The instrument filter at both ends of the cutoff, every design type, as
    // updateParameters hands it to the render.
    for (float cutoff : { 0.0f, 1.0f })
        for (int type = LowPass; type <= HighShelf; ++type)
        {
            MBiquad f;
            computeBiquadCoefficients (f, type, (double) MInstrument::filterFrequency (cutoff, (float) rate), rate, 1.0, 0.0);
            designs.push_back ({ "instrument filter type " + std::to_string (type) + " cutoff " + std::to_string (cutoff),
                                 { f.b0, f.b1, f.b2, f.a1, f.a2 } });
        }
    return designs;
}

// Both poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle.
bool polesInside (const Coefficients& c)
{
    return std::fabs (c.a2) < 1.0f && std::fabs (c.a1) < 1.0f + c.a2;
}

double gainAt (const Coefficients& c, double frequency, double rate)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * M_PI * frequency / rate);   // z^-1
    const auto num = (double) c.b0 + (double) c.b1 * z + (double) c.b2 * z * z;
    const auto den = 1.0 + (double) c.a1 * z + (double) c.a2 * z * z;
    return std::abs (num / den);
}

Coefficients cascade (const MDelayFilter& f)
{
    return { f.b0, f.b1, f.b2, f.a1, f.a2 };
}

// Half-scale noise plus a half-scale tone at the Nyquist frequency (where an
// unstable design near Nyquist rings first).
std::vector<float> harshInput (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.5f, 0.5f);
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = value (random) + ((i & 1) != 0 ? 0.5f : -0.5f);
    return v;
}
} // namespace

// Every design at every rate: poles inside the unit circle, and a second of
// harsh input through it stays finite and bounded.
TEST (HostRateDesigns, EveryDesignIsStableAtEveryRate)
{
    for (double rate : hostRates)
    {
        const auto input = harshInput ((int) rate, 5);
        for (const auto& d : designsAt (rate))
        {
            SCOPED_TRACE (d.name + " at " + std::to_string ((int) rate) + " Hz");
            EXPECT_TRUE (polesInside (d.c)) << "a1 " << d.c.a1 << " a2 " << d.c.a2;

            MBiquad f;
            f.b0 = d.c.b0; f.b1 = d.c.b1; f.b2 = d.c.b2; f.a1 = d.c.a1; f.a2 = d.c.a2;
            float peak = 0.0f;
            for (float x : input)
            {
                const float y = f.process (x);
                peak = std::isfinite (y) ? std::max (peak, std::fabs (y)) : INFINITY;
            }
            EXPECT_LT (peak, 100.0f);
        }
    }
}

// The delay's wet path is a band-pass from 150 Hz to 12 kHz, or to just below
// Nyquist where 12 kHz does not fit: at every rate it passes a tone of 6 kHz
// (a quarter of the rate, when lower) within half a decibel, and its low-pass
// shuts the Nyquist frequency out. A design that folds 12 kHz back below
// Nyquist (11,025 Hz: a low-pass at 975 Hz) fails the pass band.
TEST (HostRateDesigns, DelayWetPathPassesItsBandAtEveryRate)
{
    for (double rate : hostRates)
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto delay = std::make_unique<MStereoDelay>();
        delay->prepare (rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto lp = cascade (delay->lowPass[ch]);
            const auto hp = cascade (delay->highPass[ch]);
            const double pass = std::min (6000.0, rate / 4.0);
            const double gain = gainAt (lp, pass, rate) * gainAt (hp, pass, rate);
            EXPECT_NEAR (20.0 * std::log10 (gain), 0.0, 0.5) << "at " << pass << " Hz";
            EXPECT_LT (gainAt (lp, rate / 2.0, rate), 1.0e-3);
            EXPECT_LT (delay->lowPass[ch].frequency, rate / 2.0);
            EXPECT_EQ (delay->highPass[ch].frequency, 150.0f);
        }
    }
}

// Where the 150 Hz and 12 kHz designs were stable as they stand, they are kept
// bit for bit.
TEST (HostRateDesigns, DelayDesignsBelowTheBoundAreUnchanged)
{
    struct Case
    {
        double rate;
        bool lowPass;
        Coefficients c;
    };
    const Case cases[] = {
        { 44100.0, true, { 0x1.56d1f4p-2f, 0x1.56d1f4p-1f, 0x1.56d1f4p-2f, 0x1.4d914ep-3f, 0x1.68fe54p-3f } },
        { 192000.0, true, { 0x1.eac6ap-6f, 0x1.eac6ap-5f, 0x1.eac6ap-6f, -0x1.74494ep+0f, 0x1.25eb72p-1f } },
        { 384000.0, true, { 0x1.14a672p-7f, 0x1.14a672p-6f, 0x1.14a672p-7f, -0x1.b94966p+0f, 0x1.83dd32p-1f } },
        { 8000.0, false, { 0x1.d712eap-1f, -0x1.d712eap+0f, 0x1.d712eap-1f, -0x1.d56f8p+0f, 0x1.b16ca4p-1f } },
        { 22050.0, false, { 0x1.f0c1c6p-1f, -0x1.f0c1c6p+0f, 0x1.f0c1c6p-1f, -0x1.f087acp+0f, 0x1.e1f7cp-1f } },
        { 44100.0, false, { 0x1.f85226p-1f, -0x1.f85226p+0f, 0x1.f85226p-1f, -0x1.f84368p+0f, 0x1.f0c1cap-1f } },
        { 384000.0, false, { 0x1.ff1cb8p-1f, -0x1.ff1cb8p+0f, 0x1.ff1cb8p-1f, -0x1.ff1c86p+0f, 0x1.fe39d6p-1f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.lowPass ? "low-pass" : "high-pass") + " at " + std::to_string ((int) c.rate) + " Hz");
        auto delay = std::make_unique<MStereoDelay>();
        delay->prepare (c.rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto got = cascade (c.lowPass ? delay->lowPass[ch] : delay->highPass[ch]);
            EXPECT_EQ (got.b0, c.c.b0);
            EXPECT_EQ (got.b1, c.c.b1);
            EXPECT_EQ (got.b2, c.c.b2);
            EXPECT_EQ (got.a1, c.c.a1);
            EXPECT_EQ (got.a2, c.c.a2);
        }
    }
}

// The whole delay at every rate, echoing two seconds of harsh input with feedback:
// finite and bounded, and the block form gives what the per-sample form gives.
TEST (HostRateDesigns, DelayRenderStaysBoundedAndBlockEqualsSamplesAtEveryRate)
{
    for (double rate : hostRates)
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        auto perSample = std::make_unique<MStereoDelay>();
        auto block = std::make_unique<MStereoDelay>();
        for (auto* d : { perSample.get(), block.get() })
        {
            d->prepare (rate);
            d->setTimeLeft (0.01f, (float) rate);
            d->setTimeRight (0.013f, (float) rate);
            d->setFeedback (0.5f);
            d->setMix (1.0f);
        }

        const int n = (int) (2.0 * rate);
        const auto left = harshInput (n, 1), right = harshInput (n, 2);
        auto bl = left, br = right;
        for (int start = 0; start < n; start += 512)
            block->processBlock (bl.data() + start, br.data() + start, std::min (512, n - start));

        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            perSample->process (left[(size_t) i], right[(size_t) i]);
            ASSERT_EQ (perSample->outLeft, bl[(size_t) i]) << i;
            ASSERT_EQ (perSample->outRight, br[(size_t) i]) << i;
            ASSERT_TRUE (std::isfinite (bl[(size_t) i]) && std::isfinite (br[(size_t) i])) << i;
            peak = std::max ({ peak, std::fabs (bl[(size_t) i]), std::fabs (br[(size_t) i]) });
        }
        EXPECT_LT (peak, 4.0f);
    }
}
