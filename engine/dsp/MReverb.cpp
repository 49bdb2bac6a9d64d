#include "dsp/MReverb.h"

#include <algorithm>
#include <cmath>

const std::int16_t MReverb::combTunings[kReverbNumCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
const std::int16_t MReverb::allPassTunings[kReverbNumAllPasses] = { 556, 441, 341, 225 };

namespace
{
static_assert (kReverbNumCombs % 4 == 0, "combs run in groups of four");

// Filter size for a tuning at 44.1 kHz scaled to an integer rate; at least
// one sample so that very low rates still give working filters.
int scaledSize (std::int64_t rate, int tuning)
{
    const std::int64_t size = rate * tuning / 44100;
    return (int) std::max<std::int64_t> (size, 1);
}

// Runs four comb filters over n samples and adds their outputs, in filter
// order, to out. The filter state lives in locals during the loop so that
// stores into the buffers cannot force it back to memory.
void runCombs (MReverb::CombFilter* c, const float* in, float* out, const float* damp, const float* fb, int n) noexcept
{
    float* b0 = c[0].buffer.get();
    float* b1 = c[1].buffer.get();
    float* b2 = c[2].buffer.get();
    float* b3 = c[3].buffer.get();
    std::int32_t i0 = c[0].index, i1 = c[1].index, i2 = c[2].index, i3 = c[3].index;
    const std::int32_t s0 = c[0].size, s1 = c[1].size, s2 = c[2].size, s3 = c[3].size;
    float z0 = c[0].last, z1 = c[1].last, z2 = c[2].last, z3 = c[3].last;

    for (int i = 0; i < n; ++i)
    {
        const float x = in[i], d = damp[i], f = fb[i], keep = 1.0f - d;
        const float o0 = b0[i0], o1 = b1[i1], o2 = b2[i2], o3 = b3[i3];
        z0 = MReverb::guard (o0 * keep + z0 * d);
        z1 = MReverb::guard (o1 * keep + z1 * d);
        z2 = MReverb::guard (o2 * keep + z2 * d);
        z3 = MReverb::guard (o3 * keep + z3 * d);
        b0[i0] = MReverb::guard (z0 * f + x);
        b1[i1] = MReverb::guard (z1 * f + x);
        b2[i2] = MReverb::guard (z2 * f + x);
        b3[i3] = MReverb::guard (z3 * f + x);
        if (++i0 >= s0) i0 = 0;
        if (++i1 >= s1) i1 = 0;
        if (++i2 >= s2) i2 = 0;
        if (++i3 >= s3) i3 = 0;
        out[i] = (((out[i] + o0) + o1) + o2) + o3;
    }

    c[0].index = i0; c[1].index = i1; c[2].index = i2; c[3].index = i3;
    c[0].last = z0; c[1].last = z1; c[2].last = z2; c[3].last = z3;
}
} // namespace

void MReverb::CombFilter::setSize (int newSize)
{
    if (newSize != size)
    {
        index = 0;
        buffer.reset (new float[(size_t) newSize]);
        size = newSize;
    }
    clear();
}

void MReverb::CombFilter::clear() noexcept
{
    last = 0.0f;
    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + size, 0.0f);
}

void MReverb::AllPassFilter::setSize (int newSize)
{
    if (newSize != size)
    {
        index = 0;
        buffer.reset (new float[(size_t) newSize]);
        size = newSize;
    }
    clear();
}

void MReverb::AllPassFilter::clear() noexcept
{
    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + size, 0.0f);
}

MReverb::MReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void MReverb::setParameters (const Parameters& p) noexcept
{
    // Values that are not finite are ignored: the previous parameters stay.
    if (! (std::isfinite (p.roomSize) && std::isfinite (p.damping) && std::isfinite (p.wetLevel)
           && std::isfinite (p.dryLevel) && std::isfinite (p.width) && std::isfinite (p.freezeMode)))
        return;

    const float wetScale = 3.0f;
    const float dryScale = 2.0f;
    const float wet = p.wetLevel * wetScale;
    dryGainRamp.setTargetValue (p.dryLevel * dryScale);
    wetGain1Ramp.setTargetValue ((wet * 0.5f) * (1.0f + p.width));
    wetGain2Ramp.setTargetValue ((wet * 0.5f) * (1.0f - p.width));

    const bool frozen = p.freezeMode >= 0.5f;
    gain = frozen ? 0.0f : 0.015f;
    parameters = p;

    if (frozen)
    {
        dampingRamp.setTargetValue (0.0f);
        feedbackRamp.setTargetValue (1.0f);
    }
    else
    {
        dampingRamp.setTargetValue (p.damping * 0.4f);
        // The room size is limited to 0..1 here so that the comb feedback
        // stays below 1 and the reverberation always decays.
        const float room = std::min (std::max (p.roomSize, 0.0f), 1.0f);
        feedbackRamp.setTargetValue (room * 0.28f + 0.7f);
    }
}

