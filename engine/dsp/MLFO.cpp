#include "dsp/MLFO.h"

#include <cmath>

namespace
{
struct LfoTables
{
    float t[MLFO::numShapes][MLFO::tableSize + 1];

    LfoTables()
    {
        // 0 triangle: 0 -> 1 at a quarter, -1 at three quarters.
        float* tri = t[0];
        for (int a = 0; a < 64; ++a)
        {
            tri[a] = (float) a / 64.0f;
            tri[64 + a] = (float) (64 - a) / 64.0f;
            tri[128 + a] = (float) -a / 64.0f;
            tri[192 + a] = (float) (a - 64) / 64.0f;
        }
        tri[256] = 0.0f;

        // 1 sine: 2 pi formed in single precision, sine in double.
        float* sine = t[1];
        const float twoPi = (float) (4.0 * std::atan (1.0)) * 2.0f;
        for (int i = 0; i <= 256; ++i)
        {
            const float x = (float) i * (1.0f / 256.0f) * twoPi;
            sine[i] = (float) std::sin ((double) x);
        }

        // 2 saw: -1 rising to 1, guard back at -1.
        float* saw = t[2];
        for (int i = 0; i < 256; ++i)
            saw[i] = (float) i / 255.0f * 2.0f - 1.0f;
        saw[256] = -1.0f;

        // 3 square.
        float* square = t[3];
        for (int i = 0; i < 256; ++i)
            square[i] = i < 128 ? 1.0f : -1.0f;
        square[256] = 1.0f;

        // 4 exponent: rises along e^x from -1 to nearly 1, then falls back.
        float* expo = t[4];
        const float e = (float) std::exp (1.0);
        for (int b = 0; b < 128; ++b)
        {
            expo[b] = (std::pow (e, (float) b / 128.0f) - 1.0f) / (e - 1.0f) * 2.0f - 1.0f;
            expo[128 + b] = (std::pow (e, (float) (128 - b) / 128.0f) - 1.0f) / (e - 1.0f) * 2.0f - 1.0f;
        }
        expo[256] = -1.0f;
    }
};

const LfoTables& lfoTables()
{
    static const LfoTables tables;
    return tables;
}

// Built during static initialisation as well, so the audio thread never meets
// the first-use guard.
const LfoTables& initialTables = lfoTables();
} // namespace

MLFO::MLFO()
{
    setShape (0);
    setRate (3.0f);
}

const float* MLFO::tableFor (std::int32_t s) noexcept
{
    if (s < 0 || s >= numShapes)
        return nullptr;
    return lfoTables().t[s];
}

void MLFO::setShape (std::int32_t newShape) noexcept
{
    if (newShape >= 0 && newShape < numShapes)
        shape.store (newShape, std::memory_order_relaxed);
}

void MLFO::setSampleRate (float rate) noexcept
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
}

std::uint32_t MLFO::incrementFor (float hertz, float rate) noexcept
{
    const float x = hertz * 256.0f / rate * 16777216.0f;
    // Largest float below 2^32; everything from there up (and +inf) saturates.
    constexpr float maxIncrement = 4294967040.0f;
    if (! (x > 0.0f))
        return 0;   // negative, zero or not a number
    if (x >= maxIncrement)
        return (std::uint32_t) maxIncrement;
    return (std::uint32_t) x;
}

void MLFO::setRate (float hertz) noexcept
{
    increment.store (incrementFor (hertz, sampleRate), std::memory_order_relaxed);
}

float MLFO::nextValue() noexcept
{
    const std::uint32_t p = phase;
    phase = p + increment.load (std::memory_order_relaxed);
    const float* t = lfoTables().t[shape.load (std::memory_order_relaxed)];
    const std::uint32_t k = p >> 24;
    const float x = (float) (p & 0xFFFFFFu) * (1.0f / 16777216.0f);
    return (1.0f - x) * t[k] + x * t[k + 1];
}
