#include "dsp/PositionWalks.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The placements have an AVX2 form as well (the 128-bit form's text).
std::vector<Form> placementForms()
{
    std::vector<Form> all = forms();
#if DRN_SSE2 && DRN_WIDE_VECTORS
    all.push_back ({ "avx2", wideAvx2() });
#endif
    return all;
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

TEST (PositionWalks, StepSumsOfFineStepsEqualTheOneByOneSums)
{
    // Steps so small that their quanta are finer than the placement by
    // rounding takes (below 2^-52), and whole steps from a whole position:
    // the sums, frames and fractions are still the one-by-one ones.
    for (const Form& form : forms())
        for (const auto& [scale, pos] : { std::pair<float, double> { 1.0e-10f, 0.0 }, { 2.0f, 0.0 }, { 2.0f, 96.0 } })
        {
            SCOPED_TRACE (std::string (form.name) + " scale " + std::to_string (scale) + " pos " + std::to_string (pos));
            if (! form.runs)
                continue;
            float source[chunk], steps[chunk], fractions[chunk];
            double sums[chunk + 1];
            std::int64_t frames[chunk];
            for (int i = 0; i < chunk; ++i)
                source[i] = scale == 2.0f ? (float) (1 + i % 3) : 1.0f + (float) (i % 7) / 8.0f;
            sums[0] = pos;
            const StepSums r = sumStepsBy (form.name, source, scale, chunk, pos, sums, frames, fractions, steps);
            ASSERT_EQ (r.done, chunk);
            double x = pos;
            for (int i = 0; i < r.done; ++i)
            {
                std::int64_t frame;
                float fraction;
                place (x, frame, fraction);
                ASSERT_EQ (frames[i], frame) << i;
                ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
                x += (double) (source[i] * scale);
                ASSERT_TRUE (sameBits (sums[i + 1], x)) << i;
            }
        }
}

TEST (PositionWalks, StepSumsInWholeQuantaEqualTheOneByOneSums)
{
    // The sums in whole quanta against the one-by-one walk: vibrato steps
    // that cross a power of two, the finest quantum taken (2^-31, finer than
    // the steps need), steps of 64 past frame 2^31, and steps the shape of a
    // whole-number walk. A chunk that is not whole groups of four leaves the
    // rest, with pos at the first sample not done.
    struct Case
    {
        float scale;
        double pos;
        int quantum;
    };
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> wobble (0.97f, 1.03f);
    for (const Case& t : { Case { 1.0f, 0.0, -24 }, Case { 1.0f, 1000.25, -24 }, Case { 0.271f, 17.0 + 1.0 / 1024.0, -26 },
                           Case { 0.0041f, 5.5, -31 }, Case { 64.0f, 3.0e9 + 0.5, -18 }, Case { 1.0f, 1.0 + 0x1.0p-24, -24 } })
    {
        SCOPED_TRACE ("scale " + std::to_string (t.scale) + " pos " + std::to_string (t.pos));
        float source[chunk], fractions[chunk];
        std::int64_t frames[chunk];
        float most = 0.0f;
        for (float& s : source)
        {
            s = wobble (rng);
            most = std::max (most, s * t.scale);
        }
        double pos = t.pos;
        const int done = placeStepSums128 (source, t.scale, chunk - 3, t.quantum, most, pos, frames, fractions);
        if (DRN_SSE2 == 0)
        {
            EXPECT_EQ (done, 0);
            continue;
        }
        ASSERT_EQ (done, chunk - 4);
        double x = t.pos;
        for (int i = 0; i < done; ++i)
        {
            std::int64_t frame;
            float fraction;
            place (x, frame, fraction);
            ASSERT_EQ (frames[i], frame) << i;
            ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
            x += (double) (source[i] * t.scale);
        }
        EXPECT_TRUE (sameBits (pos, x));
    }

    // Quanta outside [2^-31, 1], and steps of 2^29 quanta or more, are left
    // to the other walks.
    float source[8] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::int64_t frames[8];
    float fractions[8];
    for (const auto& [quantum, most] : { std::pair<int, float> { -32, 1.0f }, { 1, 2.0f }, { -29, 1.0f }, { -24, 40.0f } })
    {
        double pos = 2.0;
        EXPECT_EQ (placeStepSums128 (source, 1.0f, 8, quantum, most, pos, frames, fractions), 0) << quantum;
        EXPECT_EQ (pos, 2.0);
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

#if DRN_SSE2
namespace
{
int placeBy (const std::string& form, bool rebased, double first, double step, int i, int sure, std::int64_t* frames,
             float* fractions, std::int64_t base)
{
#if DRN_WIDE_VECTORS
    if (form == "wide")
        return rebased ? placeExactWide<true> (first, step, i, sure, frames, fractions, base)
                       : placeExactWide<false> (first, step, i, sure, frames, fractions);
    if (form == "narrow")
        return rebased ? placeExactNarrow<true> (first, step, i, sure, frames, fractions, base)
                       : placeExactNarrow<false> (first, step, i, sure, frames, fractions);
    if (form == "avx2")
        return rebased ? placeExactAvx2<true> (first, step, i, sure, frames, fractions, base)
                       : placeExactAvx2<false> (first, step, i, sure, frames, fractions);
#endif
    return rebased ? placeExact128<true> (first, step, i, sure, frames, fractions, base)
                   : placeExact128<false> (first, step, i, sure, frames, fractions);
}

// The wide and narrow glide sums start at sample 0; the 128-bit ones anywhere.
int glideBy (const std::string& form, float base, float bend, bool lfo, float factor, float start, float increment, int i,
             int k, bool convert, double* sums, std::int64_t* frames, float* fractions)
{
#if DRN_WIDE_VECTORS
    if (form == "wide")
        return glideSumsWide (sums[0], base, bend, lfo, factor, start, increment, k, convert, sums, frames, fractions);
    if (form == "narrow")
        return glideSumsNarrow (sums[0], base, bend, lfo, factor, start, increment, k, convert, sums, frames, fractions);
#endif
    return glideSums128 (base, bend, lfo, factor, start, increment, i, k, convert, sums, frames, fractions);
}
} // namespace

TEST (PositionWalks, ExactPlacementsEqualTheOneByOneWalk)
{
    // A constant step whose multiples are exact: first + k x step, placed two
    // or four at a time from several starts, with and without a base taken
    // off the frames; the samples outside the groups are left alone.
    for (const Form& form : placementForms())
        for (double step : { 1.0883331298828125, 0.25, 7.5 + 1.0 / 4096.0, 1.0, 2.0, 3.0 * std::ldexp (1.0, -60) })
            for (bool rebased : { false, true })
                for (int from : { 0, 3 })
                {
                    SCOPED_TRACE (std::string (form.name) + " " + std::to_string (step) + (rebased ? " rebased" : "") + " from "
                                  + std::to_string (from));
                    if (! form.runs)
                        continue;
                    const int group = std::string (form.name) == "128" ? 2 : 4;
                    // Whole steps from a whole position (no offset to round
                    // by), steps finer than 2^-52 from 0 (their multiples stay
                    // exact there).
                    const double first = step < 1.0e-10 ? 0.0 : step == std::floor (step) ? 1234.0 : 1234.5;
                    const std::int64_t base = rebased ? (std::int64_t) std::min (1000.0, first) : 0;
                    const int sure = chunk - 3;
                    std::int64_t frames[chunk];
                    float fractions[chunk];
                    std::fill (frames, frames + chunk, -1);
                    std::fill (fractions, fractions + chunk, -1.0f);
                    const int done = placeBy (form.name, rebased, first + (double) from * step, step, from, sure, frames, fractions, base);
                    // The AVX2 form only rounds: with quanta too fine for that it leaves all to the others.
                    const bool none = std::string (form.name) == "avx2" && step < 1.0e-10;
                    ASSERT_EQ (done, none ? from : from + (sure - from) / group * group);
                    for (int i = 0; i < chunk; ++i)
                    {
                        if (i < from || i >= done)
                        {
                            ASSERT_EQ (frames[i], -1) << i;
                            continue;
                        }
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
    // one-by-one walk has them. The 128-bit form also from a later sample,
    // and without the frames where asked.
    for (const Form& form : forms())
        for (float bend : { 1.0f, 1.0594631f })
            for (bool lfo : { false, true })
                for (int from : { 0, 8 })
                    for (bool convert : { true, false })
                    {
                        const bool is128 = std::string (form.name) == "128";
                        SCOPED_TRACE (std::string (form.name) + " bend " + std::to_string (bend) + (lfo ? " lfo" : "") + " from "
                                      + std::to_string (from) + (convert ? "" : " sums only"));
                        if (! form.runs || (from != 0 && ! is128))
                            continue;
                        const float base = 1.0883f, factor = 1.0293022f, start = 0.75f, increment = 0.5f * std::ldexp (1.0f, -12);
                        auto stepAfter = [&] (int i) {
                            const float r = bend * (start + (float) (i + 1) * increment);
                            return (double) (base * (lfo ? r * factor : r));
                        };
                        const double pos = 300.0;
                        const int k = chunk - 2;
                        double sums[chunk + 1];
                        std::int64_t frames[chunk];
                        float fractions[chunk];
                        std::fill (frames, frames + chunk, -1);
                        sums[0] = pos;
                        for (int i = 0; i < from; ++i)
                            sums[i + 1] = sums[i] + stepAfter (i);
                        const int done = glideBy (form.name, base, bend, lfo, factor, start, increment, from, k, convert, sums,
                                                  frames, fractions);
                        ASSERT_EQ (done, from + (k - from) / 4 * 4);
                        double x = sums[from];
                        for (int i = from; i < done; ++i)
                        {
                            std::int64_t frame;
                            float fraction;
                            place (x, frame, fraction);
                            if (convert)
                            {
                                ASSERT_EQ (frames[i], frame) << i;
                                ASSERT_TRUE (sameBits (fractions[i], fraction)) << i;
                            }
                            else
                                ASSERT_EQ (frames[i], -1) << i;
                            x += stepAfter (i);
                            ASSERT_TRUE (sameBits (sums[i + 1], x)) << i;
                        }
                    }
}

TEST (PositionWalks, ConvertedPositionsEqualTheOneByOneConversion)
{
    // Positions across [0, 2^31), an odd count, from two starts: each pair
    // converted as the one-by-one walk converts it, the rest left alone.
    const double positions[] = { 0.0, 0.5, 1.0, 0x1p-40, 2147483646.9999998, 1.0e9 + 0.3, 65535.99999, 3.25, 7.0, 123456.789, 0.999999999 };
    const int n = (int) (sizeof (positions) / sizeof (double));
    for (int from : { 0, 1 })
    {
        std::int64_t frames[n];
        float fractions[n];
        std::fill (frames, frames + n, -1);
        const int done = convertPositions128 (positions, from, n, frames, fractions);
        EXPECT_EQ (done, from + (n - from) / 2 * 2);
        for (int i = 0; i < n; ++i)
        {
            if (i < from || i >= done)
            {
                EXPECT_EQ (frames[i], -1) << i;
                continue;
            }
            std::int64_t frame;
            float fraction;
            place (positions[i], frame, fraction);
            EXPECT_EQ (frames[i], frame) << i;
            EXPECT_TRUE (sameBits (fractions[i], fraction)) << i;
        }
    }
}
#endif