void MReverb::setSampleRate (double sampleRate)
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return;

    const std::int64_t r = (std::int64_t) sampleRate;

    for (int i = 0; i < kReverbNumCombs; ++i)
    {
        comb[0][i].setSize (scaledSize (r, combTunings[i]));
        comb[1][i].setSize (scaledSize (r, combTunings[i] + kReverbStereoSpread));
    }

    for (int i = 0; i < kReverbNumAllPasses; ++i)
    {
        allPass[0][i].setSize (scaledSize (r, allPassTunings[i]));
        allPass[1][i].setSize (scaledSize (r, allPassTunings[i] + kReverbStereoSpread));
    }

    const double rampSeconds = 0.01;
    dampingRamp.reset (sampleRate, rampSeconds);
    feedbackRamp.reset (sampleRate, rampSeconds);
    dryGainRamp.reset (sampleRate, rampSeconds);
    wetGain1Ramp.reset (sampleRate, rampSeconds);
    wetGain2Ramp.reset (sampleRate, rampSeconds);
}

void MReverb::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& c : comb[ch])
            c.clear();
        for (auto& a : allPass[ch])
            a.clear();
    }
}

void MReverb::processStereo (float* left, float* right, std::int32_t numSamples) noexcept
{
    // Each filter runs over a whole chunk before the next one starts; every
    // filter sees the same inputs, damping and feedback per sample as in a
    // sample-by-sample loop, and the comb outputs are summed in the same
    // order, so the result is identical.
    constexpr int chunk = kEffectChunkSamples;
    float damp[chunk], fb[chunk], inL[chunk], inR[chunk], outL[chunk], outR[chunk];

    for (std::int32_t start = 0; start < numSamples; start += chunk)
    {
        const int n = (int) std::min<std::int32_t> (chunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;

        for (int i = 0; i < n; ++i)
        {
            damp[i] = dampingRamp.getNextValue();
            fb[i] = feedbackRamp.getNextValue();
            inL[i] = gain * l[i];
            inR[i] = gain * r[i];
            outL[i] = 0.0f;
            outR[i] = 0.0f;
        }

        // Four combs of each channel share one pass over the chunk, so that
        // eight independent feedback chains overlap in the processor.
        for (int j = 0; j < kReverbNumCombs; j += 4)
        {
            runCombs (&comb[0][j], inL, outL, damp, fb, n);
            runCombs (&comb[1][j], inR, outR, damp, fb, n);
        }

        for (int j = 0; j < kReverbNumAllPasses; ++j)
        {
            AllPassFilter& al = allPass[0][j];
            AllPassFilter& ar = allPass[1][j];
            for (int i = 0; i < n; ++i)
            {
                outL[i] = al.process (outL[i]);
                outR[i] = ar.process (outR[i]);
            }
        }

        for (int i = 0; i < n; ++i)
        {
            const float dry = dryGainRamp.getNextValue();
            const float wet1 = wetGain1Ramp.getNextValue();
            const float wet2 = wetGain2Ramp.getNextValue();
            l[i] = outL[i] * wet1 + outR[i] * wet2 + l[i] * dry;
            r[i] = outR[i] * wet1 + outL[i] * wet2 + r[i] * dry;
        }
    }
}

void MReverb::processMono (float* samples, std::int32_t numSamples) noexcept
{
    for (std::int32_t i = 0; i < numSamples; ++i)
    {
        const float input = samples[i] * gain;
        const float damp = dampingRamp.getNextValue();
        const float feedbackLevel = feedbackRamp.getNextValue();

        float output = 0.0f;
        for (int j = 0; j < kReverbNumCombs; ++j)
            output += comb[0][j].process (input, damp, feedbackLevel);

        for (int j = 0; j < kReverbNumAllPasses; ++j)
            output = allPass[0][j].process (output);

        const float dry = dryGainRamp.getNextValue();
        const float wet1 = wetGain1Ramp.getNextValue();
        samples[i] = output * wet1 + samples[i] * dry;
    }
}
