#include "dsp/PositionWalks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace positionwalks;

namespace
{
constexpr int chunk = 128;

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// The read frame and fraction of a position, as the one-by-one walk takes them.
void place (double x, std::int64_t& frame, float& fraction)
{
    frame = (std::int64_t) x;
    fraction = (float) (x - (double) frame);
}

// The kernels' forms that run here, by name.
struct Form
{
    const char* name;
    bool runs;
};

std::vector<Form> forms()
{
#if DRN_SSE2 && DRN_WIDE_VECTORS
    return { { "128", DRN_SSE2 != 0 }, { "wide", widevectors::enabled() }, { "narrow", narrowAvx512() } };
#else
    return { { "128", DRN_SSE2 != 0 } };
#endif
}

StepSums sumStepsBy (const std::string& form, const float* source, float scale, int k, double pos, double* sums,
                     std::int64_t* frames, float* fractions, float* steps)
{
#if DRN_SSE2 && DRN_WIDE_VECTORS
    if (form == "wide")
        return sumStepsWide (source, scale, k, pos, sums, frames, fractions, steps);
    if (form == "narrow")
        return sumStepsNarrow (source, scale, k, pos, sums, frames, fractions, steps);
#endif
    return sumSteps128 (source, scale, k, pos, sums, frames, fractions, steps);
}
} // namespace

TEST (PositionWalks, StepSumsEqualTheOneByOneSums)
{
    // Steps of a vibrato around several pitches, from positions whose sums
    // stay exact: every form gives the one-by-one sums, frames and fractions,
    // and sees the least and the most step.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> wobble (0.97f, 1.03f);
    for (const Form& form : forms())
        for (float scale : { 1.0f, 0.271f, 1.0883f, 3.9f })
            for (double pos : { 0.0, 1000.25, 17.0 + 1.0 / 1024.0 })
            {
                SCOPED_TRACE (std::string (form.name) + " scale " + std::to_string (scale) + " pos " + std::to_string (pos));
                if (! form.runs)
                    continue;
                float source[chunk], steps[chunk], fractions[chunk];
                double sums[chunk + 1];
                std::int64_t frames[chunk];
                for (float& s : source)
                    s = wobble (rng);
                sums[0] = pos;
                const StepSums r = sumStepsBy (form.name, source, scale, chunk - 3, pos, sums, frames, fractions, steps);
                ASSERT_EQ (r.done, chunk - 4);   // whole groups of four
                ASSERT_TRUE (r.inside);
                double x = pos;
                float least = 3.0e38f, most = 0.0f;
                for (int i = 0; i < r.done; ++i)
                {
                    const float step = source[i] * scale;
                    least = std::min (least, step);
                    most = std::max (most, step);
                    std::int64_t frame;
                    float fraction;
                    place (x, frame, fraction);
                    ASSERT_TRUE (sameBits (steps[i], step)) << i;
                    ASSERT_EQ (frames[i], frame) << i;
                    ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
                    x += (double) step;
                    ASSERT_TRUE (sameBits (sums[i + 1], x)) << i;
                }
                EXPECT_EQ (r.least, least);
                EXPECT_EQ (r.most, most);
            }
}

TEST (PositionWalks, StepSumsReportStepsTheWalkMustNotTake)
{
    // A step of 0, below 1e-30 or not a number is reported, wherever it lies.
    for (const Form& form : forms())
        for (float bad : { 0.0f, 1.0e-31f, std::nanf ("") })
            for (int at : { 0, 5, 63 })
            {
                SCOPED_TRACE (std::string (form.name) + " at " + std::to_string (at));
                if (! form.runs)
                    continue;
                float source[64], steps[64], fractions[64];
                double sums[65];
                std::int64_t frames[64];
                for (float& s : source)
                    s = 1.25f;
                source[at] = bad;
                sums[0] = 10.0;
                const StepSums r = sumStepsBy (form.name, source, 1.0f, 64, 10.0, sums, frames, fractions, steps);
                EXPECT_EQ (r.done, 64);
                EXPECT_FALSE (r.inside);
            }
}

#if DRN_SSE2 && DRN_WIDE_VECTORS
TEST (PositionWalks, ExactPlacementsEqualTheOneByOneWalk)
{
    // A constant step whose multiples are exact: first + k x step, placed four
    // at a time, with and without a base taken off the frames.
    for (bool narrow : { false, true })
        for (double step : { 1.0883331298828125, 0.25, 7.5 + 1.0 / 4096.0 })
            for (bool rebased : { false, true })
            {
                SCOPED_TRACE (std::string (narrow ? "narrow " : "wide ") + std::to_string (step) + (rebased ? " rebased" : ""));
                if (narrow ? ! narrowAvx512() : ! widevectors::enabled())
                    continue;
                const double first = 1234.5;
                const std::int64_t base = rebased ? 1000 : 0;
                std::int64_t frames[chunk];
                float fractions[chunk];
                int done = 0;
                if (narrow)
                    done = rebased ? placeExactNarrow<true> (first, step, 0, chunk - 2, frames, fractions, base)
                                   : placeExactNarrow<false> (first, step, 0, chunk - 2, frames, fractions);
                else
                    done = rebased ? placeExactWide<true> (first, step, 0, chunk - 2, frames, fractions, base)
                                   : placeExactWide<false> (first, step, 0, chunk - 2, frames, fractions);
                ASSERT_EQ (done, chunk - 4);
                for (int i = 0; i < done; ++i)
                {
                    std::int64_t frame;
                    float fraction;
                    place (first + (double) i * step, frame, fraction);
                    ASSERT_EQ (frames[i], frame - base) << i;
                    ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
                }
            }
}

TEST (PositionWalks, GlideSumsEqualTheOneByOneGlide)
{
    // The glide ratios of an exact progression, times bend and the LFO's
    // factor, summed from the position: every sum, frame and fraction as the
    // one-by-one walk has them.
    for (bool narrow : { false, true })
        for (float bend : { 1.0f, 1.0594631f })
            for (bool lfo : { false, true })
            {
                SCOPED_TRACE (std::string (narrow ? "narrow" : "wide") + " bend " + std::to_string (bend) + (lfo ? " lfo" : ""));
                if (narrow ? ! narrowAvx512() : ! widevectors::enabled())
                    continue;
                const float base = 1.0883f, factor = 1.0293022f, start = 0.75f, increment = 0.5f * std::ldexp (1.0f, -12);
                const double pos = 300.0;
                double sums[chunk + 1];
                std::int64_t frames[chunk];
                float fractions[chunk];
                sums[0] = pos;
                const int done = narrow ? glideSumsNarrow (pos, base, bend, lfo, factor, start, increment, chunk, true, sums, frames, fractions)
                                        : glideSumsWide (pos, base, bend, lfo, factor, start, increment, chunk, true, sums, frames, fractions);
                ASSERT_EQ (done, chunk);
                double x = pos;
                for (int i = 0; i < done; ++i)
                {
                    std::int64_t frame;
                    float fraction;
                    place (x, frame, fraction);
                    ASSERT_EQ (frames[i], frame) << i;
                    ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
                    const float r = bend * (start + (float) (i + 1) * increment);
                    x += (double) (base * (lfo ? r * factor : r));
                    ASSERT_TRUE (sameBits (sums[i + 1], x)) << i;
                }
            }
}
#endif
