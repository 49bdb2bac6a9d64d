#include "dsp/MDistortion.h"

#include "dsp/DesignFrequency.h"
#include "dsp/EngineTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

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
    float values[engine::clipperTableSize];
    ClipperTable()
    {
        for (int i = 0; i < engine::clipperTableSize; ++i)
        {
            const double x = double (i - engine::clipperTableCentre) / double (engine::clipperStepsPerUnit);
            values[i] = i == engine::clipperTableCentre ? 0.0f : static_cast<float> (solveDiode (x));
        }
        // Exactly odd-symmetric.
        for (int i = 0; i < engine::clipperTableCentre; ++i)
            values[i] = -values[engine::clipperTableSize - 1 - i];
    }
};
} // namespace

const float* clipperTable() noexcept
{
    static const ClipperTable table;
    return table.values;
}

namespace
{
// Per table position i, the four coefficients c0 ... c3 of the clipper's
// four-point kernel over entries i - 1 ... i + 2, made with the float
// operations of interpolateOptimal2x in its order: the vector clipper then
// only evaluates the polynomial, with the same result.
struct ClipperKernel
{
    alignas (16) float coefficients[4 * engine::clipperTableSize];
    ClipperKernel()
    {
        const float* t = clipperTable();
        for (int i = 0; i < engine::clipperTableSize; ++i)
        {
            float* c = coefficients + 4 * i;
            if (i < 1 || i > engine::clipperTableSize - 3)
            {
                c[0] = c[1] = c[2] = c[3] = 0.0f;
                continue;
            }
            const float y0 = t[i - 1], y1 = t[i], y2 = t[i + 1], y3 = t[i + 2];
            const float even1 = y1 + y2, odd1 = y2 - y1;
            const float even2 = y0 + y3, odd2 = y3 - y0;
            c[0] = 0.45868972f * even1 + 0.041314021f * even2;
            c[1] = 0.48068026f * odd1 + 0.17577925f * odd2;
            c[2] = 0.24614027f * even2 - 0.246185f * even1;
            c[3] = 0.10174986f * odd2 - 0.36030924f * odd1;
        }
    }
};

const float* clipperKernel() noexcept
{
    static const ClipperKernel kernel;
    return kernel.coefficients;
}
} // namespace

float clipSample (float f) noexcept
{
    static const float* const table = clipperTable();
    if (f != f)   // NaN would index nowhere: it reads as 0
        f = 0.0f;
    const float s = std::min (std::max (f, -engine::clipperInputLimit), engine::clipperInputLimit) * engine::clipperStepsPerUnit
                    + float (engine::clipperTableCentre);
    int i = static_cast<int> (std::floor (s));
    i = std::min (std::max (i, 1), engine::clipperTableSize - 3);
    const float t = s - float (i);
    if (t == 0.0f)
        return table[i];
    return interpolateSample (t, table[i - 1], table[i], table[i + 1], table[i + 2], 2);
}

