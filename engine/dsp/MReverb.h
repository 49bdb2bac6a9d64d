#pragma once

#include "EngineConstants.h"
#include "dsp/Silence.h"
#include "dsp/SmoothedValue.h"

#include <cmath>

#include <cstdint>
#include <memory>

// Stereo reverb: per channel eight low-pass-feedback comb filters in parallel
// followed by four all-pass filters in series. Each comb bank is fed from its
// own input channel; the two banks meet only at the output through the width.
class MReverb
{
public:
    struct Parameters
    {
        float roomSize = 0.5f;   // 0 small .. 1 large
        float damping = 0.5f;    // high-frequency damping, 0..1
        float wetLevel = 0.33f;  // 0..1
        float dryLevel = 0.4f;   // 0..1
        float width = 1.0f;      // 0..1
        float freezeMode = 0.0f; // >= 0.5 freezes the reverb
    };

    MReverb();
    virtual ~MReverb() = default;

    MReverb (const MReverb&) = delete;
    MReverb& operator= (const MReverb&) = delete;

    void setParameters (const Parameters& newParameters) noexcept;
    const Parameters& getParameters() const noexcept { return parameters; }

    // Sizes and clears every filter for the rate; ramp lengths floor(0.01 * rate).
    void setSampleRate (double sampleRate);
    // Clears every buffer and every comb's state; indices and ramps stay.
    void reset() noexcept;

    void processStereo (float* left, float* right, std::int32_t numSamples) noexcept;
    void processMono (float* samples, std::int32_t numSamples) noexcept;

    // True when silence in gives exactly +0 out and leaves the memory as it is,
    // provided the memory holds only +0: every ramp at rest, every gain finite and
    // not all three output gains negative (their zero products would sum to -0).
    bool keepsSilence() const noexcept
    {
        const MSmoothedValue* ramps[] = { &dampingRamp, &feedbackRamp, &dryGainRamp, &wetGain1Ramp, &wetGain2Ramp };
        for (const auto* r : ramps)
            if (r->isSmoothing() || ! std::isfinite (r->getTargetValue()))
                return false;
        return std::isfinite (gain)
            && ! (std::signbit (dryGainRamp.getTargetValue()) && std::signbit (wetGain1Ramp.getTargetValue())
                  && std::signbit (wetGain2Ramp.getTargetValue()));
    }

    // Every comb and all-pass buffer and every comb's last output hold only +0
    // (a scan of all the buffers).
    bool memorySilent() const noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (const auto& c : comb[ch])
                if (! silence::isZero (c.last) || (c.buffer != nullptr && ! silence::isSilent (c.buffer.get(), c.size)))
                    return false;
            for (const auto& a : allPass[ch])
                if (a.buffer != nullptr && ! silence::isSilent (a.buffer.get(), a.size))
                    return false;
        }
        return true;
    }

    // Steps over count samples of silence while keepsSilence holds and the memory
    // is silent: only the buffer positions move on.
    void skipSilence (std::int32_t count) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto& c : comb[ch])
                if (c.size > 0)
                    c.index = (std::int32_t) (((std::int64_t) c.index + count) % c.size);
            for (auto& a : allPass[ch])
                if (a.size > 0)
                    a.index = (std::int32_t) (((std::int64_t) a.index + count) % a.size);
        }
    }

    // Stores a value on the float grid of its sum with 0.1, which flushes
    // tiny magnitudes to exactly 0 and keeps denormals out of the filters.
    static float guard (float x) noexcept
    {
        const float t = x + 0.1f;
        return t - 0.1f;
    }

    struct CombFilter
    {
        void setSize (int newSize);
        void clear() noexcept;

        float process (float input, float damp, float feedbackLevel) noexcept
        {
            const float output = buffer[index];
            last = guard (output * (1.0f - damp) + last * damp);
            buffer[index] = guard (last * feedbackLevel + input);
            if (++index >= size)
                index = 0;
            return output;
        }

        std::unique_ptr<float[]> buffer;
        std::int32_t size = 0;
        std::int32_t index = 0;
        float last = 0.0f;
    };

    struct AllPassFilter
    {
        void setSize (int newSize);
        void clear() noexcept;

        float process (float input) noexcept
        {
            const float bufferedValue = buffer[index];
            buffer[index] = guard (bufferedValue * 0.5f + input);
            if (++index >= size)
                index = 0;
            return bufferedValue - input;
        }

        std::unique_ptr<float[]> buffer;
        std::int32_t size = 0;
        std::int32_t index = 0;
    };

    static const std::int16_t combTunings[engine::reverbNumCombs];
    static const std::int16_t allPassTunings[engine::reverbNumAllPasses];

protected:
    Parameters parameters;
    float gain = 0.0f;
    CombFilter comb[2][engine::reverbNumCombs];
    AllPassFilter allPass[2][engine::reverbNumAllPasses];
    MSmoothedValue dampingRamp, feedbackRamp, dryGainRamp, wetGain1Ramp, wetGain2Ramp;
};
