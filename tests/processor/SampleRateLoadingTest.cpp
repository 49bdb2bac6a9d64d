// The host's sample rate reaches the whole engine, the effect rack included, also when
// the host prepares while a load holds the engine.
#include "CDRN.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace libraryfixture;

namespace
{
class SampleRateLoadingTest : public HeadlessSettingsTest
{
protected:
    void SetUp() override
    {
        HeadlessSettingsTest::SetUp();

        // "a" waits at its missing sample (the chooser hook runs on the message thread
        // while the load job waits for it); "b" switches the delay on.
        ASSERT_TRUE (writeSample (lib.file ("samples/tone.wav")));
        ASSERT_TRUE (writeInstrument (lib.file ("a.kwo"), "A", "Maker", { "samples/tone.wav", "gone/missing.wav" }));
        testsupport::KwoInstrument echo;
        echo.name = "B";
        echo.vendor = "Maker";
        echo.settings.delayOn = 1;
        echo.settings.delayTime = 0.25f;
        echo.settings.delayFeedback = 0.25f;
        echo.settings.delayMix = 0.5f;
        testsupport::KwoGroup group;
        group.name = "Group";
        testsupport::KwoRegion region;
        region.samplePath = "samples/tone.wav";
        group.regions.push_back (region);
        echo.groups.push_back (group);
        ASSERT_TRUE (testsupport::writeKwo (lib.file ("b.kwo"), echo));
        rememberFolder (juce::String (lib.path()));
    }

    static bool waitForLoad (CDRN& p) { return pumpUntil ([&p] { return ! p.loading.load(); }); }

    testsupport::TempFolder lib;
};
} // namespace

// The first preparation arrives while the first load runs: the rate is handed over when
// the load ends, even when it equals the rate the engine starts with (44.1 kHz), so the
// delay's filters are designed and its lines sized for it.
TEST_F (SampleRateLoadingTest, RateSetDuringTheFirstLoadPreparesTheEffects)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        CDRN p;
        int asked = 0;
        p.chooseFolderHook = [&p, &asked, rate] (const juce::String&, const juce::File&)
        {
            if (asked++ == 0)
                p.prepareToPlay (rate, 512);   // the host prepares while the load waits here
            return juce::File();
        };
        ASSERT_TRUE (waitForLoad (p));
        ASSERT_EQ (asked, 1);
        EXPECT_EQ (p.instrument.name, "A");
        EXPECT_EQ (p.instrument.getSampleRate(), (float) rate);

        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForLoad (p));
        ASSERT_EQ (p.instrument.name, "B");

        const auto& rack = p.instrument.effectRack;
        EXPECT_EQ (rack.sampleRate, rate);
        EXPECT_TRUE (rack.delayOn);
        EXPECT_EQ (rack.delay.lengthLeft, (std::int32_t) (0.25f * (float) rate));
        EXPECT_EQ (rack.delay.lengthRight, (std::int32_t) (0.25f * (float) rate));
        for (int ch = 0; ch < 2; ++ch)
        {
            // Designed filters pass the repeats; undesigned ones (all zero) mute them.
            EXPECT_EQ (rack.delay.lowPass[ch].frequency, 12000.0f);
            EXPECT_EQ (rack.delay.highPass[ch].frequency, 150.0f);
            EXPECT_NE (rack.delay.lowPass[ch].b0, 0.0f);
            EXPECT_NE (rack.delay.highPass[ch].b0, 0.0f);
        }
    }
}