void MOnePoleLowPass::design (double cutoff, double rate) noexcept
{
    const double c = 1.0 / std::tan (kPi * filterdesign::belowNyquist (cutoff, rate) / rate);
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
    kernel = clipperKernel();

    previousInput = 0.0f;
    x1 = x2 = y1 = y2 = 0.0f;
    outputFilter.design (22050.0, 44100.0);

    oversampling = engine::distortionOversampling;
    sampleRate = 44100.0f;

    driveRamp.reset (engine::distortionRampSteps);
    driveRamp.setCurrentAndTargetValue (0.0f);
    driveRamp.setTargetValue (0.99f);
    lastDrive = 0.99f;
    setDrive (0.9f, 44100.0);

    oversampled.reset (new float[static_cast<std::size_t> (oversampling)]());
    outputLevel = 6.2215986f;

    gainRamp.reset (engine::distortionRampSteps);
    gainRamp.setCurrentAndTargetValue (0.0f);
    gainRamp.setTargetValue (1.0f);
    mixRamp.reset (engine::distortionRampSteps);
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.setTargetValue (1.0f);

    outputFilter.design (double (sampleRate) * 0.5, double (oversampling) * double (sampleRate));
    x1 = x2 = y1 = y2 = 0.0f;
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

#if DRN_SSE2
// The stereo block form: the left unit in the even lanes of each vector, the
// right unit in the odd lanes. Every value is computed by exactly the float
// operations of process(), in the same order, so the result is the same bit
// for bit.
//
// Two layouts are used. The tone filter's recursion runs one sub-step at a
// time with the left unit in lane 0 and the right one in lane 1 (lanes 2 and 3
// run along on harmless values). Everything that does not feed back within a
// sample runs four lanes wide on pairs of sub-steps: lanes (left k, right k,
// left k + 1, right k + 1), pair p holding sub-steps 2p and 2p + 1. That covers
// the interpolated input, the input gain, the filter's feed-forward sum, the
// clipper and the feed-forward half of the output low-pass; only the
// low-pass's own feedback runs per sub-step.
//
// Each sample passes four named passes: its input and gains (beginSample),
// the tone filter over its sub-steps (toneFilterPair), the clipper and output
// low-pass (shapePair) and the mix (finishSample). The driver overlaps the
// tone filter of sample n with the shaping of sample n - 1, whose filter
// outputs are then ready, so that the two dependency chains run side by side.
struct MDistortionStereoPass
{
    static_assert (engine::distortionOversampling % 4 == 0, "the wide clipper takes two pairs of sub-steps");
    static constexpr int steps = engine::distortionOversampling;
    static constexpr int pairs = steps / 2;
    static_assert (steps % 2 == 0, "sub-steps are handled in pairs");

    static __m128 pair (float a, float b) noexcept { return _mm_setr_ps (a, b, 0.0f, 0.0f); }
    static __m128 quad (float a, float b) noexcept { return _mm_setr_ps (a, b, a, b); }

    MDistortionStereoPass (MDistortion& leftUnit, MDistortion& rightUnit) noexcept
        : l (leftUnit), r (rightUnit),
          b0 (quad (l.b0, r.b0)), b1 (quad (l.b1, r.b1)), b2 (quad (l.b2, r.b2)),
          a1 (quad (l.a1, r.a1)), a2 (quad (l.a2, r.a2)), a0 (quad (l.a0, r.a0)),
          ob0 (quad (l.outputFilter.b0, r.outputFilter.b0)),
          ob1 (quad (l.outputFilter.b1, r.outputFilter.b1)),
          oa1 (quad (l.outputFilter.a1, r.outputFilter.a1)),
          level (pair (l.outputLevel, r.outputLevel)),
          table (l.table), kernel (l.kernel)
    {
        for (int p = 0; p < pairs; ++p)
            stepIndex[p] = _mm_setr_ps (float (2 * p + 1), float (2 * p + 1), float (2 * p + 2), float (2 * p + 2));
        y1 = pair (l.y1, r.y1);
        y2 = pair (l.y2, r.y2);
        lastE = _mm_setr_ps (l.x2, r.x2, l.x1, r.x1);
        lastC = _mm_setr_ps (0.0f, 0.0f, l.outputFilter.x1, r.outputFilter.x1);
        oy1 = pair (l.outputFilter.y1, r.outputFilter.y1);
        previous = quad (l.previousInput, r.previousInput);
    }

    // Back to the units' state: x1, x2 are the last two filter inputs, the
    // low-pass's x1 the last clipper output. The scratch of the last sub-steps
    // is never read; only the state matters.
    void storeState() noexcept
    {
        alignas (16) float v[4];
        const auto store = [&v] (__m128 value, float& a, float& b) {
            _mm_store_ps (v, value);
            a = v[0];
            b = v[1];
        };
        store (_mm_movehl_ps (lastE, lastE), l.x1, r.x1);
        store (lastE, l.x2, r.x2);
        store (y1, l.y1, r.y1);
        store (y2, l.y2, r.y2);
        store (_mm_movehl_ps (lastC, lastC), l.outputFilter.x1, r.outputFilter.x1);
        store (oy1, l.outputFilter.y1, r.outputFilter.y1);
        store (previous, l.previousInput, r.previousInput);
    }

    // 1. The sample's input pair and the input gain of each sub-step. The
    // gain ramps step once per sub-step, left before right, as in process().
    __m128 beginSample (float left, float right) noexcept
    {
        if (l.gainRamp.isSmoothing() || r.gainRamp.isSmoothing())
        {
            for (int p = 0; p < pairs; ++p)
            {
                const float gl0 = l.gainRamp.getNextValue(), gr0 = r.gainRamp.getNextValue();
                const float gl1 = l.gainRamp.getNextValue(), gr1 = r.gainRamp.getNextValue();
                gain[p] = _mm_mul_ps (_mm_setr_ps (gl0, gr0, gl1, gr1), inputGain);
            }
        }
        else
        {
            const __m128 g = _mm_mul_ps (quad (l.gainRamp.getTargetValue(), r.gainRamp.getTargetValue()), inputGain);
            for (int p = 0; p < pairs; ++p)
                gain[p] = g;
        }
        return quad (left, right);
    }

    // The per-sub-step input step from the previous input to x.
    __m128 inputStep (__m128 x) noexcept
    {
        return _mm_div_ps (_mm_sub_ps (x, previous), stepsF);
    }

    // 2. Tone filter of one pair of sub-steps: interpolated input and gain,
    // the feed-forward sum four wide, the recursion per sub-step.
    __m128 toneFilterPair (int p, __m128 d) noexcept
    {
        const __m128 u = _mm_add_ps (_mm_mul_ps (stepIndex[p], d), previous);
        const __m128 e = _mm_mul_ps (gain[p], u);
        // x1 of sub-steps 2p, 2p + 1 are the inputs of 2p - 1, 2p; x2 those of 2p - 2, 2p - 1.
        const __m128 x1 = _mm_shuffle_ps (lastE, e, _MM_SHUFFLE (1, 0, 3, 2));
        const __m128 x2 = lastE;
        lastE = e;
        __m128 ff = _mm_add_ps (_mm_mul_ps (b1, x1), _mm_mul_ps (b0, e));
        ff = _mm_add_ps (ff, _mm_mul_ps (b2, x2));

        __m128 f0 = _mm_sub_ps (ff, _mm_mul_ps (a1, y1));
        f0 = _mm_sub_ps (f0, _mm_mul_ps (a2, y2));
        f0 = _mm_div_ps (f0, a0);
        __m128 f1 = _mm_sub_ps (_mm_movehl_ps (ff, ff), _mm_mul_ps (a1, f0));
        f1 = _mm_sub_ps (f1, _mm_mul_ps (a2, y1));
        f1 = _mm_div_ps (f1, a0);
        y2 = f0;
        y1 = f1;
        return _mm_movelh_ps (f0, f1);
    }

    // 3. Clipper and output low-pass of one pair of sub-steps' filter outputs.
    void shapePair (__m128 f) noexcept
    {
        // NaN reads as 0, clamp, table position (positive, so truncation is
        // the floor), four-point read.
        __m128 c = _mm_and_ps (f, _mm_cmpeq_ps (f, f));
        c = _mm_min_ps (_mm_max_ps (c, negLimit), limit);
        const __m128 s = _mm_add_ps (_mm_mul_ps (c, perUnit), centre);
        const __m128i i = _mm_cvttps_epi32 (s);
        const __m128 frac = _mm_sub_ps (s, _mm_cvtepi32_ps (i));
        alignas (16) std::int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), i);
        // The kernel's coefficients of each lane's position, one lane per row,
        // turned into one coefficient per vector.
        __m128 c0 = _mm_load_ps (kernel + 4 * index[0]), c1 = _mm_load_ps (kernel + 4 * index[1]);
        __m128 c2 = _mm_load_ps (kernel + 4 * index[2]), c3 = _mm_load_ps (kernel + 4 * index[3]);
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        const __m128 z = _mm_sub_ps (frac, half);
        __m128 clipped = _mm_add_ps (_mm_mul_ps (c3, z), c2);
        clipped = _mm_add_ps (_mm_mul_ps (clipped, z), c1);
        clipped = _mm_add_ps (_mm_mul_ps (clipped, z), c0);
        // A position exactly on an entry reads the entry (rare).
        const __m128 exact = _mm_cmpeq_ps (frac, zero);
        if (_mm_movemask_ps (exact) != 0)
        {
            const __m128 entry = _mm_setr_ps (table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
            clipped = _mm_or_ps (_mm_and_ps (exact, entry), _mm_andnot_ps (exact, clipped));
        }

        lowPassPair (clipped);
    }

    // The output low-pass of one pair of clipper outputs: (b0 x + b1 x1) four
    // wide, then - a1 y1 per sub-step.
    void lowPassPair (__m128 clipped) noexcept
    {
        const __m128 x1 = _mm_shuffle_ps (lastC, clipped, _MM_SHUFFLE (1, 0, 3, 2));
        lastC = clipped;
        const __m128 g = _mm_add_ps (_mm_mul_ps (ob0, clipped), _mm_mul_ps (ob1, x1));
        const __m128 o0 = _mm_sub_ps (g, _mm_mul_ps (oa1, oy1));
        oy1 = _mm_sub_ps (_mm_movehl_ps (g, g), _mm_mul_ps (oa1, o0));
    }

#if DRN_WIDE_VECTORS
    // 3, for two pairs at once where the processor has AVX: the clipper eight
    // lanes wide (lanes 0-3 the first pair, 4-7 the second), with the same
    // operations per lane as shapePair, then the low-pass of each pair in turn.
    __attribute__ ((target ("avx"))) void shapeQuad (__m128 first, __m128 second) noexcept
    {
        const __m256 f = _mm256_insertf128_ps (_mm256_castps128_ps256 (first), second, 1);
        __m256 c = _mm256_and_ps (f, _mm256_cmp_ps (f, f, _CMP_EQ_OQ));
        c = _mm256_min_ps (_mm256_max_ps (c, _mm256_set1_ps (-engine::clipperInputLimit)), _mm256_set1_ps (engine::clipperInputLimit));
        const __m256 s = _mm256_add_ps (_mm256_mul_ps (c, _mm256_set1_ps (engine::clipperStepsPerUnit)),
                                        _mm256_set1_ps (float (engine::clipperTableCentre)));
        const __m256i i = _mm256_cvttps_epi32 (s);
        const __m256 frac = _mm256_sub_ps (s, _mm256_cvtepi32_ps (i));
        std::int32_t index[8];
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (index), i);
        // Row j holds lane j's coefficients and row j + 4 lane j + 4's; the
        // transpose within each half gives one coefficient per vector.
        __m256 c0 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (kernel + 4 * index[0])), _mm_load_ps (kernel + 4 * index[4]), 1);
        __m256 c1 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (kernel + 4 * index[1])), _mm_load_ps (kernel + 4 * index[5]), 1);
        __m256 c2 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (kernel + 4 * index[2])), _mm_load_ps (kernel + 4 * index[6]), 1);
        __m256 c3 = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (kernel + 4 * index[3])), _mm_load_ps (kernel + 4 * index[7]), 1);
        {
            const __m256 t0 = _mm256_unpacklo_ps (c0, c1), t1 = _mm256_unpacklo_ps (c2, c3);
            const __m256 t2 = _mm256_unpackhi_ps (c0, c1), t3 = _mm256_unpackhi_ps (c2, c3);
            c0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
            c1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
            c2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
            c3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
        }
        const __m256 z = _mm256_sub_ps (frac, _mm256_set1_ps (0.5f));
        __m256 clipped = _mm256_add_ps (_mm256_mul_ps (c3, z), c2);
        clipped = _mm256_add_ps (_mm256_mul_ps (clipped, z), c1);
        clipped = _mm256_add_ps (_mm256_mul_ps (clipped, z), c0);
        const __m256 exact = _mm256_cmp_ps (frac, _mm256_setzero_ps(), _CMP_EQ_OQ);
        if (_mm256_movemask_ps (exact) != 0)
        {
            const __m256 entry = _mm256_setr_ps (table[index[0]], table[index[1]], table[index[2]], table[index[3]],
                                                 table[index[4]], table[index[5]], table[index[6]], table[index[7]]);
            clipped = _mm256_or_ps (_mm256_and_ps (exact, entry), _mm256_andnot_ps (exact, clipped));
        }
        lowPassPair (_mm256_castps256_ps128 (clipped));
        lowPassPair (_mm256_extractf128_ps (clipped, 1));
    }
