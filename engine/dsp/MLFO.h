// The instrument's LFO: a 256-entry wave table with a guard entry, read with
// linear interpolation by a 32-bit 8.24 phase accumulator.
//
// The five wave tables are built once per process and never change; choosing a
// shape only switches which table is read, and the increment is a single
// 32-bit word. Both may therefore be set from any thread while the audio
// thread steps the LFO: a step sees either the old or the new table, never a
// half-built one.
#pragma once

#include <atomic>
#include <cstdint>

class MLFO
{
public:
    static constexpr int tableSize = 256;
    static constexpr int numShapes = 5;

    MLFO();
    virtual ~MLFO() = default;
    MLFO (const MLFO&) = delete;
    MLFO& operator= (const MLFO&) = delete;

    // 0 triangle, 1 sine, 2 saw, 3 square, 4 exponent; any other value keeps the current wave.
    void setShape (std::int32_t shape) noexcept;
    std::int32_t getShape() const noexcept { return shape.load (std::memory_order_relaxed); }
    // Rate used by setRate; 44100 when rate is not above 0. The increment is not recomputed.
    void setSampleRate (float rate) noexcept;
    // increment = hertz * 256 / sampleRate * 2^24, truncated. The value is clamped to
    // the 32-bit range first (negative or not-a-number rates give 0).
    void setRate (float hertz) noexcept;
    static std::uint32_t incrementFor (float hertz, float rate) noexcept;
    std::uint32_t getIncrement() const noexcept { return increment.load (std::memory_order_relaxed); }

    // One step: the value of the phase before the step, then the phase advances.
    float nextValue() noexcept;

    // The 257 entries of a shape's table (entry 256 is the guard); null for an unknown shape.
    static const float* tableFor (std::int32_t shape) noexcept;
    const float* getTable() const noexcept { return tableFor (getShape()); }

    float sampleRate = 44100.0f;
    std::uint32_t phase = 0;
    std::atomic<std::uint32_t> increment { 0 };
    float value = 0.0f;

private:
    std::atomic<std::int32_t> shape { 0 };
};
