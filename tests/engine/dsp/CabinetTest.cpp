/*
 * Checks the stored cabinet impulse table against fixed figures, then checks MCabinet built from
 * it. The first test pins the table's length, first and peak values, minimum, sum, the point where
 * 99% of the energy has been reached, and where the trailing zeros start. The others check that a
 * unit impulse gives back the table scaled by 0.054, that block processing agrees with per-sample
 * processing for several block sizes, and that processStereo gives each channel exactly what its
 * own block call gives. The noise helper's fixed seeds make every run and every cabinet see the
 * same input.
 */
#include "dsp/MCabinet.h"

#include "CabinetImpulse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Uniform noise in [-amplitude, amplitude) from a fixed seed, so two calls with the same seed give
// identical vectors.
std::vector<float> noise (std::size_t n, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace

TEST (CabinetImpulse, FixedFigures)
{
    ASSERT_EQ (kCabinetImpulseLength, 4352);
    // Converts a 16-bit entry to float by dividing by 32768, so -32768 maps to exactly -1.
    const auto value = [] (int i) { return float (kCabinetImpulse[i]) / 32768.0f; };
    EXPECT_EQ (value (0), -0.0042419434f);

    // The strict comparisons below keep the earliest index when the extreme value occurs more than
    // once.
    int maxIndex = 0, minIndex = 0;
    double sum = 0.0, energy = 0.0;
    for (int i = 0; i < kCabinetImpulseLength; ++i)
    {
        if (kCabinetImpulse[i] > kCabinetImpulse[maxIndex])
            maxIndex = i;
        if (kCabinetImpulse[i] < kCabinetImpulse[minIndex])
            minIndex = i;
        sum += value (i);
        energy += double (value (i)) * value (i);
    }
    EXPECT_EQ (maxIndex, 16);
    EXPECT_EQ (value (16), 0.9876709f);
    // The figures are given to seven digits; at 16-bit resolution each names one value.
    EXPECT_EQ (kCabinetImpulse[minIndex], std::lround (-0.5350037 * 32768.0));
    EXPECT_NEAR (value (minIndex), -0.5350037, 1e-7);
    // The raw integers are summed exactly, which allows an exact check against the rounded figure;
    // the float sum is then checked to 1e-6.
    long total = 0;
    for (int i = 0; i < kCabinetImpulseLength; ++i)
        total += kCabinetImpulse[i];
    EXPECT_EQ (total, std::lround (0.198761 * 32768.0));
    EXPECT_NEAR (sum, 0.198761, 1e-6);

    double cumulative = 0.0;
    int energyIndex = 0;
    // Counts samples until the running energy reaches 99% of the total; energyIndex ends one past
    // the sample that crosses the threshold.
    while (cumulative < 0.99 * energy)
    {
        cumulative += double (value (energyIndex)) * value (energyIndex);
        ++energyIndex;
    }
    EXPECT_EQ (energyIndex, 449);

    // Entries from 4274 to the end are zero and entry 4273 is not, so 4273 is the last nonzero
    // sample of the 4352-entry table.
    for (int i = 4274; i < kCabinetImpulseLength; ++i)
        ASSERT_EQ (kCabinetImpulse[i], 0) << i;
    EXPECT_NE (kCabinetImpulse[4273], 0);
}

TEST (MCabinet, OnUnitImpulseReturnsScaledResponse)
{
    MCabinet d;
    EXPECT_EQ (d.getImpulseResponse().size(), 4352u);
    EXPECT_EQ (d.getConvolver().getHeadConvolver().getSegmentCount(), 32u);
    EXPECT_EQ (d.getConvolver().getFirstTailConvolver().getSegmentCount(), 2u);
    // The expected convolver layout: 32 segments in the head, 2 in the first tail, and hasTail
    // reporting false.
    EXPECT_FALSE (d.getConvolver().hasTail());

    const auto& ir = d.getImpulseResponse();
    for (int i = 0; i < 6000; ++i)
    {
        float s = i == 0 ? 1.0f : 0.0f;
        // process takes the sample by reference and replaces it with the output.
        d.process (s);
        // Output must follow the table scaled by 0.054 through sample 4273 and be zero from 4274
        // on, checked out to 6000 samples.
        const float expected = i < 4274 ? 0.054f * ir[std::size_t (i)] : 0.0f;
        ASSERT_NEAR (s, expected, 2e-7f) << i;
    }
}

TEST (MCabinet, BlocksMatchSampleBySample)
{
    // The length is no multiple of any block size tried, so each run ends with a short block.
    const auto x = noise (3 * 4096 + 333, 3, 1.0f);
    MCabinet reference;
    auto expected = x;
    for (auto& s : expected)
        reference.process (s);

    for (std::size_t block : { 32u, 64u, 100u, 512u, 2048u, 5000u })
    {
        MCabinet d;
        auto y = x;
        for (std::size_t pos = 0; pos < y.size(); pos += block)
            d.process (y.data() + pos, std::min (block, y.size() - pos));
        for (std::size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], expected[i], 2e-6f) << "block " << block << " sample " << i;
    }
}

// The stereo call gives each channel exactly what its own block call gives,
// whether the two cabinets are in step (one pass over the response for both)
// or not (a channel that heard one sample more runs by itself), and after a
// reset puts them back in step.
TEST (MCabinet, StereoBlocksMatchEachChannelAlone)
{
    struct Case
    {
        std::size_t block;
        bool rightAhead;   // the right cabinet heard one sample more first
        bool resetHalfway;
    };
    const Case cases[] = {
        { 1, false, false }, { 77, false, false }, { 128, false, false }, { 512, false, false },
        { 5000, false, false }, { 100, true, false }, { 512, true, true },
    };
    const auto xl = noise (3 * 4096 + 333, 5, 1.0f);
    const auto xr = noise (3 * 4096 + 333, 6, 1.0f);

    for (const auto& c : cases)
    {
        MCabinet monoL, monoR, stL, stR;
        // Feeding one sample of 0.3 to both right cabinets puts them one sample ahead of the left
        // ones, so the stereo pair starts out of step.
        if (c.rightAhead)
        {
            float a = 0.3f, b = 0.3f;
            monoR.process (a);
            stR.process (b);
        }
        auto el = xl, er = xr, yl = xl, yr = xr;
        for (std::size_t pos = 0; pos < el.size(); pos += c.block)
        {
            // True for exactly one block: the first whose start lies in [size/2, size/2 + block),
            // so each cabinet is reset once.
            if (c.resetHalfway && pos >= el.size() / 2 && pos < el.size() / 2 + c.block)
            {
                monoL.reset();
                monoR.reset();
                stL.reset();
                stR.reset();
            }
            const std::size_t n = std::min (c.block, el.size() - pos);
            monoL.process (el.data() + pos, n);
            monoR.process (er.data() + pos, n);
            MCabinet::processStereo (stL, stR, yl.data() + pos, yr.data() + pos, n);
        }
        for (std::size_t i = 0; i < el.size(); ++i)
        {
            // Exact equality, unlike the tolerance in the mono block test.
            ASSERT_EQ (yl[i], el[i]) << "block " << c.block << " left sample " << i;
            ASSERT_EQ (yr[i], er[i]) << "block " << c.block << " right sample " << i;
        }
        // A nonzero output at sample 5000 shows the comparisons were not made on silence.
        EXPECT_NE (el[5000], 0.0f);
    }
}
