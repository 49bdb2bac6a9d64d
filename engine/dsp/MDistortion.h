// One channel of the overdrive distortion.
//
// The distortion models an op-amp gain stage (its gain set by the drive)
// followed by a diode clipper, run at eight times the sample rate: each input
// sample is linearly interpolated from the previous one over eight sub-steps,
// each sub-step passes the input gain, the tone filter, the clipper table and
// an output low-pass, and the last sub-step is the output. The speaker
// cabinet that follows it in the rack is MCabinet.
#pragma once

#include "EngineConstants.h"
#include "dsp/SmoothedValue.h"

#include <cstddef>
#include <memory>
#include <vector>

// First-order low-pass, bilinear transform with prewarping.
struct MOnePoleLowPass
{
    float a0 = 1.0f;          // 1 + c (kept, not used in the step)
    float oneMinusC = 0.0f;   // 1 - c
    float unity1 = 1.0f;
    float unity2 = 1.0f;
    float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;

    void design (double cutoff, double rate) noexcept;
    float step (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// The clipper's static curve: entry i is the output for the input
// (i - 5000) / 1000, the float nearest to the y solving x = y + 0.02 sinh(y / 0.026).
// Computed once per process; the first MDistortion makes it.
const float* clipperTable() noexcept;

// The clipper for one (oversampled) value: clamped to +-4.5, read from the
// table with the optimal 2x four-point kernel. NaN reads as 0.
float clipSample (float f) noexcept;

class MDistortion
{
public:
    MDistortion();
    ~MDistortion();

    MDistortion (const MDistortion&) = delete;
    MDistortion& operator= (const MDistortion&) = delete;

    // Distorts one sample in place.
    void process (float& sample) noexcept;
    // The same over a block, sample after sample.
    void process (float* samples, std::size_t count) noexcept;
    // A stereo pair over a block: leftUnit distorts left, rightUnit right,
    // both at once. Identical to each unit's process per sample.
    static void processStereo (MDistortion& leftUnit, MDistortion& rightUnit,
                               float* left, float* right, std::size_t count) noexcept;

    // Feeds the drive detector and redesigns the tone filter when it fires.
    // The drive is limited to 0..1: beyond 1 the stage's resistance would turn
    // negative and the filter unstable.
    void setDrive (float drive, double sampleRate) noexcept;
    void setGain (float gain) noexcept { gainRamp.setTargetValue (gain); }
    void setMix (float mix) noexcept { mixRamp.setTargetValue (mix); }

    // Redesigns the output low-pass for the current rate and zeroes the tone
    // filter and the oversampler's last input.
    void reset() noexcept;

    float getSampleRate() const noexcept { return sampleRate; }

private:
    friend struct MDistortionStereoPass;

    void designToneFilter (float drive, double rate) noexcept;

    int oversampling = engine::distortionOversampling;
    float previousInput = 0.0f;
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    MOnePoleLowPass outputFilter;
    std::unique_ptr<float[]> oversampled;
    float outputLevel = 6.2215986f;
    float lastDrive = 0.0f;
    MSmoothedValue driveRamp;
    MSmoothedValue gainRamp;
    MSmoothedValue mixRamp;
    float sampleRate = 44100.0f;
    const float* table = nullptr;
    const float* kernel = nullptr;   // the clipper kernel's coefficients per table entry
};