#endif

    // 4. The last sub-step as the wet signal, mixed with the input x.
    void finishSample (__m128 x, float& left, float& right) noexcept
    {
        const __m128 wet = _mm_mul_ps (oy1, level);
        const __m128 m = pair (l.mixRamp.getNextValue(), r.mixRamp.getNextValue());
        const __m128 y = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, m), x), _mm_mul_ps (_mm_mul_ps (m, wet), wetScale));
        alignas (16) float out[4];
        _mm_store_ps (out, y);
        left = out[0];
        right = out[1];
    }

    // The whole block: the filter of sample n runs in the same loop as the
    // clipper and low-pass of sample n - 1.
    void run (float* left, float* right, std::size_t count) noexcept
    {
        if (count == 0)
            return;
        __m128 inputs[2];
        __m128 filtered[2][pairs];
        firstSample (left, right, inputs, filtered);
        for (std::size_t n = 1; n < count; ++n)
        {
            const int cur = int (n & 1), prev = cur ^ 1;
            inputs[cur] = beginSample (left[n], right[n]);
            const __m128 d = inputStep (inputs[cur]);
            for (int p = 0; p < pairs; ++p)
            {
                filtered[cur][p] = toneFilterPair (p, d);
                shapePair (filtered[prev][p]);
            }
            previous = inputs[cur];
            // The mix ramp of sample n - 1 steps before that of sample n, as
            // in the sample-by-sample order.
            finishSample (inputs[prev], left[n - 1], right[n - 1]);
        }
        lastSample (left, right, count, inputs, filtered);
    }

