/*
 * Tests MStereoDelay and MChorus by reaching into their public state. For the delay: how times and
 * rates map to line lengths, which times are ignored, an impulse repeating through feedback and
 * the low/high-pass pair, dry output at zero mix, and block processing matching per-sample
 * processing bit for bit across line lengths, splits and mid-run changes. For the chorus: line
 * sizes and oscillator rates after prepare, fixed delays at zero depth, cross feedback, extreme
 * settings, MDelayLine reads with wraparound, sineOfPhase against the rounded double sine, and
 * block processing at each vector width against per-sample processing. Ramps are often pinned with
 * setCurrentAndTargetValue so outputs do not depend on ramp progress.
 */
#include "dsp/MChorus.h"
#include "dsp/MStereoDelay.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Returns a delay already prepared at the given rate; callers still set times, mix and feedback.
std::unique_ptr<MStereoDelay> preparedDelay (double rate)
{
    auto d = std::make_unique<MStereoDelay>();
    d->prepare (rate);
    return d;
}

// Wet-only output of the left line for an impulse at sample 0.
std::vector<float> leftImpulseResponse (MStereoDelay& d, int n)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        d.process (i == 0 ? 1.0f : 0.0f, 0.0f);
        out[(size_t) i] = d.outLeft;
    }
    return out;
}
} // namespace

TEST (StereoDelay, TimesGiveLengthsBoundedByLine)
{
    struct Case { float seconds; float rate; std::int32_t expected; };
    // 0.25 s at 48 kHz is 12000 samples; 8 s at 192 kHz fills the 1536000-sample line; 8 s at 384
    // kHz (3072000) and an infinite rate are limited to the line; 0 and negative times give 0.
    const Case cases[] = {
        { 0.25f, 48000.0f, 12000 },
        { 8.0f, 192000.0f, 1536000 },      // the full line
        { 8.0f, 384000.0f, 1536000 },      // would pass the end: limited to the line
        { 0.0f, 48000.0f, 0 },
        { -1.0f, 48000.0f, 0 },            // like a length of 0: one sample
        { 1.0f, kInf, 1536000 },
    };
    for (const auto& c : cases)
    {
        MStereoDelay d;
        d.setTimeLeft (c.seconds, c.rate);
        d.setTimeRight (c.seconds, c.rate);
        EXPECT_EQ (d.lengthLeft, c.expected) << c.seconds << " s at " << c.rate;
        EXPECT_EQ (d.lengthRight, c.expected);
        // timeLeft keeps the seconds as given, even where the length was limited or a negative
        // time gave 0.
        EXPECT_EQ (d.timeLeft, c.seconds);
    }
}

TEST (StereoDelay, IgnoredTimesKeepPreviousLength)
{
    // Times above 8 s, NaN and both infinities are ignored, while -1 in the previous test was
    // accepted as 0.
    const float ignored[] = { 8.5f, 24.0f, kNaN, kInf, -kInf };
    for (float t : ignored)
    {
        MStereoDelay d;
        d.setTimeLeft (0.5f, 48000.0f);
        d.setTimeRight (0.25f, 48000.0f);
        d.setTimeLeft (t, 48000.0f);
        d.setTimeRight (t, 48000.0f);
        EXPECT_EQ (d.lengthLeft, 24000);
        EXPECT_EQ (d.timeLeft, 0.5f);
        EXPECT_EQ (d.lengthRight, 12000);
        EXPECT_EQ (d.timeRight, 0.25f);
    }
    MStereoDelay d;
    // A valid time with a NaN rate gives length 0 on a fresh delay.
    d.setTimeLeft (0.5f, kNaN);
    EXPECT_EQ (d.lengthLeft, 0);
}

