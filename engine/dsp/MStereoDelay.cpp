#include "dsp/MStereoDelay.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/DesignFrequency.h"
#include "dsp/Simd.h"

void MDelayFilter::design (std::int32_t newType, double requested, double rate, double newQ, double newGain)
{
    // The 12 kHz low-pass lies at or above Nyquist at rates up to 24 kHz.
    const double f = filterdesign::belowNyquist (requested, rate);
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

namespace
{
// A zeroed delay line; throws, as an array's new does, when the memory cannot be had.
blockmem::Array<float> makeLine()
{
    auto line = blockmem::makeArray<float> ((std::size_t) engine::delayLineSamples, true);
    if (line == nullptr)
        throw std::bad_alloc();
    return line;
}
} // namespace

MStereoDelay::MStereoDelay()
    : lineLeft (makeLine()), lineRight (makeLine())
{
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.reset (engine::effectRampSteps);
    mixRamp.setTargetValue (1.0f);
}

#if DRN_SSE2
namespace
{
// One line over n samples: each read into repeats, then rewritten with the
// repeat times the feedback plus the input, as process does. The samples are
// cut where the position wraps; within a piece every position is read and
// then written once, in time order, so four neighbours can go at once. A
// position at or beyond the length (the length just made shorter) takes one
// sample and then wraps, and a length of 0 wraps after every sample, as in
// process.
void runLine (float* line, std::int32_t length, std::int32_t& write, float feedback, const float* in, float* repeats,
              int n) noexcept
{
    std::int32_t w = write;
    int i = 0;
    while (i < n)
    {
        const int piece = (int) std::max<std::int32_t> (1, std::min<std::int32_t> (n - i, length - w));
        float* const b = line + w;
        const float* const x = in + i;
        float* const out = repeats + i;
        int k = 0;
        const __m128 f = _mm_set1_ps (feedback);
        for (; k + 4 <= piece; k += 4)
        {
            const __m128 rv = _mm_loadu_ps (b + k);
            _mm_storeu_ps (out + k, rv);
            _mm_storeu_ps (b + k, _mm_add_ps (_mm_mul_ps (rv, f), _mm_loadu_ps (x + k)));
        }
        for (; k < piece; ++k)
        {
            const float rv = b[k];
            out[k] = rv;
            b[k] = rv * feedback + x[k];
        }
        i += piece;
        w += piece;
        if (w >= length)
            w = 0;
    }
    write = w;
}
} // namespace
#endif

void MStereoDelay::processBlock (float* left, float* right, int numSamples) noexcept
{
#if DRN_SSE2
    // Per chunk: each line on its own (a short line may read back what this
    // chunk wrote), the mix ramp's values, then the four output filters with
    // the left channel in lane 0 and the right one in lane 1, then the mix
    // four samples at a time. Every lane does the float operations of process
    // in the same order, so the result is identical.
    constexpr int chunk = 64;
    alignas (16) float repeatsLeft[chunk], repeatsRight[chunk];
    alignas (16) float wet[2 * chunk];
    alignas (16) float mix[chunk];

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

        runLine (lineLeft.get(), lengthLeft, writeLeft, feedback, l, repeatsLeft, n);
        runLine (lineRight.get(), lengthRight, writeRight, feedback, r, repeatsRight, n);

        mixRamp.getNextValues (mix, n);

        // The filters' recursions are the chain that sets the pace; nothing
        // else is left in this loop.
        for (int i = 0; i < n; ++i)
        {
            const __m128 x = _mm_unpacklo_ps (_mm_load_ss (repeatsLeft + i), _mm_load_ss (repeatsRight + i));
            __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (lb1, lx1), _mm_mul_ps (lb0, x)), _mm_mul_ps (lb2, lx2));
            y = _mm_sub_ps (_mm_sub_ps (y, _mm_mul_ps (la1, ly1)), _mm_mul_ps (la2, ly2));
            lx2 = lx1;
            lx1 = x;
            ly2 = ly1;
            ly1 = y;
            __m128 w = _mm_add_ps (_mm_add_ps (_mm_mul_ps (hb1, hx1), _mm_mul_ps (hb0, y)), _mm_mul_ps (hb2, hx2));
            w = _mm_sub_ps (_mm_sub_ps (w, _mm_mul_ps (ha1, hy1)), _mm_mul_ps (ha2, hy2));
            hx2 = hx1;
            hx1 = y;
            hy2 = hy1;
            hy1 = w;
            _mm_storel_pi (reinterpret_cast<__m64*> (wet + 2 * i), w);
        }

        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            // wet holds (left, right) pairs: four lefts and four rights.
            const __m128 p0 = _mm_load_ps (wet + 2 * i), p1 = _mm_load_ps (wet + 2 * i + 4);
            const __m128 wetL = _mm_shuffle_ps (p0, p1, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 wetR = _mm_shuffle_ps (p0, p1, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 m = _mm_load_ps (mix + i), dry = _mm_sub_ps (one, m);
            _mm_storeu_ps (l + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (l + i)), _mm_mul_ps (wetL, m)));
            _mm_storeu_ps (r + i, _mm_add_ps (_mm_mul_ps (dry, _mm_loadu_ps (r + i)), _mm_mul_ps (wetR, m)));
        }
        for (; i < n; ++i)
        {
            const float m = mix[i];
            l[i] = (1.0f - m) * l[i] + wet[2 * i] * m;
            r[i] = (1.0f - m) * r[i] + wet[2 * i + 1] * m;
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
