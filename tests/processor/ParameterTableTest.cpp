// The host parameters built from the engine's table of settings fields carry the
// numbers, ranges, defaults and skews hosts have always seen: the values below are
// written out by hand, not taken from the table.
#include "CDRN.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One hand-written row per host parameter: its ID, whether it is an on/off switch, and its float
// range bounds, default and skew in real (not normalised) units.
struct Expected
{
    std::string id;
    bool isSwitch;
    float start, end, defaultValue, skew;
};

class ParameterTableTest : public libraryfixture::SettingsTest
{
protected:
    // A fresh temporary folder that starts with nothing in it.
    testsupport::TempFolder empty;
};
} // namespace

TEST_F (ParameterTableTest, RangesDefaultsAndSkewsAsHostsKnowThem)
{
    // Remembered before the processor is built, so construction starts from the empty folder
    // rather than any earlier one.
    rememberFolder (juce::String (empty.path()));
    auto p = std::make_unique<CDRN>();
    // Parameters are read only once loading has finished and no jobs remain; if pumpUntil gives
    // up, the test stops here.
    ASSERT_TRUE (libraryfixture::pumpUntil ([&p] { return ! p->loading && p->jobPool.getNumJobs() == 0; }));

    // Order matters: row i is compared with the processor's i-th parameter, so a reordered table
    // fails even if every value matches.
    std::vector<Expected> expected = {
        { "2", false, -60.0f, 6.0f, 0.0f, 1.0f },    { "3", false, -1.0f, 1.0f, 0.0f, 1.0f },
        { "1", false, 0.0f, 1.0f, 0.0f, 0.2f },      { "10", false, 0.0f, 1.0f, 1.0f, 0.2f },
        { "4", false, 0.001f, 20.0f, 1.0f, 1.0f },   { "5", false, 0.0f, 1.0f, 1.0f, 1.0f },
        { "200", true, 0, 1, 0, 1 }, { "400", false, 0, 1, 0, 1 }, { "401", false, 0, 1, 0, 1 }, { "402", false, 0, 1, 0, 1 },
        { "201", true, 0, 1, 0, 1 }, { "405", false, 0, 8, 0, 1 }, { "406", false, 0, 1, 0, 1 }, { "407", false, 0, 1, 0, 1 },
        { "202", true, 0, 1, 0, 1 }, { "409", false, 0, 1, 0, 1 }, { "408", false, 0, 1, 0, 1 }, { "410", false, 0, 1, 0, 1 },
        { "203", true, 0, 1, 0, 1 }, { "411", false, 0, 1, 0, 1 }, { "412", false, 0, 1, 0, 1 }, { "413", false, 0, 1, 0, 1 },
        { "414", false, 0, 1, 0, 1 },
    };
    // Ten groups of seven rows each, giving 23 + 70 = 93 parameters in all.
    for (int k = 0; k < 10; ++k)
    {
        // Group IDs are the group number, a space, then the row ID, e.g. "3 107".
        const std::string g = std::to_string (k) + " ";
        for (const Expected& e : std::vector<Expected> {
                 { "100", false, -60.0f, 6.0f, 0.0f, 1.0f }, { "106", false, -1.0f, 1.0f, 0.0f, 1.0f },
                 { "107", false, -12.0f, 12.0f, 0.0f, 1.0f }, { "101", false, 0.0f, 2.0f, 1.0f, 1.0f },
                 { "102", false, 0.0f, 2.0f, 1.0f, 1.0f }, { "103", false, 0.0f, 2.0f, 1.0f, 1.0f },
                 { "104", false, 0.0f, 2.0f, 1.0f, 1.0f } })
            expected.push_back ({ g + e.id, e.isSwitch, e.start, e.end, e.defaultValue, e.skew });
    }

    const auto& parameters = p->getParameters();
    ASSERT_EQ ((std::size_t) parameters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const Expected& e = expected[i];
        // Every parameter must carry an ID; the index is printed on failure to locate the row.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[(int) i]);
        ASSERT_NE (withId, nullptr) << i;
        EXPECT_EQ (withId->paramID.toStdString(), e.id) << i;
        // Switches are checked only for their type and an off default; their range columns are
        // ignored.
        if (e.isSwitch)
        {
            auto* b = dynamic_cast<juce::AudioParameterBool*> (withId);
            ASSERT_NE (b, nullptr) << e.id;
            EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (b)->getDefaultValue(), 0.0f) << e.id;
            continue;
        }
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId);
        ASSERT_NE (f, nullptr) << e.id;
        EXPECT_EQ (f->range.start, e.start) << e.id;
        EXPECT_EQ (f->range.end, e.end) << e.id;
        EXPECT_EQ (f->range.skew, e.skew) << e.id;
        // Zero interval means the value is continuous, with no stepping.
        EXPECT_EQ (f->range.interval, 0.0f) << e.id;
        // getDefaultValue is normalised to 0..1, so it is mapped back through the range; for "4"
        // that yields 1.0 within 0.001..20.
        EXPECT_EQ (f->range.convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()), e.defaultValue) << e.id;
    }
}
