#pragma once

#include <algorithm>

#include "EngineConstants.h"
#include "dsp/Silence.h"
#include "dsp/SmoothedValue.h"

#include <cmath>
#include <cstdint>
#include <memory>

// The sine of a phase in radians, evaluated in double precision and rounded
// to float: the same on every platform, unlike the C library's sinf, and
// cheap to evaluate for a whole block at once.
float sineOfPhase (float phase) noexcept;

// Sine oscillator with a phase in radians.
class MSineOscillator
{
public:
    float next() noexcept
    {
        return sineOfPhase (advance());
    }

    // The phase whose sine next() would return; the phase then advances.
    float advance() noexcept
    {
        const float result = phase;
        phase += increment;
        if (! (phase < wrap))
            wrapPhase();
        return result;
    }

    // count steps of advance at once, to the same bits. Within one binade of the
    // phase, adding the increment rounds by the same amount every time (unless the
    // exact sum falls halfway between two floats), so runs that stay inside a
    // binade and below the wrap are taken in one multiplication; the rest, and
    // every wrap, step by step.
    void skip (std::int64_t count) noexcept
    {
        while (count > 0)
        {
            const float p = phase;
            const float inc = increment;
            const float q = p + inc;
            if (inc > 0.0f && p >= inc && q < wrap && std::isfinite (q))
            {
                int exponent = 0;
                std::frexp (p, &exponent);                             // p in [2^(e-1), 2^e)
                const double ulp = std::ldexp (1.0, exponent - 24);
                const double top = std::min (std::ldexp (1.0, exponent), (double) wrap);
                const double d = (double) q - (double) p;              // the step, exact
                const double rest = (double) inc - d;
                if (d > 0.0 && std::fabs (rest) != 0.5 * ulp)
                {
                    // Steps whose exact sums all stay below top (less one for safety).
                    const double room = std::floor ((top - (double) p - (double) inc) / d) - 1.0;
                    if (room >= 2.0)
                    {
                        const auto m = (std::int64_t) std::min (room, (double) count);
                        phase = (float) ((double) p + (double) m * d);
                        count -= m;
                        continue;
                    }
                }
            }
            advance();
            --count;
        }
    }

    // advance() for n samples in a row of two oscillators, their phases into
    // phasesA and phasesB; the phases stay in registers between the steps, and
    // the two chains of additions overlap.
    static void advance (MSineOscillator& a, MSineOscillator& b, float* phasesA, float* phasesB, int n) noexcept
    {
        float p = a.phase, q = b.phase;
        const float stepA = a.increment, stepB = b.increment, endA = a.wrap, endB = b.wrap;
        for (int i = 0; i < n; ++i)
        {
            phasesA[i] = p;
            phasesB[i] = q;
            p += stepA;
            q += stepB;
            if (! (p < endA))
            {
                a.phase = p;
                a.wrapPhase();
                p = a.phase;
            }
            if (! (q < endB))
            {
                b.phase = q;
                b.wrapPhase();
                q = b.phase;
            }
        }
        a.phase = p;
        b.phase = q;
    }
    void setFrequency (float newFrequency) noexcept;
    void setSampleRate (float newSampleRate) noexcept;

    float wrap = 6.2831853071795864769f;
    float frequency = 0.0f;
    float phase = 0.0f;
    float sampleRate = 44100.0f;
    float increment = 0.0f;

private:
    void updateIncrement() noexcept;
    void wrapPhase() noexcept;
};

// Circular delay line with a linearly interpolated read.
class MDelayLine
{
public:
    // Where a read `delay` samples behind write index `from` falls: the entry
    // at or before it, the entry after that (wrapping), the fraction between
    // them, and whether the fraction is small enough to read the entry alone.
    struct ReadPoint
    {
        std::int32_t index, next;
        float fraction;
        bool exact;
    };

    ReadPoint pointAt (std::int32_t from, float delay) const noexcept
    {
        const float len = (float) length;
        float p = (float) from - delay;

        if (! std::isfinite (p))
            p = 0.0f;
        else if (p >= len * 4.0f || p < -len * 4.0f)
            p = std::fmod (p, len); // far outside: a remainder instead of many turns

        while (p >= len)
            p -= len;
        while (p < 0.0f)
            p += len;

        std::int32_t i = (std::int32_t) p;
        i = i < 0 ? 0 : (i > length - 1 ? length - 1 : i);
        const float t = p - (float) i;
        return { i, i == length - 1 ? 0 : i + 1, t, t == 0.0f || std::fabs (t) < 1.1920929e-7f };
    }

