/*
 * Tests MReverb: how filter lengths scale with sample rate, buffer clearing, the dry, width and
 * freeze paths, the room-size clamp, and whether mono leaves the right bank alone. ReverbProbe
 * subclasses MReverb to expose its protected filters and ramps, and adds a per-sample reference of
 * the stereo step. BlockEqualsSampleBySample feeds identical noise to two probes, one through
 * processStereo in blocks and one through the reference, and requires bit-identical outputs and
 * comb state for every vector width the processor allows. Each test sets the rate and parameters
 * before processing.
 */
#include "dsp/MReverb.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// The using-declarations make the protected members public, so tests can read comb and all-pass
// sizes, indices, buffers and ramp targets.
struct ReverbProbe : MReverb
{
    using MReverb::allPass;
    using MReverb::comb;
    using MReverb::dryGainRamp;
    using MReverb::feedbackRamp;
    using MReverb::gain;
    using MReverb::dampingRamp;
    using MReverb::wetGain1Ramp;
    using MReverb::wetGain2Ramp;

    // Sample-by-sample reference of the stereo step.
    void processReference (float& left, float& right)
    {
        // Damping and feedback advance once per sample pair, before the combs, so both channels
        // share the same values; the block form must step them identically for bitwise equality.
        const float d = dampingRamp.getNextValue();
        const float f = feedbackRamp.getNextValue();
        float outL = 0.0f, outR = 0.0f;
        for (int j = 0; j < engine::reverbNumCombs; ++j)
        {
            // Every comb of a channel gets the same gain-scaled input and their outputs are
            // summed; the all-passes below then run in series on that sum.
            outL += comb[0][j].process (gain * left, d, f);
            outR += comb[1][j].process (gain * right, d, f);
        }
        for (int j = 0; j < engine::reverbNumAllPasses; ++j)
        {
            outL = allPass[0][j].process (outL);
            outR = allPass[1][j].process (outR);
        }
        const float dry = dryGainRamp.getNextValue();
        const float w1 = wetGain1Ramp.getNextValue();
        const float w2 = wetGain2Ramp.getNextValue();
        // w2 carries the other channel's wet signal: WidthControlsCrossMix expects no right energy
        // at width 1 and equal channels at width 0.
        const float l = outL * w1 + outR * w2 + left * dry;
        const float r = outR * w1 + outL * w2 + right * dry;
        left = l;
        right = r;
    }
};

// dryLevel is set to 1 - wet, so a single argument sets both levels; freeze defaults to off.
MReverb::Parameters params (float room, float damping, float wet, float width, float freeze = 0.0f)
{
    MReverb::Parameters p;
    p.roomSize = room;
    p.damping = damping;
    p.wetLevel = wet;
    p.dryLevel = 1.0f - wet;
    p.width = width;
    p.freezeMode = freeze;
    return p;
}

// Linear congruential noise, deterministic so that both reverbs in a comparison get the same
// input: seed >> 9 lies in [0, 2^23), and after subtracting 2^22 and dividing by 2^22 each value
// falls in [-1, 1).
std::vector<float> noise (int n, unsigned seed)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float) ((int) (seed >> 9) - (1 << 22)) / (float) (1 << 22);
    }
    return v;
}
} // namespace

TEST (Reverb, FilterSizesScaleWithRate)
{
    struct Case { double rate; int comb[8]; int allPass[4]; };
    // Left sizes truncate tuning * rate / 44100; right ones add 23 first. At 48000, comb 0 gives
    // 1116 * 48000 / 44100 = 1214.7, stored as 1214, and (1116 + 23) * 48000 / 44100 = 1239.7,
    // stored as 1239.
    const Case cases[] = {
        { 44100.0, { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 }, { 556, 441, 341, 225 } },
        { 48000.0, { 1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760 }, { 605, 480, 371, 244 } },
        { 96000.0, { 2429, 2586, 2779, 2951, 3095, 3245, 3389, 3520 }, { 1210, 960, 742, 489 } },
    };
    for (const auto& c : cases)
    {
        auto r = std::make_unique<ReverbProbe>();
        r->setSampleRate (c.rate);
        const auto rate = (std::int64_t) c.rate;
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ (r->comb[0][i].size, c.comb[i]) << c.rate << " comb " << i;
            EXPECT_EQ (r->comb[1][i].size, (int) (rate * (MReverb::combTunings[i] + 23) / 44100));
        }
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (r->allPass[0][i].size, c.allPass[i]) << c.rate << " all-pass " << i;
            EXPECT_EQ (r->allPass[1][i].size, (int) (rate * (MReverb::allPassTunings[i] + 23) / 44100));
        }
        // The dry ramp lasts 10 ms, which is 480 samples at 48000.
        EXPECT_EQ (r->dryGainRamp.getRampLength(), (int) std::floor (0.01 * c.rate));
    }
    auto r = std::make_unique<ReverbProbe>();
    r->setSampleRate (48000.0);
    EXPECT_EQ (r->comb[1][0].size, 1239);
}

