/*
 * Designs one channel's filter from its type, frequency, sample rate, Q and gain. It forms the raw
 * coefficients in double precision, divides them by a0 and stores the five quotients as floats,
 * leaving the filter's state untouched. The pass, notch and all-pass types share one denominator
 * built from alpha and ignore the gain. The peaking and shelf types derive their amplitude from
 * the gain in decibels and round each raw term to float first.
 */
#include "dsp/MBiquad.h"

#include <cmath>

void computeBiquadCoefficients (MBiquad& filter, std::int32_t type, double frequency, double sampleRate, double q, double gainDb)
{
    // A type outside this range returns before any coefficient is written.
    if (type < LowPass || type > HighShelf)
        return;

    // Example: 1000 Hz at 48000 Hz gives w0 ≈ 0.1309 rad and cw ≈ 0.9914; with q = 0.7071, alpha ≈
    // 0.0923.
    const double w0 = frequency * 6.283185307179586 / sampleRate;
    const double cw = std::cos (w0);
    const double sw = std::sin (w0);
    const double alpha = sw / (2.0 * q);

    double b0, b1, b2, a0, a1, a2;

    // Relies on the enum order: LowPass through AllPass are the six values up to AllPass, and the
    // default case below is AllPass.
    if (type <= AllPass)
    {
        a0 = 1.0 + alpha;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha;

        switch (type)
        {
            case LowPass:       b0 = (1.0 - cw) / 2.0; b1 = 1.0 - cw;     b2 = (1.0 - cw) / 2.0; break;
            case HighPass:      b0 = (1.0 + cw) / 2.0; b1 = -(1.0 + cw);  b2 = (1.0 + cw) / 2.0; break;
            case BandPassSkirt: b0 = sw / 2.0;         b1 = 0.0;          b2 = -sw / 2.0;        break;
            case BandPassPeak:  b0 = alpha;            b1 = 0.0;          b2 = -alpha;           break;
            case Notch:         b0 = 1.0;              b1 = -2.0 * cw;    b2 = 1.0;              break;
            default:            b0 = 1.0 - alpha;      b1 = -2.0 * cw;    b2 = 1.0 + alpha;      break;
        }
    }
    else
    {
        // The shelf and peak terms are each rounded to single precision first.
        const double A = std::pow (10.0, gainDb / 40.0);
        // beta equals 2·sqrt(A)·alpha. At 0 dB, A is 1, and every peaking or shelf design then
        // gives b terms equal to the a terms, so the filter passes the signal unchanged.
        const double beta = (std::sqrt (A) / q) * sw;
        auto f = [] (double v) { return (double) (float) v; };

        switch (type)
        {
            case PeakingEq:
                b0 = f (1.0 + alpha * A); b1 = f (-2.0 * cw); b2 = f (1.0 - alpha * A);
                a0 = f (1.0 + alpha / A); a1 = f (-2.0 * cw); a2 = f (1.0 - alpha / A);
                break;
            case LowShelf:
                b0 = f (A * ((A + 1.0) - (A - 1.0) * cw + beta));
                b1 = f (2.0 * A * ((A - 1.0) - (A + 1.0) * cw));
                b2 = f (A * ((A + 1.0) - (A - 1.0) * cw - beta));
                a0 = f ((A + 1.0) + (A - 1.0) * cw + beta);
                a1 = f (-2.0 * ((A - 1.0) + (A + 1.0) * cw));
                a2 = f ((A + 1.0) + (A - 1.0) * cw - beta);
                break;
            default: // HighShelf
                b0 = f (A * ((A + 1.0) + (A - 1.0) * cw + beta));
                b1 = f (-2.0 * A * ((A - 1.0) + (A + 1.0) * cw));
                b2 = f (A * ((A + 1.0) + (A - 1.0) * cw - beta));
                a0 = f ((A + 1.0) - (A - 1.0) * cw + beta);
                a1 = f (2.0 * ((A - 1.0) - (A + 1.0) * cw));
                a2 = f ((A + 1.0) - (A - 1.0) * cw - beta);
                break;
        }
    }

    // After dividing by a0 the leading denominator term is 1, which process and processBlock
    // assume by never multiplying by it.
    filter.b0 = (float) (b0 / a0);
    filter.b1 = (float) (b1 / a0);
    filter.b2 = (float) (b2 / a0);
    filter.a1 = (float) (a1 / a0);
    filter.a2 = (float) (a2 / a0);
}