#if DRN_WIDE_VECTORS
    // run with the clipper eight lanes wide, where the processor has AVX.
    __attribute__ ((target ("avx"), always_inline)) void runWide (float* left, float* right, std::size_t count) noexcept
    {
        if (count == 0)
            return;
        __m128 inputs[2];
        __m128 filtered[2][pairs];
        firstSample (left, right, inputs, filtered);
        for (std::size_t n = 1; n < count; ++n)
        {
            const int cur = int (n & 1), prev = cur ^ 1;
            inputs[cur] = beginSample (left[n], right[n]);
            const __m128 d = inputStep (inputs[cur]);
            for (int p = 0; p < pairs; p += 2)
            {
                filtered[cur][p] = toneFilterPair (p, d);
                filtered[cur][p + 1] = toneFilterPair (p + 1, d);
                shapeQuad (filtered[prev][p], filtered[prev][p + 1]);
            }
            previous = inputs[cur];
            finishSample (inputs[prev], left[n - 1], right[n - 1]);
        }
        lastSample (left, right, count, inputs, filtered);
        _mm256_zeroupper();
    }
#endif

    // The first sample's tone filter, before the loop.
    void firstSample (const float* left, const float* right, __m128* inputs, __m128 (*filtered)[pairs]) noexcept
    {
        inputs[0] = beginSample (left[0], right[0]);
        const __m128 d = inputStep (inputs[0]);
        for (int p = 0; p < pairs; ++p)
            filtered[0][p] = toneFilterPair (p, d);
        previous = inputs[0];
    }

    // The last sample's shaping and mix, after the loop.
    void lastSample (float* left, float* right, std::size_t count, const __m128* inputs, __m128 (*filtered)[pairs]) noexcept
    {
        const int last = int ((count - 1) & 1);
        for (int p = 0; p < pairs; ++p)
            shapePair (filtered[last][p]);
        finishSample (inputs[last], left[count - 1], right[count - 1]);
    }

    MDistortion& l;
    MDistortion& r;

    // Coefficients, each in the lanes of its unit.
    const __m128 b0, b1, b2, a1, a2, a0;
    const __m128 ob0, ob1, oa1;
    const __m128 level;
    const float* const table;
    const float* const kernel;
    __m128 stepIndex[pairs];

    const __m128 stepsF = _mm_set1_ps (float (steps));
    const __m128 inputGain = _mm_set1_ps (1.5f);
    const __m128 limit = _mm_set1_ps (engine::clipperInputLimit), negLimit = _mm_set1_ps (-engine::clipperInputLimit);
    const __m128 perUnit = _mm_set1_ps (engine::clipperStepsPerUnit), centre = _mm_set1_ps (float (engine::clipperTableCentre));
    const __m128 half = _mm_set1_ps (0.5f), zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const __m128 wetScale = _mm_set1_ps (0.38f);

    // Tone filter feedback (lanes 0, 1); the filter inputs of the last pair
    // of sub-steps, (x2, x2, x1, x1); the clipper outputs of the last pair,
    // lanes 2, 3 holding the low-pass's x1; the low-pass's output; the
    // previous input sample.
    __m128 y1, y2, lastE, lastC, oy1, previous;
    // The input gain of each pair of sub-steps of the current sample.
    __m128 gain[pairs];
};


#if DRN_WIDE_VECTORS
namespace
{
// The pass is a local of the function that runs its loop, so that the
// samples written through left and right cannot alias its state: the tone
// filter's last outputs then stay in registers from one sample to the next
// instead of making a round trip through memory on the recursion.
__attribute__ ((target ("avx")))
void processStereoWide (MDistortion& l, MDistortion& r, float* left, float* right, std::size_t count) noexcept
{
    MDistortionStereoPass pass (l, r);
    pass.runWide (left, right, count);
    pass.storeState();
}
} // namespace
#endif
#endif

void MDistortion::processStereo (MDistortion& l, MDistortion& r, float* left, float* right, std::size_t count) noexcept
{
#if DRN_SSE2
    if (l.oversampling == engine::distortionOversampling && r.oversampling == engine::distortionOversampling)
    {
#if DRN_WIDE_VECTORS
        if (widevectors::enabled())
        {
            processStereoWide (l, r, left, right, count);
            return;
        }
#endif
        MDistortionStereoPass pass (l, r);
        pass.run (left, right, count);
        pass.storeState();
        return;
    }
#endif
    l.process (left, count);
    r.process (right, count);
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
    previousInput = 0.0f;
}