TEST (StereoDelay, ImpulseRepeatsWithFeedbackThroughFilters)
{
    auto d = preparedDelay (48000.0);
    d->setTimeLeft (0.25f, 48000.0f);
    d->setTimeRight (0.25f, 48000.0f);
    d->setMix (1.0f);
    d->setFeedback (0.5f);
    // Pinning the ramp makes the mix 1 from the first sample, so the output is purely wet.
    d->mixRamp.setCurrentAndTargetValue (1.0f);

    const auto out = leftImpulseResponse (*d, 36000 + 50);
    // 0.25 s at 48 kHz is 12000 samples, so nothing comes out before sample 12000.
    for (int i = 0; i < 12000; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;

    // Reference: the filter pair's response to an impulse, and to half an impulse.
    MDelayFilter lp, hp;
    const double q = 1.0 / (double) std::sqrt (2.0f);
    lp.design (MDelayFilter::lowPassType, 12000.0, 48000.0, q, 0.0);
    hp.design (MDelayFilter::highPassType, 150.0, 48000.0, q, 0.0);
    // Impulses of 1, 0.5 and 0.25 at 12000, 24000 and 36000 (each repeat halved by feedback 0.5),
    // sent through one low-pass at 12 kHz then high-pass at 150 Hz whose state carries across; the
    // exact comparison below requires the delay's wet path to give these very values.
    std::vector<float> ref (36050, 0.0f);
    for (int i = 0; i < 36050; ++i)
    {
        float x = 0.0f;
        if (i == 12000) x = 1.0f;
        if (i == 24000) x = 0.5f;
        if (i == 36000) x = 0.25f;
        ref[(size_t) i] = hp.process (lp.process (x));
    }
    for (int i = 12000; i < 36050; ++i)
        ASSERT_EQ (out[(size_t) i], ref[(size_t) i]) << i;
    // Guards against the comparisons passing on an all-zero output.
    EXPECT_NE (out[12000], 0.0f);
}

TEST (StereoDelay, MixZeroPassesDryAndBlockEqualsSamples)
{
    auto d = preparedDelay (48000.0);
    d->setMix (0.0f);
    d->mixRamp.setCurrentAndTargetValue (0.0f);
    d->setTimeLeft (0.01f, 48000.0f);
    for (int i = 0; i < 1000; ++i)
    {
        const float l = std::sin ((float) i * 0.1f), r = -l;
        d->process (l, r);
        // At mix 0 both outputs equal the dry inputs exactly.
        ASSERT_EQ (d->outLeft, l);
        ASSERT_EQ (d->outRight, r);
    }

    auto a = preparedDelay (44100.0);
    auto b = preparedDelay (44100.0);
    for (auto* x : { a.get(), b.get() })
    {
        x->setTimeLeft (0.003f, 44100.0f);
        x->setTimeRight (0.0041f, 44100.0f);
        x->setFeedback (0.6f);
        x->setMix (0.3f); // ramps during the run
    }
    std::vector<float> l (2000), r (2000);
    for (int i = 0; i < 2000; ++i)
    {
        l[(size_t) i] = std::sin ((float) i * 0.05f);
        r[(size_t) i] = std::cos ((float) i * 0.031f);
    }
    auto bl = l, br = r;
    b->processBlock (bl.data(), br.data(), 2000);
    for (int i = 0; i < 2000; ++i)
    {
        a->process (l[(size_t) i], r[(size_t) i]);
        ASSERT_EQ (a->outLeft, bl[(size_t) i]) << i;
        ASSERT_EQ (a->outRight, br[(size_t) i]) << i;
    }
}

TEST (StereoDelay, BlockEqualsSampleBySampleForAnyLineLengthAndSplit)
{
    // Lines shorter than the block form's chunk (a repeat written in a chunk
    // is read back within it), a length of 0, long lines; blocks cut
    // anywhere; a mix ramp and a new time starting between blocks.
    struct Case { int lengthLeft; int lengthRight; int block; };
    const Case cases[] = { { 0, 1, 64 }, { 5, 3, 1 }, { 17, 63, 7 }, { 64, 65, 64 }, { 129, 40, 333 }, { 12000, 700, 512 } };
    const int n = 30000;
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = std::sin ((float) i * 0.05f) * (i % 997 == 0 ? 4.0f : 1.0f);
        r[(size_t) i] = std::cos ((float) i * 0.031f);
    }
    for (const auto& c : cases)
    {
        auto a = preparedDelay (48000.0);
        auto b = preparedDelay (48000.0);
        for (auto* d : { a.get(), b.get() })
        {
            // The 1e-7 s added to each time keeps the conversion from falling short; the two
            // asserts below confirm the lengths come out as listed.
            d->setTimeLeft ((float) c.lengthLeft / 48000.0f + 1e-7f, 48000.0f);
            d->setTimeRight ((float) c.lengthRight / 48000.0f + 1e-7f, 48000.0f);
            d->setFeedback (0.7f);
            d->setMix (0.6f);
        }
        ASSERT_EQ (a->lengthLeft, c.lengthLeft);
        ASSERT_EQ (a->lengthRight, c.lengthRight);
        const int change = n / 2 + 3;
        for (int start = 0; start < n;)
        {
            // Block ends are capped at change so one block boundary falls exactly where both
            // delays get a new mix and left time.
            const int end = std::min (start + c.block, start < change ? change : n);
            auto bl = std::vector<float> (l.begin() + start, l.begin() + end);
            auto br = std::vector<float> (r.begin() + start, r.begin() + end);
            b->processBlock (bl.data(), br.data(), end - start);
            for (int i = start; i < end; ++i)
            {
                a->process (l[(size_t) i], r[(size_t) i]);
                ASSERT_EQ (a->outLeft, bl[(size_t) (i - start)]) << "case " << c.lengthLeft << " sample " << i;
                ASSERT_EQ (a->outRight, br[(size_t) (i - start)]) << "case " << c.lengthLeft << " sample " << i;
            }
            // After each block, the last outputs of both delays match as well.
            EXPECT_EQ (a->outLeft, b->outLeft);
            EXPECT_EQ (a->outRight, b->outRight);
            start = end;
            if (start == change)
                for (auto* d : { a.get(), b.get() })
                    d->setMix (0.2f), d->setTimeLeft (0.001f, 48000.0f);
        }
        // The write positions of both lines end equal, so the two forms advanced their lines
        // identically.
        EXPECT_EQ (a->writeLeft, b->writeLeft);
        EXPECT_EQ (a->writeRight, b->writeRight);
    }
}