TEST (Reverb, LowRateGivesOneSampleFiltersAndStillRuns)
{
    auto r = std::make_unique<ReverbProbe>();
    r->setSampleRate (100.0); // the shortest filters would get size 0
    // At 100 Hz the all-pass would be 225 * 100 / 44100 = 0.51, so size 1 is a floor; comb 0 gives
    // 1116 * 100 / 44100 = 2.5, stored as 2.
    EXPECT_EQ (r->allPass[0][3].size, 1);
    EXPECT_EQ (r->comb[0][0].size, 2);
    std::vector<float> l (64, 0.5f), rr (64, -0.5f);
    r->processStereo (l.data(), rr.data(), 64);
    for (float x : l)
        EXPECT_TRUE (std::isfinite (x));
}

TEST (Reverb, SameRateTwiceKeepsIndicesAndClears)
{
    auto r = std::make_unique<ReverbProbe>();
    r->setSampleRate (48000.0);
    auto l = noise (777, 1), rr = noise (777, 2);
    r->processStereo (l.data(), rr.data(), 777);
    const int index = r->comb[0][0].index;
    // The comb holds 1214 samples at 48000, so 777 samples advance the index without wrapping.
    EXPECT_EQ (index, 777);
    // Setting the same rate again clears the buffers but keeps the indices; a different rate
    // resets them to 0.
    r->setSampleRate (48000.0);
    EXPECT_EQ (r->comb[0][0].index, index);
    for (int i = 0; i < r->comb[0][0].size; ++i)
        ASSERT_EQ (r->comb[0][0].buffer[i], 0.0f);
    r->setSampleRate (44100.0);
    EXPECT_EQ (r->comb[0][0].index, 0);
}

TEST (Reverb, DryOnlyDoublesInput)
{
    auto r = std::make_unique<MReverb>();
    r->setSampleRate (48000.0);
    r->setParameters (params (0.5f, 0.5f, 0.0f, 1.0f));
    auto l = noise (2000, 3), rr = noise (2000, 4);
    auto l0 = l, r0 = rr;
    r->processStereo (l.data(), rr.data(), 2000);
    // Checking starts at 480, once the 10 ms dry ramp has settled. With wet 0 and dry level 1, the
    // output is expected to be exactly twice the input.
    for (int i = 480; i < 2000; ++i)
    {
        ASSERT_EQ (l[(size_t) i], 2.0f * l0[(size_t) i]) << i;
        ASSERT_EQ (rr[(size_t) i], 2.0f * r0[(size_t) i]) << i;
    }
}

TEST (Reverb, WidthControlsCrossMix)
{
    // Left input only, wet only after the ramps settled.
    for (float width : { 1.0f, 0.0f })
    {
        auto r = std::make_unique<MReverb>();
        r->setParameters (params (0.8f, 0.2f, 1.0f, width));
        r->setSampleRate (48000.0);
        const int n = 20000;
        std::vector<float> l (n, 0.0f), rr (n, 0.0f);
        l[0] = 1.0f;
        r->processStereo (l.data(), rr.data(), n);
        double energyL = 0.0, energyR = 0.0;
        for (int i = 1; i < n; ++i)
        {
            energyL += (double) l[(size_t) i] * l[(size_t) i];
            energyR += (double) rr[(size_t) i] * rr[(size_t) i];
            // At width 0, the left and right outputs must be equal at every sample.
            if (width == 0.0f)
                ASSERT_EQ (l[(size_t) i], rr[(size_t) i]) << i;
        }
        EXPECT_GT (energyL, 0.0);
        if (width == 1.0f)
            EXPECT_EQ (energyR, 0.0);
    }
}

TEST (Reverb, FreezeKeepsTailAndMutesInput)
{
    auto r = std::make_unique<ReverbProbe>();
    r->setSampleRate (48000.0);
    r->setParameters (params (0.5f, 0.5f, 1.0f, 1.0f));
    auto l = noise (4000, 5), rr = noise (4000, 6);
    r->processStereo (l.data(), rr.data(), 4000);

    r->setParameters (params (0.5f, 0.5f, 1.0f, 1.0f, 0.5f));
    // Freeze sets the input gain to 0, the feedback target to 1 and the damping target to 0, so
    // the combs recirculate their contents without taking in new input.
    EXPECT_EQ (r->gain, 0.0f);
    EXPECT_EQ (r->feedbackRamp.getTargetValue(), 1.0f);
    EXPECT_EQ (r->dampingRamp.getTargetValue(), 0.0f);
    std::vector<float> zl (48000, 0.0f), zr (48000, 0.0f);
    r->processStereo (zl.data(), zr.data(), 48000);
    double late = 0.0;
    for (int i = 40000; i < 48000; ++i)
        late += std::fabs (zl[(size_t) i]);
    EXPECT_GT (late / 8000.0, 1e-3); // the tail still circulates after a second
}

