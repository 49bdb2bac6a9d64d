#include "dsp/MStereoDelay.h"

#include <algorithm>
#include <cmath>

#include "dsp/Simd.h"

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
    : lineLeft (new float[engine::delayLineSamples]()),
      lineRight (new float[engine::delayLineSamples]())
{
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.reset (engine::effectRampSteps);
    mixRamp.setTargetValue (1.0f);
}

void MStereoDelay::processBlock (float* left, float* right, int numSamples) noexcept
{
#if DRN_SSE2
    // Per chunk: the lines sample by sample (a short line may read back what
    // this chunk wrote), then the four output filters with the left channel
    // in lane 0 and the right one in lane 1, then the mix. Every lane does
    // the float operations of process in the same order, so the result is
    // identical.
    constexpr int chunk = 64;
    alignas (16) float repeats[2 * chunk + 4];
    float mix[chunk];

    const auto pair = [] (float a, float b) { return _mm_setr_ps (a, b, 0.0f, 0.0f); };
    const __m128 lb0 = pair (lowPass[0].b0, lowPass[1].b0), lb1 = pair (lowPass[0].b1, lowPass[1].b1);
    const __m128 lb2 = pair (lowPass[0].b2, lowPass[1].b2), la1 = pair (lowPass[0].a1, lowPass[1].a1);
    const __m128 la2 = pair (lowPass[0].a2, lowPass[1].a2);
    const __m128 hb0 = pair (highPass[0].b0, highPass[1].b0), hb1 = pair (highPass[0].b1, highPass[1].b1);
    const __m128 hb2 = pair (highPass[0].b2, highPass[1].b2), ha1 = pair (highPass[0].a1, highPass[1].a1);
    const __m128 ha2 = pair (highPass[0].a2, highPass[1].a2);
    __m128 lx1 = pair (lowPass[0].x1, lowPass[1].x1), lx2 = pair (lowPass[0].x2, lowPass[1].x2);
    __m128 ly1 = pair (lowPass[0].y1, lowPass[1].y1), ly2 = pair (lowPass[0].y2, lowPass[1].y2);
    __m128 hx1 = pair (highPass[0].x1, highPass[1].x1), hx2 = pair (highPass[0].x2, highPass[1].x2);
    __m128 hy1 = pair (highPass[0].y1, highPass[1].y1), hy2 = pair (highPass[0].y2, highPass[1].y2);
    const __m128 one = _mm_set1_ps (1.0f);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;

        float* const line0 = lineLeft.get();
        float* const line1 = lineRight.get();
        for (int i = 0; i < n; ++i)
        {
            const float rL = line0[writeLeft];
            const float rR = line1[writeRight];
            line0[writeLeft] = rL * feedback + l[i];
            ++writeLeft;
            line1[writeRight] = rR * feedback + r[i];
            ++writeRight;
            if (writeLeft >= lengthLeft)
                writeLeft = 0;
            if (writeRight >= lengthRight)
                writeRight = 0;
            repeats[2 * i] = rL;
            repeats[2 * i + 1] = rR;
            mix[i] = mixRamp.getNextValue();
        }

        for (int i = 0; i < n; ++i)
        {
            const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (repeats + 2 * i)));
            __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (lb1, lx1), _mm_mul_ps (lb0, x)), _mm_mul_ps (lb2, lx2));
            y = _mm_sub_ps (_mm_sub_ps (y, _mm_mul_ps (la1, ly1)), _mm_mul_ps (la2, ly2));
            lx2 = lx1;
            lx1 = x;
            ly2 = ly1;
            ly1 = y;
            __m128 wet = _mm_add_ps (_mm_add_ps (_mm_mul_ps (hb1, hx1), _mm_mul_ps (hb0, y)), _mm_mul_ps (hb2, hx2));
            wet = _mm_sub_ps (_mm_sub_ps (wet, _mm_mul_ps (ha1, hy1)), _mm_mul_ps (ha2, hy2));
            hx2 = hx1;
            hx1 = y;
            hy2 = hy1;
            hy1 = wet;

            const __m128 m = _mm_set1_ps (mix[i]);
            const __m128 dry = pair (l[i], r[i]);
            const __m128 out = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, m), dry), _mm_mul_ps (wet, m));
            alignas (16) float o[4];
            _mm_store_ps (o, out);
            l[i] = o[0];
            r[i] = o[1];
        }
        outLeft = l[n - 1];
        outRight = r[n - 1];
    }

    alignas (16) float v[4];
    const auto store = [&v] (__m128 value, float& a, float& b) {
        _mm_store_ps (v, value);
        a = v[0];
        b = v[1];
    };
    store (lx1, lowPass[0].x1, lowPass[1].x1);
    store (lx2, lowPass[0].x2, lowPass[1].x2);
    store (ly1, lowPass[0].y1, lowPass[1].y1);
    store (ly2, lowPass[0].y2, lowPass[1].y2);
    store (hx1, highPass[0].x1, highPass[1].x1);
    store (hx2, highPass[0].x2, highPass[1].x2);
    store (hy1, highPass[0].y1, highPass[1].y1);
    store (hy2, highPass[0].y2, highPass[1].y2);
#else
    for (int i = 0; i < numSamples; ++i)
    {
        process (left[i], right[i]);
        left[i] = outLeft;
        right[i] = outRight;
    }
#endif
}

bool MStereoDelay::lengthFor (float seconds, float sampleRate, std::int32_t& length) noexcept
{
    if (! std::isfinite (seconds) || seconds > engine::maxDelayTime)
        return false;

    const float samples = seconds * sampleRate;
    if (std::isnan (samples))
        return false;

    // A length of 0 or below delays by one sample, like a length of 0.
    if (samples >= (float) engine::delayLineSamples)
        length = engine::delayLineSamples;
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
    std::fill (lineLeft.get(), lineLeft.get() + engine::delayLineSamples, 0.0f);
    std::fill (lineRight.get(), lineRight.get() + engine::delayLineSamples, 0.0f);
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
