// One channel of the speaker cabinet: the signal convolved with the built-in
// impulse response, without latency.
#pragma once

#include "dsp/FFTConvolver.h"

#include <cstddef>
#include <vector>

class MCabinet
{
public:
    // Copies the built-in impulse response and sets the convolver up with it.
    MCabinet();
    ~MCabinet();

    MCabinet (const MCabinet&) = delete;
    MCabinet& operator= (const MCabinet&) = delete;

    // One sample in place: x 0.02, convolved with the impulse response, x 2.7.
    void process (float& sample) noexcept;
    // The same over a block at once (same result as sample by sample, within
    // float precision).
    void process (float* samples, std::size_t count) noexcept;
    // Both channels' blocks at once, each exactly as by its own block call;
    // the impulse response (the same in every cabinet) is read once for both.
    static void processStereo (MCabinet& left, MCabinet& right, float* leftSamples, float* rightSamples, std::size_t count) noexcept;

    // Forgets the signal heard so far; allocates nothing.
    void reset() noexcept;

    const std::vector<float>& getImpulseResponse() const noexcept { return impulseResponse; }
    const fftconvolver::ImprovConv& getConvolver() const noexcept { return convolver; }

private:
    fftconvolver::ImprovConv convolver;
    std::vector<float> impulseResponse;
};