TEST (Reverb, RoomSizeNeverMakesFeedbackReachOne)
{
    struct Case { float room; float feedback; };
    // Room maps onto feedback from 0.7 to 0.98 and is clamped at both ends: 1.5 and 1e30 give
    // 0.98, and -3 gives 0.7.
    const Case cases[] = { { 0.0f, 0.7f }, { 1.0f, 0.98f }, { 1.5f, 0.98f }, { 1e30f, 0.98f }, { -3.0f, 0.7f } };
    for (const auto& c : cases)
    {
        auto r = std::make_unique<ReverbProbe>();
        r->setParameters (params (c.room, 0.5f, 0.5f, 1.0f));
        EXPECT_FLOAT_EQ (r->feedbackRamp.getTargetValue(), c.feedback) << c.room;
        EXPECT_LT (r->feedbackRamp.getTargetValue(), 1.0f);
    }
    // Not finite: ignored.
    auto r = std::make_unique<ReverbProbe>();
    // A NaN room size is ignored, and the stored value stays at the 0.5 it held before the call.
    r->setParameters (params (std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f, 1.0f));
    EXPECT_EQ (r->getParameters().roomSize, 0.5f);
}

TEST (Reverb, BlockEqualsSampleBySample)
{
    // Rates where every filter is longer than a chunk and where the combs are
    // shorter than one (the block form then runs them differently), and
    // blocks cut at odd places, so that filter positions wrap inside blocks.
    struct Case { double rate; int block; };
    const Case cases[] = { { 44100.0, 20000 }, { 48000.0, 512 }, { 48000.0, 61 }, { 48000.0, 1 },
                           { 96000.0, 333 }, { 8000.0, 256 }, { 8000.0, 77 }, { 3000.0, 1000 } };
    const int n = 20000; // several turns of every filter
    const auto l0 = noise (n, 7), r0 = noise (n, 8);
    // The comb banks and all-passes of AVX-512, of AVX and the 128-bit ones (as
    // far as the processor has them).
    struct Restore { ~Restore() { widevectors::allow (true); widevectors::allow512 (true); } } restore;
    // Each case runs with the AVX-512, AVX and 128-bit paths in turn; the Restore destructor
    // re-enables both flags even when an assertion exits early.
    for (const int width : { 512, 256, 128 })
    for (const auto& c : cases)
    {
        widevectors::allow (width > 128);
        widevectors::allow512 (width > 256);
        auto a = std::make_unique<ReverbProbe>();
        auto b = std::make_unique<ReverbProbe>();
        for (auto* r : { a.get(), b.get() })
        {
            r->setSampleRate (c.rate);
            r->setParameters (params (0.9f, 0.3f, 0.6f, 0.7f)); // ramps run during the block
        }
        auto l = l0, rr = r0, bl = l0, br = r0;
        for (int start = 0; start < n; start += c.block)
        {
            const int len = std::min (c.block, n - start);
            // This is true only for the first block starting at or after n / 2. With blocks of
            // 333, that block starts at 10323, since the previous start 9990 lies below 10000.
            if (start >= n / 2 && start - c.block < n / 2)
                b->setParameters (params (0.5f, 0.8f, 0.4f, 0.2f, 1.0f)); // frozen halfway
            b->processStereo (bl.data() + start, br.data() + start, len);
        }
        for (int i = 0; i < n; ++i)
        {
            // The reference repeats the same block-start test on each sample, so its parameters
            // change at the same sample index as b's.
            const int blockStart = (i / c.block) * c.block;
            if (blockStart >= n / 2 && blockStart - c.block < n / 2 && i == blockStart)
                a->setParameters (params (0.5f, 0.8f, 0.4f, 0.2f, 1.0f));
            a->processReference (l[(size_t) i], rr[(size_t) i]);
            ASSERT_EQ (l[(size_t) i], bl[(size_t) i]) << c.rate << " " << c.block << " " << i << " width " << width;
            ASSERT_EQ (rr[(size_t) i], br[(size_t) i]) << c.rate << " " << c.block << " " << i << " width " << width;
        }
        for (int j = 0; j < engine::reverbNumCombs; ++j)
            for (int ch = 0; ch < 2; ++ch)
            {
                // Beyond equal outputs, each comb's position and stored state must match, so the
                // next block would continue identically.
                ASSERT_EQ (a->comb[ch][j].index, b->comb[ch][j].index);
                ASSERT_EQ (a->comb[ch][j].last, b->comb[ch][j].last);
            }
    }
}

TEST (Reverb, MonoLeavesRightFiltersAlone)
{
    auto r = std::make_unique<ReverbProbe>();
    r->setSampleRate (48000.0);
    auto m = noise (500, 9);
    r->processMono (m.data(), 500);
    // Mono runs only the left bank: the left index advances by 500, while the right bank keeps
    // index 0 and a zero buffer.
    EXPECT_EQ (r->comb[0][0].index, 500);
    EXPECT_EQ (r->comb[1][0].index, 0);
    for (int i = 0; i < r->comb[1][0].size; ++i)
        ASSERT_EQ (r->comb[1][0].buffer[i], 0.0f);
}