TEST (Chorus, DepthZeroGivesConstantDelays)
{
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        MChorus c;
        c.prepare (rate);
        c.setDepth (0.0f);
        c.depthRamp.setCurrentAndTargetValue (0.0f);
        for (int i = 0; i < 100; ++i)
        {
            float l = 0.0f, r = 0.0f;
            c.process (l, r);
            // At zero depth the delays stay at 100.002 and 110.0015 samples for every sample rate
            // tried.
            ASSERT_EQ (c.delayLeft, 100.002f);
            ASSERT_EQ (c.delayRight, 110.0015f);
        }
    }
}

TEST (Chorus, PrepareSetsLinesAndOscillators)
{
    struct Case { float rate; std::int32_t length; };
    // Below 10 Hz the lines still hold one sample.
    const Case cases[] = { { 44100.0f, 4410 }, { 48000.0f, 4800 }, { 10.0f, 1 }, { 5.0f, 1 }, { 0.0f, 1 }, { kNaN, 1 } };
    for (const auto& c : cases)
    {
        MChorus ch;
        ch.setRate (3.0f);
        ch.prepare (c.rate);
        // Each line holds rate / 10 samples (4410 at 44.1 kHz), with a floor of one sample.
        EXPECT_EQ (ch.lineLeft.length, c.length) << c.rate;
        EXPECT_EQ (ch.lineRight.length, c.length);
        // The oscillators run at 0.7 and 0.9 after prepare even though setRate (3) came first.
        EXPECT_EQ (ch.lfoLeft.frequency, 0.7f);
        EXPECT_EQ (ch.lfoRight.frequency, 0.9f);
        for (int i = 0; i < 50; ++i)
        {
            float l = 0.5f, r = -0.5f;
            ch.process (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << c.rate;
        }
    }
}

TEST (Chorus, CrossFeedbackReachesOtherChannel)
{
    MChorus c;
    c.prepare (48000.0f);
    c.setMix (1.0f);
    c.mixRamp.setCurrentAndTargetValue (1.0f);
    c.setDepth (0.0f);
    c.depthRamp.setCurrentAndTargetValue (0.0f);
    float maxLeft = 0.0f, maxRight = 0.0f;
    int firstLeft = -1;
    for (int i = 0; i < 1000; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
        c.process (l, r);
        if (firstLeft < 0 && l != 0.0f)
            firstLeft = i;
        maxLeft = std::max (maxLeft, std::fabs (l));
        maxRight = std::max (maxRight, std::fabs (r));
    }
    EXPECT_EQ (firstLeft, 100); // 100.002 samples: interpolated between 100 and 101
    EXPECT_GT (maxLeft, 0.5f);
    // The right input is silent, so whatever reaches the right output comes through cross
    // feedback; it must lie between 0.1 and 0.46.
    EXPECT_GT (maxRight, 0.1f);
    EXPECT_LT (maxRight, 0.46f);
}

TEST (Chorus, ExtremeSettingsNeitherHangNorProduceNaN)
{
    const float values[] = { 1e30f, -1e30f, 3e38f, kNaN, kInf, -kInf, 1e7f };
    const auto start = std::chrono::steady_clock::now();
    for (float v : values)
    {
        MChorus c;
        c.prepare (48000.0f);
        c.setRate (v);
        c.setDepth (v);
        c.setMix (0.5f);
        // NaN passes this test, so NaN, infinity and large positive values all become starting
        // phases.
        if (! (v < 0.0f))
            c.lfoLeft.phase = v; // a phase already out of range
        for (int i = 0; i < 2000; ++i)
        {
            float l = std::sin ((float) i), r = 0.25f;
            c.process (l, r);
            ASSERT_FALSE (std::isnan (l) || std::isnan (r)) << v << " at " << i;
        }
        // The phase ends finite even when it started at NaN or infinity.
        EXPECT_TRUE (std::isfinite (c.lfoLeft.phase));
    }
    // Generous bound: a wrap loop that does not end would never get here.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (20));
}

TEST (Chorus, DelayLineReadWrapsAndInterpolates)
{
    MDelayLine line;
    line.resize (8);
    for (int i = 0; i < 8; ++i)
        line.data[(size_t) i] = (float) i;
    // Every case fits a read at writeIndex minus delay taken modulo 8, interpolated linearly:
    // delay 4 lands on index 7, 11 and -5 on index 0, and 8000001 on index 2.
    line.writeIndex = 3;
    struct Case { float delay; float expected; };
    const Case cases[] = {
        { 1.0f, 2.0f }, { 3.0f, 0.0f }, { 4.0f, 7.0f }, { 3.5f, 3.5f }, // 7.5: between 7 and wrap to 0
        { 0.5f, 2.5f }, { 11.0f, 0.0f }, { -5.0f, 0.0f }, { 8000001.0f, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (line.read (c.delay), c.expected) << c.delay;
    EXPECT_TRUE (std::isfinite (line.read (kNaN)));
    EXPECT_TRUE (std::isfinite (line.read (kInf)));
}

TEST (Chorus, OscillatorSineIsTheRoundedSine)
{
    // Against the sine in double precision rounded to float: at most one unit
    // in the last place anywhere (the double result may itself round the other
    // way), and the same value nearly everywhere. Covers the folding points,
    // both ends of the turn, negative and far-out phases.
    int differing = 0, total = 0;
    const auto check = [&] (float x) {
        const float expected = (float) std::sin ((double) x);
        const float got = sineOfPhase (x);
        ++total;
        if (got != expected)
        {
            ++differing;
            // A differing result is allowed only one float step above or below the rounded double
            // sine.
            ASSERT_TRUE (got == std::nextafter (expected, 2.0f) || got == std::nextafter (expected, -2.0f))
                << "phase " << x << ": " << got << " vs " << expected;
        }
    };
    for (int i = 0; i < 2000000; ++i)
        check (-7.0f + 14.0f * (float) i / 2000000.0f);
    for (float x : { 0.0f, -0.0f, 1e-30f, 1.5707963f, 1.5707964f, 3.1415925f, 3.1415927f, 4.712389f,
                     6.2831850f, 6.2831855f, 63.99f, 64.5f, -100.0f, 1e6f, 3e38f })
        check (x);
    EXPECT_LT (differing, total / 1000);
    // NaN and infinite phases give NaN.
    EXPECT_TRUE (std::isnan (sineOfPhase (kNaN)));
    EXPECT_TRUE (std::isnan (sineOfPhase (kInf)));
}

TEST (Chorus, BlockEqualsSampleBySample)
{
    // Cases: the rates after prepare, a fast sweep with many phase wraps, a
    // negative rate (the phase runs down without wrapping), phases far out of
    // range, depth and mix ramps starting mid-block; a negative depth whose
    // delays sweep through the samples the same block writes (and below 0),
    // and lines shorter than a block.
    struct Case { float rate; float depth; float startPhase; int block; float sampleRate = 48000.0f; };
    const Case cases[] = {
        { 0.0f, 0.5f, 0.0f, 512 }, { 40.0f, 1.0f, 0.0f, 64 }, { 40.0f, 0.7f, 0.0f, 1 },
        { -13.0f, 0.9f, 0.0f, 100 }, { 3.0f, 0.6f, 1000.0f, 7 }, { 9.0f, 0.3f, 6.2831850f, 4096 },
        { 2.0f, 0.5f, kNaN, 33 }, { 5.0f, -1.2f, 0.0f, 256 }, { 0.5f, 0.4f, 0.0f, 200, 400.0f },
    };
    const int n = 40000;
    // The 512-, 256- and 128-bit block forms (as far as the processor has them).
    struct Restore { ~Restore() { widevectors::allow (true); widevectors::allow512 (true); } } restore;
    for (int width : { 512, 256, 128 })
    for (const auto& c : cases)
    {
        // 512 allows both wide forms, 256 only the 256-bit form, 128 neither.
        widevectors::allow (width > 128);
        widevectors::allow512 (width > 256);
        MChorus reference, block;
        for (MChorus* ch : { &reference, &block })
        {
            ch->prepare (c.sampleRate);
            // Rate 0 keeps the oscillator rates that prepare sets.
            if (c.rate != 0.0f)
                ch->setRate (c.rate);
            ch->lfoLeft.phase = c.startPhase;
            // The right oscillator starts at the negated phase, so a NaN start reaches both
            // channels.
            ch->lfoRight.phase = -c.startPhase;
        }
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = 0.6f * std::sin ((float) i * 0.013f) + 0.2f * std::sin ((float) i * 0.29f);
            r[(size_t) i] = 0.5f * std::sin ((float) i * 0.021f + 1.0f);
        }
        auto bl = l, br = r;
        const int change = 10001;   // not on a block boundary
        for (int i = 0; i < n; ++i)
        {
            if (i == change)
                reference.setDepth (c.depth), reference.setMix (0.8f);
            reference.process (l[(size_t) i], r[(size_t) i]);
        }
        for (int start = 0; start < n;)
        {
            // Block ends are capped at change so the block form gets its new depth and mix at the
            // same sample as the reference.
            const int end = std::min (start + c.block, start < change ? change : n);
            block.processBlock (bl.data() + start, br.data() + start, end - start);
            start = end;
            if (start == change)
                block.setDepth (c.depth), block.setMix (0.8f);
        }

        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (bl[(size_t) i], l[(size_t) i]) << "rate " << c.rate << " block " << c.block << " sample " << i;
            ASSERT_EQ (br[(size_t) i], r[(size_t) i]) << "rate " << c.rate << " block " << c.block << " sample " << i;
        }
        // Beyond the samples, the block form must leave the oscillator phases and the write
        // position exactly where the reference leaves them.
        EXPECT_EQ (block.lfoLeft.phase, reference.lfoLeft.phase);
        EXPECT_EQ (block.lfoRight.phase, reference.lfoRight.phase);
        EXPECT_EQ (block.lineLeft.writeIndex, reference.lineLeft.writeIndex);
    }
}
