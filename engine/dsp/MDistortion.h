// One channel of the overdrive distortion and of the speaker cabinet.
//
// The distortion models an op-amp gain stage (its gain set by the drive)
// followed by a diode clipper, run at eight times the sample rate: each input
// sample is linearly interpolated from the previous one over eight sub-steps,
// each sub-step passes the input gain, the tone filter, the clipper table and
// an output low-pass, and the last sub-step is the output. The cabinet
// convolves the signal with the built-in impulse response, without latency.
#pragma once

#include "EngineConstants.h"
#include "dsp/FFTConvolver.h"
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

    // Cabinet: sample x 0.02, convolved with the impulse response, x 2.7.
    void processCabinet (float& sample) noexcept;
    // The same over a block at once (same result as sample by sample, within
    // float precision).
    void processCabinet (float* samples, std::size_t count) noexcept;

    // Feeds the drive detector and redesigns the tone filter when it fires.
    // The drive is limited to 0..1: beyond 1 the stage's resistance would turn
    // negative and the filter unstable.
    void setDrive (float drive, double sampleRate) noexcept;
    void setGain (float gain) noexcept { gainRamp.setTargetValue (gain); }
    void setMix (float mix) noexcept { mixRamp.setTargetValue (mix); }

    // Redesigns the output low-pass for the current rate and zeroes the tone
    // filter, the oversampler's last input and the cabinet's history.
    void reset() noexcept;

    // Copies the built-in impulse response and sets the convolver up with it.
    void loadCabinet();

    float getSampleRate() const noexcept { return sampleRate; }
    const std::vector<float>& getImpulseResponse() const noexcept { return impulseResponse; }
    const fftconvolver::ImprovConv& getConvolver() const noexcept { return convolver; }

private:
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
    fftconvolver::ImprovConv convolver;
    std::vector<float> impulseResponse;
    const float* table = nullptr;
    const float* kernel = nullptr;   // the clipper kernel's coefficients per table entry
};
