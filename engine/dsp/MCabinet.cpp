/*
 * Gives each cabinet channel the built-in impulse response and runs its convolver over samples in
 * place. It scales by 0.02 before the convolution and by 2.7 after, so the response is applied at
 * 0.054 times its level. The stereo call scales both channels, then convolves them through one
 * static convolver call.
 */
#include "dsp/MCabinet.h"

#include "CabinetImpulse.h"
#include "EngineConstants.h"

MCabinet::MCabinet()
{
    impulseResponse.resize (kCabinetImpulseLength);
    // Each 16-bit entry becomes a float in -1..1 through 1/32768.
    for (int i = 0; i < kCabinetImpulseLength; ++i)
        impulseResponse[static_cast<std::size_t> (i)] = float (kCabinetImpulse[i]) / 32768.0f;
    convolver.init (engine::cabinetConvolverBlockSize, impulseResponse.data(), impulseResponse.size());
}

MCabinet::~MCabinet() = default;

void MCabinet::process (float& sample) noexcept
{
    float v = sample * 0.02f;
    // Input and output are the same one-sample buffer.
    convolver.process (&v, &v, 1);
    sample = v * 2.7f;
}

void MCabinet::process (float* samples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = samples[i] * 0.02f;
    convolver.process (samples, samples, count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = samples[i] * 2.7f;
}

void MCabinet::processStereo (MCabinet& left, MCabinet& right, float* leftSamples, float* rightSamples, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        leftSamples[i] = leftSamples[i] * 0.02f;
    for (std::size_t i = 0; i < count; ++i)
        rightSamples[i] = rightSamples[i] * 0.02f;
    fftconvolver::ImprovConv::processStereo (left.convolver, right.convolver, leftSamples, rightSamples, count);
    for (std::size_t i = 0; i < count; ++i)
        leftSamples[i] = leftSamples[i] * 2.7f;
    for (std::size_t i = 0; i < count; ++i)
        rightSamples[i] = rightSamples[i] * 2.7f;
}

void MCabinet::reset() noexcept
{
    convolver.clearHistory();
}
