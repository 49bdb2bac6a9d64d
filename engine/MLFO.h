// The instrument's LFO: a 256-entry wave table with a guard entry, read with
// linear interpolation by a 32-bit 8.24 phase accumulator.
#pragma once

#include <cstdint>

class MLFO
{
public:
    MLFO();
    virtual ~MLFO() = default;

    void setShape (std::int32_t shape);
    void setSampleRate (float rate);
    void setRate (float hertz);
    float nextValue() noexcept;

    float sampleRate = 44100.0f;
    std::uint32_t phase = 0;
    std::uint32_t increment = 0;
    float table[257] = {};
    float value = 0.0f;
};