    float readAt (const ReadPoint& point) const noexcept
    {
        const float current = data[point.index];
        if (point.exact)
            return current;
        return (data[point.next] - current) * point.fraction + current;
    }

    // The content `delay` samples behind writeIndex, interpolated.
    float read (float delay) const noexcept { return readAt (pointAt (writeIndex, delay)); }

    // Writes at writeIndex (brought into range first) and advances it.
    void write (float value) noexcept
    {
        // writeIndex is never negative, so these equal the modulo by length.
        if (writeIndex >= length)
            writeIndex %= length;
        data[writeIndex] = value;
        if (++writeIndex >= length)
            writeIndex = 0;
    }
    // Frees the array, allocates n zeroed floats (at least one).
    void resize (std::int32_t n);
    // Zeroes the content; allocates nothing.
    void clear() noexcept
    {
        if (data != nullptr)
            std::fill (data.get(), data.get() + length, 0.0f);
        writeIndex = 0;
    }

    bool isSilent() const noexcept { return data == nullptr || silence::isSilent (data.get(), length); }

    // The write position after count writes (as write moves it).
    void skipWrites (std::int64_t count) noexcept
    {
        if (count <= 0 || length <= 0)
            return;
        if (writeIndex >= length)
            writeIndex %= length;
        writeIndex = (std::int32_t) (((std::int64_t) writeIndex + count) % length);
    }

    std::int32_t writeIndex = 0;
    std::int32_t length = 0;
    std::unique_ptr<float[]> data;
};

// Stereo chorus: two modulated short lines that feed each other back.
class MChorus
{
public:
    MChorus();

    void prepare (float sampleRate);

    void process (float& left, float& right) noexcept
    {
        const float depth = depthRamp.getNextValue();
        const float sL = lfoLeft.next();
        const float sR = lfoRight.next();
        step (left, right, depth, sL, sR);
    }

    // A block in place; identical to process per sample. The oscillators'
    // sines of a chunk are evaluated together.
    void processBlock (float* left, float* right, int numSamples) noexcept;

    // Silences both lines; allocates nothing.
    void clearState() noexcept
    {
        lineLeft.clear();
        lineRight.clear();
    }

    // True when silence in gives exactly +0 out and writes +0 back, provided the
    // lines hold only +0: both ramps at rest, the mix and feedback finite.
    bool keepsSilence() const noexcept
    {
        return ! depthRamp.isSmoothing() && ! mixRamp.isSmoothing()
            && std::isfinite (mixRamp.getTargetValue()) && std::isfinite (feedback);
    }

    // Both lines hold only +0 (a scan of the lines).
    bool linesSilent() const noexcept { return lineLeft.isSilent() && lineRight.isSilent(); }

    // Steps over count samples of silence while keepsSilence holds and the lines
    // are silent: the oscillators and write positions move on as in process.
    void skipSilence (int count) noexcept
    {
        lfoLeft.skip (count);
        lfoRight.skip (count);
        lineLeft.skipWrites (count);
        lineRight.skipWrites (count);
    }

    // Rates of the two oscillators: frequency and 1.2 times that.
    void setRate (float frequency) noexcept;
    // New ramp targets; values that are not finite are ignored.
    void setDepth (float depth) noexcept;
    void setMix (float mix) noexcept;

    // One sample from the depth and the two oscillator values.
    void step (float& left, float& right, float depth, float sL, float sR) noexcept
    {
        const float a = (float) (((double) sL + 1.01) * (double) depth * 100.0);
        const float b = (float) (((double) sR + 1.01) * (double) depth * 100.0);
        delayLeft = (float) ((double) (baseDelay * 200.0f + a) + 0.002);
        delayRight = (float) ((double) (b + baseDelay * 220.0f) + 0.0015);
        runLines (left, right);
    }

    // The lines at the current delays, then the mix ramp's step.
    void runLines (float& left, float& right) noexcept
    {
        runLines (left, right, lineLeft.read (delayLeft), lineRight.read (delayRight));
    }

    // The same with the two reads done.
    void runLines (float& left, float& right, float dL, float dR) noexcept
    {
        lineLeft.write (feedback * dR + left);
        lineRight.write (feedback * dL + right);

        const float m = mixRamp.getNextValue();
        left = (1.0f - m) * left + m * dL;
        right = (1.0f - m) * right + m * dR;
    }

    MSmoothedValue depthRamp { 0.5f };
    MSmoothedValue mixRamp { 0.5f };
    float baseDelay = 0.5f;
    float feedback = 0.45f;
    float delayLeft = 0.0f, delayRight = 0.0f;
    MSineOscillator lfoLeft, lfoRight;
    MDelayLine lineLeft, lineRight;
};
