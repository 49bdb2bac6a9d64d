// Host parameters and the host's saved state of the processor.
#include "CDRN.h"
#include "CDRNParameters.h"
#include "LibraryFixture.h"
#include "files/SampleMemory.h"
#include "instrument/SavedState.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using libraryfixture::pumpUntil;

// Searches the processor's parameters in order for the one whose paramID matches. Returns nullptr
// when no parameter has that ID, so callers that dereference the result rely on the ID existing.
juce::AudioProcessorParameterWithID* parameterById (CDRN& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID == id)
                return withId;
    return nullptr;
}

// Sets a parameter by its normalised 0..1 value, as a host automates it. A fatal assertion here
// only leaves this helper, not the calling test, so an unknown ID is reported and the test carries
// on.
void setNormalised (CDRN& p, const juce::String& id, float value)
{
    auto* parameter = parameterById (p, id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (value);
}

// Compares raw memory rather than fields, so any changed word in a settings record counts,
// whatever its type.
bool sameBytes (const void* a, const void* b, std::size_t size) { return std::memcmp (a, b, size) == 0; }

// An instrument file whose groups carry distinct volumes; group `activeGroup` is active.
bool writeGroupedInstrument (const std::string& path, int groups, int activeGroup = 0)
{
    // The instrument may sit in a subfolder, so its parent is created before writeKwo writes the
    // file.
    juce::File (juce::String (path)).getParentDirectory().createDirectory();
    testsupport::KwoInstrument kwo;
    // These three instrument values are ones a restored state must not replace: colour 0x7F102030,
    // effect depth 0.125 and hard clip 1 come from the file on every processor.
    kwo.settings.colour = 0x7F102030;
    kwo.settings.effectDepth = 0.125f;
    kwo.settings.hardClip = 1;
    for (int i = 0; i < groups; ++i)
    {
        testsupport::KwoGroup group;
        group.name = "Group " + std::to_string (i);
        // Volumes step down 2 dB per group (group 0 at 0, group 1 at -2, group 2 at -4), which
        // later tests use to tell the file's groups from restored ones.
        group.settings.volume = -2.0f * (float) i;
        // Only the group at activeGroup starts active. With the default 0 the active set is just
        // group 0.
        group.settings.active = i == activeGroup ? 1 : 0;
        // Key-switch groups: the controller reset of a load leaves the active set as
        // the file (or a restore) gives it.
        group.settings.rule = 2;
        group.settings.keyswitchNote = 0;
        kwo.groups.push_back (group);
    }
    // Returns whether writeKwo succeeded; callers wrap it in ASSERT_TRUE.
    return testsupport::writeKwo (path, kwo);
}

// Idle means no load in progress and nothing queued on the job pool. Returns pumpUntil's result,
// so false when that never came about.
bool waitUntilIdle (CDRN& p)
{
    return pumpUntil ([&p] { return ! p.loading && p.jobPool.getNumJobs() == 0; });
}

class ParameterStateTest : public libraryfixture::SettingsTest
{
protected:
    // A processor whose library is `library` (it loads the library's first instrument).
    std::unique_ptr<CDRN> makeProcessor (const std::string& folder)
    {
        // The folder is remembered before construction because the new processor takes its library
        // from the settings and starts loading at once. Waiting for idle means the first
        // instrument is in place, or nothing is for an empty folder.
        rememberFolder (juce::String (folder));
        auto p = std::make_unique<CDRN>();
        // EXPECT rather than ASSERT: a fatal assertion cannot return the pointer from this helper.
        EXPECT_TRUE (waitUntilIdle (*p));
        return p;
    }

    std::unique_ptr<CDRN> makeProcessorWithoutLibrary()
    {
        // The empty temporary folder holds no instrument, so the processor ends with nothing
        // loaded.
        return makeProcessor (empty.path());
    }

    // Both folders are fresh for each test. library receives the .kwo files each test writes, and
    // empty stays empty.
    testsupport::TempFolder library, empty;
};
} // namespace

TEST_F (ParameterStateTest, NinetyThreeParametersInHostOrder)
{
    auto p = makeProcessorWithoutLibrary();
    const auto& parameters = p->getParameters();
    // The host sees a flat list, and its length must equal the engine's 93 before the loop below
    // indexes it.
    ASSERT_EQ (parameters.size(), engine::numHostParameters);

    struct Expected { std::string id, name, label, group; };
    // The 23 instrument and effect parameters in host order. IDs are not in numeric order: Chorus
    // Frequency "408" comes after Chorus Mod "409".
    std::vector<Expected> expected = {
        { "2", "Gain", "dB", "instrument" }, { "3", "Pan", "", "instrument" }, { "1", "Glide Time", "s", "instrument" },
        { "10", "Filter Cutoff Frequency", "", "instrument" }, { "4", "LFO Rate", "hz", "instrument" },
        { "5", "LFO Depth", "", "instrument" },
        { "200", "Distortion Enable", "", "dist" }, { "400", "Distortion Drive", "", "dist" },
        { "401", "Distortion Gain", "", "dist" }, { "402", "Distortion Mix", "", "dist" },
        { "201", "Delay Enable", "", "delay" }, { "405", "Delay Time", "s", "delay" },
        { "406", "Delay Feedback", "", "delay" }, { "407", "Delay Mix", "", "delay" },
        { "202", "Chorus Enable", "", "chorus" }, { "409", "Chorus Mod", "", "chorus" },
        { "408", "Chorus Frequency", "", "chorus" }, { "410", "Chorus Mix", "", "chorus" },
        { "203", "Reverb Enable", "", "reverb" }, { "411", "Reverb Size", "", "reverb" },
        { "412", "Reverb Damping", "", "reverb" }, { "413", "Reverb Width", "", "reverb" },
        { "414", "Reverb Mix", "", "reverb" },
    };
    std::vector<std::string> groupIds, groupNames, groupParamIds, groupParamNames;
    // The seven per-group parameters. numbers, words and labels line up by index.
    const char* numbers[] = { "100", "106", "107", "101", "102", "103", "104" };
    const char* words[] = { "Gain", "Pan", "Tune", "Attack", "Decay", "Sustain", "Release" };
    const char* labels[] = { "dB", "", "semitone", "", "", "", "" };
    // Ten groups of seven add 70 entries. Group k uses k in its IDs but k + 1 in its name: for k =
    // 0 and i = 2 the entry is ID "0 107", name "Group 1 Tune", label "semitone", group ID "Group
    // 1 " with its trailing space.
    for (int k = 0; k < 10; ++k)
    {
        groupIds.push_back ("Group " + std::to_string (k + 1) + " ");
        for (int i = 0; i < 7; ++i)
        {
            groupParamIds.push_back (std::to_string (k) + " " + numbers[i]);
            groupParamNames.push_back (groupIds.back() + words[i]);
            expected.push_back ({ groupParamIds.back(), groupParamNames.back(), labels[i], groupIds.back() });
        }
    }
    // 23 + 10 × 7 = 93.
    ASSERT_EQ ((int) expected.size(), 93);

    const auto& tree = p->getParameterTree();
    // Names are asked with a 100-character limit so they come back whole. The last group returned
    // for a parameter is the one holding it directly, such as "dist", not a top-level group.
    for (int i = 0; i < 93; ++i)
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (parameter, nullptr) << i;
        EXPECT_EQ (parameter->paramID.toStdString(), expected[(size_t) i].id) << i;
        EXPECT_EQ (parameter->getName (100).toStdString(), expected[(size_t) i].name) << i;
        EXPECT_EQ (parameter->getLabel().toStdString(), expected[(size_t) i].label) << i;
        const auto groups = tree.getGroupsForParameter (parameter);
        ASSERT_FALSE (groups.isEmpty()) << i;
        EXPECT_EQ (groups.getLast()->getID().toStdString(), expected[(size_t) i].group) << i;
    }

    // The three top-level groups and their names.
    const auto top = tree.getSubgroups (false);
    // Only three groups sit at the top; the per-group groups are nested under "groups".
    ASSERT_EQ (top.size(), 3);
    EXPECT_EQ (top[0]->getID(), "instrument");
    EXPECT_EQ (top[0]->getName(), "Instrument Parameters");
    EXPECT_EQ (top[1]->getID(), "fxs");
    EXPECT_EQ (top[1]->getName(), "Effect Parameters");
    EXPECT_EQ (top[2]->getID(), "groups");
    EXPECT_EQ (top[2]->getName(), "Group Parameters");
    // The double space matches the trailing space carried in the group ID "Group 1 ".
    EXPECT_EQ (top[2]->getSubgroups (false)[0]->getName(), "Group 1  Parameters");
    EXPECT_EQ (top[0]->getSeparator(), "-");
}

TEST_F (ParameterStateTest, ValuesMapIntoTheirFields)
{
    auto p = makeProcessorWithoutLibrary();
    auto& s = p->instrument.settings;

    // Gain maps linearly over -60..6 dB, as the values across these tests bear out: 0.5 gives -27,
    // 1.0 gives 6 and 0.25 gives -43.5.
    setNormalised (*p, "2", 0.5f);
    EXPECT_FLOAT_EQ (s.volume, -27.0f);
    // Cutoff is stored as a fraction of the 19980 Hz above 20 Hz. Normalised 0.5 lands at 1/32 =
    // 0.03125, that is 20 + 19980 × 0.03125 = 644.375 Hz.
    setNormalised (*p, "10", 0.5f);
    EXPECT_NEAR (s.filterCutoff, 0.03125f, 1e-6f);
    EXPECT_NEAR (20.0f + 19980.0f * s.filterCutoff, 644.375f, 0.01f);
    // Glide is kept in milliseconds: full scale gives 1000 ms, and 0.5 gives 1000 × 0.03125 =
    // 31.25 ms, the same 1/32 point as the cutoff.
    setNormalised (*p, "1", 1.0f);
    EXPECT_FLOAT_EQ (s.glideTime, 1000.0f) << "the host's seconds become the engine's milliseconds";
    setNormalised (*p, "1", 0.5f);
    EXPECT_NEAR (s.glideTime, 1000.0f * 0.03125f, 1e-3f);

    // Each entry pairs a switch parameter's ID with the engine field it drives.
    struct Switch { const char* id; std::int32_t* field; };
    for (const Switch sw : { Switch { "200", &s.distortionOn }, Switch { "201", &s.delayOn },
                             Switch { "202", &s.chorusOn }, Switch { "203", &s.reverbOn } })
    {
        // The switch is on at 0.5 and off at 0.49, so its threshold lies between the two.
        setNormalised (*p, sw.id, 0.5f);
        EXPECT_EQ (*sw.field, 1) << sw.id;
        setNormalised (*p, sw.id, 0.49f);
        EXPECT_EQ (*sw.field, 0) << sw.id;
    }

    // One parameter, one field: every other byte of the record stays.
    for (const char* id : { "406", "407", "409", "408" })
    {
        // A snapshot, so the word-by-word scan below can count what this one call changed.
        const MInstrumentSettings before = s;
        setNormalised (*p, id, 0.75f);
        // Counts differing 4-byte words. Each target is a single 4-byte field, so exactly one word
        // may differ; a write that also touched a neighbouring field would count two.
        int changedWords = 0;
        for (std::size_t offset = 0; offset < sizeof (s); offset += 4)
            if (! sameBytes (reinterpret_cast<const char*> (&s) + offset, reinterpret_cast<const char*> (&before) + offset, 4))
                ++changedWords;
        EXPECT_EQ (changedWords, 1) << id;
    }
    // At 0.75 these read back 0.75, so their ranges are 0..1 without skew. "409" Chorus Mod drives
    // chorusDepth and "408" Chorus Frequency drives chorusRate.
    EXPECT_FLOAT_EQ (s.delayFeedback, 0.75f);
    EXPECT_FLOAT_EQ (s.chorusDepth, 0.75f);
    EXPECT_FLOAT_EQ (s.chorusRate, 0.75f);

    // Back to the parameter's own default, not the file's value.
    s.lfoRate = 7.0f;
    // getDefaultValue is normalised. It maps to an LFO rate of 1.0 although the field held 7, so
    // the default comes from the parameter.
    auto* rate = parameterById (*p, "4");
    rate->setValueNotifyingHost (rate->getDefaultValue());
    EXPECT_FLOAT_EQ (s.lfoRate, 1.0f);

    // The editor is told.
    p->editorRefreshPending = false;
    setNormalised (*p, "3", 0.25f);
    // Pan is linear over -1..1: 0.25 gives -1 + 2 × 0.25 = -0.5.
    EXPECT_FLOAT_EQ (s.pan, -0.5f);
    EXPECT_TRUE (p->editorRefreshPending.load());

    // Constructing the parameters wrote nothing: a fresh processor keeps the engine's defaults.
    auto fresh = makeProcessorWithoutLibrary();
    EXPECT_FLOAT_EQ (fresh->instrument.settings.lfoRate, 3.0f);
    EXPECT_FLOAT_EQ (fresh->instrument.settings.distortionGain, 0.7f);
}

TEST_F (ParameterStateTest, GroupParametersWriteOnlyExistingGroups)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("Two.kwo"), 2));
    auto p = makeProcessor (library.path());
    // Two groups exist, so group indices 0 and 1 are real and 2..9 are not.
    ASSERT_EQ (p->instrument.getNumGroups(), 2);

    // Group gain shares the instrument gain's mapping, so 0.5 gives -27 dB. Full-scale tune is 12
    // semitones, and release at 0.25 gives a release scale of 0.5.
    setNormalised (*p, "1 100", 0.5f);
    EXPECT_FLOAT_EQ (p->instrument.getGroup (1)->settings.volume, -27.0f);
    setNormalised (*p, "0 107", 1.0f);
    EXPECT_FLOAT_EQ (p->instrument.getGroup (0)->settings.tune, 12.0f);
    setNormalised (*p, "0 104", 0.25f);
    EXPECT_FLOAT_EQ (p->instrument.getGroup (0)->settings.releaseScale, 0.5f);

    // Copies of every record, so the writes to absent groups below can be checked byte for byte.
    const MGroupSettings first = p->instrument.getGroup (0)->settings;
    const MGroupSettings second = p->instrument.getGroup (1)->settings;
    const MInstrumentSettings settings = p->instrument.settings;
    // Groups 2..9 have no group behind them. Each write must leave all records alone and still
    // flag the editor for a refresh.
    for (int k = 2; k < 10; ++k)
    {
        for (const char* number : { "100", "106", "107", "101", "102", "103", "104" })
        {
            p->editorRefreshPending = false;
            setNormalised (*p, juce::String (k) + " " + number, 0.9f);
            EXPECT_TRUE (p->editorRefreshPending.load()) << k << " " << number;
        }
    }
    EXPECT_TRUE (sameBytes (&first, &p->instrument.getGroup (0)->settings, sizeof (first)));
    EXPECT_TRUE (sameBytes (&second, &p->instrument.getGroup (1)->settings, sizeof (second)));
    EXPECT_TRUE (sameBytes (&settings, &p->instrument.settings, sizeof (settings)));
}

TEST_F (ParameterStateTest, NotANumberFromTheHostChangesNoField)
{
    // The framework passes a normalised not-a-number through its range clamp; a
    // field that took it would poison the mix (pan, volume) and the filter and
    // effect tails for good.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("One.kwo"), 1));
    auto p = makeProcessor (library.path());
    ASSERT_EQ (p->instrument.getNumGroups(), 1);

    // Snapshots taken before any NaN. The four switch IDs 200..203 are not in the list below.
    const MInstrumentSettings settings = p->instrument.settings;
    const MGroupSettings group = p->instrument.getGroup (0)->settings;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* id : { "2", "3", "1", "10", "4", "5", "400", "401", "402", "405", "406", "407",
                            "408", "409", "410", "411", "412", "413", "414",
                            "0 100", "0 106", "0 107", "0 101", "0 102", "0 103", "0 104" })
    {
        // The same NaN goes through each continuous instrument, effect and group-0 parameter in
        // turn. Bytes are compared because a NaN field would never compare equal with ==.
        setNormalised (*p, id, nan);
        EXPECT_TRUE (sameBytes (&settings, &p->instrument.settings, sizeof (settings))) << id;
        EXPECT_TRUE (sameBytes (&group, &p->instrument.getGroup (0)->settings, sizeof (group))) << id;
    }
}

TEST_F (ParameterStateTest, GroupParametersAndStateSavesDuringLoadsTouchNoFreedGroup)
{
    // A has one group and B eight, so alternating loads free and rebuild the group list between
    // the two sizes.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 1));
    ASSERT_TRUE (writeGroupedInstrument (library.file ("B.kwo"), 8));
    auto p = makeProcessor (library.path());

    // One host thread sets group parameters and saves the state, as a host's message
    // thread would, while the job thread loads instruments with 8 and 1 groups.
    std::atomic<bool> stop { false };
    // The host thread writes gain for groups 0..7, only some of which exist at any moment, then
    // saves and parses the state. v climbs in steps of 0.05 and wraps to 0 once it is past 0.9.
    std::thread host ([&]
    {
        float v = 0.0f;
        while (! stop)
        {
            for (int k = 0; k < 8; ++k)
                parameterById (*p, juce::String (k) + " 100")->setValueNotifyingHost (v);
            v = v > 0.9f ? 0.0f : v + 0.05f;

            juce::MemoryBlock state;
            p->getStateInformation (state);
            std::string path;
            std::size_t offset = 0;
            MSavedState parsed;
            // Only a blob that names an instrument carries a block to parse; other kinds of blob
            // are skipped.
            if (splitStateBlob (state.getData(), state.getSize(), path, offset) == SavedStatePath::instrument)
                EXPECT_TRUE (parseSavedStateBlock (static_cast<const char*> (state.getData()) + offset,
                                                   state.getSize() - offset, parsed));
        }
    });

    // Even passes load B and odd ones A, so the twelfth load (i = 11) ends on A with its one
    // group.
    for (int i = 0; i < 12; ++i)
    {
        p->loadInstrument (-1, juce::String (library.file (i % 2 == 0 ? "B.kwo" : "A.kwo")), {}, false);
        const bool idle = waitUntilIdle (*p);
        EXPECT_TRUE (idle);
        // Stops rather than queue more loads on a processor that never went idle.
        if (! idle)
            break;
    }
    // The host thread uses p by reference, so it is stopped and joined before the test ends.
    stop = true;
    host.join();
    EXPECT_EQ (p->instrument.getNumGroups(), 1);
}

TEST_F (ParameterStateTest, StateRoundTripsBetweenTwoProcessors)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 3));
    auto first = makeProcessor (library.path());
    ASSERT_EQ (first->instrument.getNumGroups(), 3);
    auto& s = first->instrument.settings;
    // Settings the state should carry over. effectDepth and hardClip are changed too, to show they
    // are not carried.
    s.volume = -10.0f;
    s.reverbOn = 1;
    s.voiceMode = 2;
    s.fixedVelocity = 100;
    s.delaySyncLeft = 3;
    s.effectDepth = 0.75f;   // not restored
    s.hardClip = 0;          // not restored
    first->instrument.getGroup (1)->settings.volume = -5.0f;
    first->instrument.getGroup (2)->settings.pickMode = 2;
    // Group 0 was active from the file, so activating group 2 makes the active set {0, 2}. The
    // current group becomes 1.
    first->instrument.activateGroup (first->instrument.getGroup (2));
    first->instrument.setCurrentGroupIndex (1);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    const std::string path = juce::File (juce::String (library.file ("A.kwo"))).getFullPathName().toStdString();
    // The blob holds the path with its zero byte, a 600-byte settings block and one 580-byte
    // record per group, here 3 × 580 = 1740.
    ASSERT_EQ (saved.getSize(), path.size() + 1 + 600 + 3 * 580);
    // The blob opens with the full path as a zero-terminated string.
    EXPECT_EQ (std::string (static_cast<const char*> (saved.getData())), path);

    // The second processor has loaded the same instrument: the state is applied without
    // a reload.
    auto second = makeProcessor (library.path());
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitUntilIdle (*second));

    const auto& r = second->instrument.settings;
    EXPECT_EQ (r.volume, -10.0f);
    EXPECT_EQ (r.reverbOn, 1);
    EXPECT_EQ (r.voiceMode, 2);
    EXPECT_EQ (r.fixedVelocity, 100);
    EXPECT_EQ (r.delaySyncLeft, 3);
    // The three values set by writeGroupedInstrument survive, while the fields changed on the
    // first processor come across.
    EXPECT_EQ (r.effectDepth, 0.125f) << "kept from the file";
    EXPECT_EQ (r.hardClip, 1) << "kept from the file";
    EXPECT_EQ ((std::uint32_t) r.colour, 0x7F102030u) << "kept from the file";
    // Group records restore whole, byte for byte, including group 2's pickMode and group 1's
    // volume.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (sameBytes (&second->instrument.getGroup (i)->settings, &first->instrument.getGroup (i)->settings,
                                sizeof (MGroupSettings))) << i;
    EXPECT_EQ (second->instrument.getCurrentGroupIndex(), 1);
    EXPECT_EQ (second->instrument.activeGroups,
               (std::vector<MGroup*> { second->instrument.getGroup (0), second->instrument.getGroup (2) }));
    EXPECT_FALSE (second->isSuspended());

    // The host reads parameter values from the parameter objects: they show the
    // restored values, and showing them wrote nothing back.
    auto hostValue = [&] (const juce::String& id)
    {
        // Finds the parameter by ID and converts its normalised value back to plain units. Returns
        // NaN when the ID is absent, which fails every EXPECT below.
        for (auto* p : second->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                if (withId->getParameterID() == id)
                    return dynamic_cast<juce::RangedAudioParameter*> (p)->convertFrom0to1 (p->getValue());
        return std::numeric_limits<float>::quiet_NaN();
    };
    EXPECT_NEAR (hostValue ("2"), -10.0f, 1e-4f);
    EXPECT_EQ (hostValue ("203"), 1.0f);
    EXPECT_NEAR (hostValue ("1 100"), -5.0f, 1e-4f);
    // Read after the host-side reads, to show that reading the values wrote nothing back.
    EXPECT_EQ (r.volume, -10.0f);
    EXPECT_EQ (second->instrument.getGroup (1)->settings.volume, -5.0f);

    juce::MemoryBlock again;
    second->getStateInformation (again);
    std::string pa, pb;
    std::size_t oa = 0, ob = 0;
    // Both blobs name the same path.
    ASSERT_EQ (splitStateBlob (saved.getData(), saved.getSize(), pa, oa), SavedStatePath::instrument);
    ASSERT_EQ (splitStateBlob (again.getData(), again.getSize(), pb, ob), SavedStatePath::instrument);
    EXPECT_EQ (pa, pb);

    // A processor whose copy of the instrument now has two groups loads it, takes the
    // settings and keeps its own groups.
    testsupport::TempFolder otherLibrary;
    // otherLibrary's only instrument has five groups with group 4 active, so the third processor
    // starts from a different instrument.
    ASSERT_TRUE (writeGroupedInstrument (otherLibrary.file ("Other.kwo"), 5, 4));
    auto third = makeProcessor (otherLibrary.path());
    // A.kwo is rewritten with two groups, group 1 active, after the state was saved with three
    // group records.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 2, 1));
    third->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitUntilIdle (*third));
    // The restore loads A by its saved full path, not from the processor's own library.
    EXPECT_EQ (third->getCurrentPath().toStdString(), path);
    EXPECT_EQ (third->instrument.settings.volume, -10.0f);
    // Three saved records do not fit two groups, so the records are not applied. Group 1 keeps the
    // file's -2 dB, the file's active set {1} stays and the current index is 0, while the
    // instrument settings such as volume -10 still apply.
    ASSERT_EQ (third->instrument.getNumGroups(), 2);
    EXPECT_EQ (third->instrument.getGroup (1)->settings.volume, -2.0f);
    EXPECT_EQ (third->instrument.activeGroups, (std::vector<MGroup*> { third->instrument.getGroup (1) }));
    EXPECT_EQ (third->instrument.getCurrentGroupIndex(), 0);
}

TEST_F (ParameterStateTest, StateSavedWithoutInstrumentRestoresNothing)
{
    auto blank = makeProcessorWithoutLibrary();
    juce::MemoryBlock saved;
    blank->getStateInformation (saved);
    // With nothing loaded the blob is a lone zero byte for the empty path, the 600-byte settings
    // block and one 580-byte group record.
    ASSERT_EQ (saved.getSize(), 1u + 600 + 580);
    EXPECT_EQ (static_cast<const char*> (saved.getData())[0], 0);

    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 2));
    auto p = makeProcessor (library.path());
    // Moved away from the file's value so that an accidental restore would show.
    p->instrument.settings.volume = -4.0f;
    const MInstrumentSettings before = p->instrument.settings;
    const auto requested = p->getRequestedPath();
    // A blob with an empty path must load nothing and change no setting. Both the requested and
    // the current path stay on A.
    p->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitUntilIdle (*p));
    EXPECT_TRUE (sameBytes (&before, &p->instrument.settings, sizeof (before)));
    EXPECT_EQ (p->getRequestedPath(), requested);
    EXPECT_EQ (p->getCurrentPath(), requested);
}

TEST_F (ParameterStateTest, MalformedStatesLoadAndRestoreNothing)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 2));
    ASSERT_TRUE (writeGroupedInstrument (library.file ("B.kwo"), 2));
    auto source = makeProcessor (library.path());
    // Loading B (two groups) yields a good blob naming B, distinct from A, which p will have
    // loaded.
    source->loadInstrument (-1, juce::String (library.file ("B.kwo")), {}, false);
    ASSERT_TRUE (waitUntilIdle (*source));
    source->instrument.settings.volume = -9.0f;
    juce::MemoryBlock good;
    source->getStateInformation (good);
    // Offset of the settings block: the path's length plus its zero byte.
    const std::size_t block = std::strlen (static_cast<const char*> (good.getData())) + 1;

    // Overwrites the four bytes at offset 592 of the settings block, which the cases below treat
    // as the group count. B has two records, so 3 already runs past the data.
    auto withCount = [&] (std::int32_t count)
    {
        juce::MemoryBlock m (good);
        std::memcpy (static_cast<char*> (m.getData()) + block + 592, &count, 4);
        return m;
    };
    struct Case { const char* what; juce::MemoryBlock data; };
    std::vector<Case> cases;
    // Each cut ends at a boundary. block - 1 drops the path's zero byte, block keeps only the
    // path, block + 300 stops halfway into the 600-byte settings, and size - 1 clips the last
    // group record by one byte.
    cases.push_back ({ "no zero byte", juce::MemoryBlock (good.getData(), block - 1) });
    cases.push_back ({ "path only", juce::MemoryBlock (good.getData(), block) });
    cases.push_back ({ "settings cut short", juce::MemoryBlock (good.getData(), block + 300) });
    cases.push_back ({ "group records cut short", juce::MemoryBlock (good.getData(), good.getSize() - 1) });
    cases.push_back ({ "negative group count", withCount (-1) });
    cases.push_back ({ "group count beyond the data", withCount (3) });
    cases.push_back ({ "huge group count", withCount (0x7FFFFFFF) });
    {
        juce::MemoryBlock m (good);
        // Byte 1 lies inside the path, and 0xFF never occurs in UTF-8.
        static_cast<unsigned char*> (m.getData())[1] = 0xFF;   // not UTF-8
        cases.push_back ({ "path not UTF-8", m });
    }
    {
        // 5000 bytes of 'x' with no zero byte anywhere.
        juce::MemoryBlock m (5000);
        m.fillWith ('x');
        cases.push_back ({ "path longer than the field", m });
    }

    auto p = makeProcessor (library.path());   // has loaded A
    const auto requested = p->getRequestedPath();
    // Every bad blob must be turned away within the call itself. loading is still false when it
    // returns, the requested path stays on A and the settings bytes are unchanged.
    for (const auto& c : cases)
    {
        const MInstrumentSettings before = p->instrument.settings;
        p->setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_FALSE (p->loading.load()) << c.what;
        ASSERT_TRUE (waitUntilIdle (*p));
        EXPECT_EQ (p->getRequestedPath(), requested) << c.what;
        EXPECT_TRUE (sameBytes (&before, &p->instrument.settings, sizeof (before))) << c.what;
    }

    // The intact state does load B and apply.
    p->setStateInformation (good.getData(), (int) good.getSize());
    ASSERT_TRUE (waitUntilIdle (*p));
    // The good blob does load B and apply -9 dB, so the rejections above came from the damage, not
    // from the blob itself.
    EXPECT_TRUE (p->getCurrentPath().endsWith ("B.kwo"));
    EXPECT_EQ (p->instrument.settings.volume, -9.0f);

    // applySavedState on its own checks the block as well.
    const MInstrumentSettings before = p->instrument.settings;
    // 599 bytes is one short of the 600-byte settings block.
    auto shortBlock = juce::MemoryBlock (static_cast<const char*> (good.getData()) + block, 599);
    p->applySavedState (shortBlock);
    EXPECT_TRUE (sameBytes (&before, &p->instrument.settings, sizeof (before)));
}

TEST_F (ParameterStateTest, ApplyingKeepsTheRenderOutAndResumesAsItFound)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 2));
    auto p = makeProcessor (library.path());
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    // The settings block and group records follow the path's zero byte. applySavedState takes them
    // without the path.
    const std::size_t block = std::strlen (static_cast<const char*> (saved.getData())) + 1;
    const juce::MemoryBlock stateBlock (static_cast<const char*> (saved.getData()) + block, saved.getSize() - block);

    // A render that runs as the wrapper runs it, under the callback lock and only while
    // processing is not suspended, with notes that switch groups.
    p->prepareToPlay (44100.0, 64);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // The render thread holds the callback lock and renders only while not suspended, counting
    // rendered blocks. Each block plays a note-on at sample 0 and its note-off at 32, into 32
    // channels of 64 samples.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (32, 64);
        while (! stop)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 32);
            const juce::ScopedLock lock (p->getCallbackLock());
            if (! p->isSuspended())
            {
                p->processBlock (buffer, midi);
                ++blocks;
            }
        }
    });
    // Applies until the render has had plenty of blocks in between.
    const auto start = juce::Time::getMillisecondCounter();
    // At least 200 applies, and more while fewer than 200 blocks have rendered, for up to 10 s. If
    // each apply left processing suspended, the render would fall short of 200 blocks.
    for (int i = 0; i < 200 || (blocks < 200 && juce::Time::getMillisecondCounter() - start < 10000); ++i)
        p->applySavedState (stateBlock);
    // Processing was running when the applies began, so it must be running after them.
    EXPECT_FALSE (p->isSuspended());

    // Applying must restore the suspension it found, not force processing back on.
    p->suspendProcessing (true);
    p->applySavedState (stateBlock);
    EXPECT_TRUE (p->isSuspended()) << "a caller's suspension stays";
    p->suspendProcessing (false);

    // The render thread captures p, so it is stopped and joined before p is destroyed.
    stop = true;
    audio.join();
    EXPECT_GE (blocks.load(), 200);
}

TEST_F (ParameterStateTest, StateSavedWhileGroupsChangeCarriesNoGroupRecords)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 3));
    auto p = makeProcessor (library.path());
    p->instrument.settings.volume = -8.0f;

    juce::MemoryBlock saved;
    {
        // As while a load rebuilds the groups: the settings as they stood before the
        // change are saved, whatever the change writes meanwhile.
        p->snapshotSettings();
        const drn::GroupAccessGuard::Change change (p->groupAccess);
        // The value written during the change must not reach the save, which takes the snapshot's
        // -8.
        p->instrument.settings.volume = -20.0f;
        p->getStateInformation (saved);
        // Set back to -8 so the engine and the snapshot agree again once the scope ends.
        p->instrument.settings.volume = -8.0f;

        p->editorRefreshPending = false;
        const float tuneBefore = p->instrument.getGroup (0)->settings.tune;
        // A group write made while the groups change is dropped, yet the editor is still flagged.
        parameterById (*p, "0 107")->setValueNotifyingHost (1.0f);
        EXPECT_EQ (p->instrument.getGroup (0)->settings.tune, tuneBefore) << "no write while groups change";
        EXPECT_TRUE (p->editorRefreshPending.load());
    }

    std::string path;
    std::size_t offset = 0;
    MSavedState state;
    ASSERT_EQ (splitStateBlob (saved.getData(), saved.getSize(), path, offset), SavedStatePath::instrument);
    ASSERT_TRUE (parseSavedStateBlock (static_cast<const char*> (saved.getData()) + offset, saved.getSize() - offset, state));
    EXPECT_EQ (state.settings.volume, -8.0f);
    // A save taken during the change carries the snapshot's settings but no group records, and its
    // current group is -1.
    EXPECT_TRUE (state.groups.empty());
    EXPECT_EQ (state.currentGroup, -1);

    // Once the change is over, both work again.
    parameterById (*p, "0 107")->setValueNotifyingHost (1.0f);
    // With the guard gone the same write lands: full-scale tune gives 12 semitones.
    EXPECT_EQ (p->instrument.getGroup (0)->settings.tune, 12.0f);
}

namespace
{
// Holds the processor's job thread until released, so that a request stays
// outstanding for as long as a test needs.
struct JobGate
{
    // Posts a job that signals started and then blocks until release. hold returns only once that
    // job is running, so work queued afterwards waits behind it on the job thread.
    void hold (CDRN& p)
    {
        p.jobPool.addJob ([this]
        {
            std::unique_lock<std::mutex> lock (mutex);
            started = true;
            changed.notify_all();
            changed.wait (lock, [this] { return released; });
        });
        // Waiting on started under the same mutex cannot miss the notify, because the job sets the
        // flag while holding the lock.
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return started; });
    }

    // Must be called before the test waits for idle or ends. The gate's job sleeps until then, and
    // that job refers to this gate.
    void release()
    {
        // released is set under the mutex so that the waiting job's predicate sees it.
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    // The job sets started and the test sets released; mutex guards both.
    bool started = false, released = false;
};

// The plain value as the host reads it back. Returns NaN when the parameter is absent or not
// ranged, which fails any EXPECT_NEAR.
float plainValue (CDRN& p, const juce::String& id)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameterById (p, id));
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue())
                                : std::numeric_limits<float>::quiet_NaN();
}

// Splits the blob at its path and parses the rest. Failures are EXPECTs, so a bad blob is reported
// and the partly filled state is still returned; the path is handed out only when pathOut is
// given.
MSavedState parseState (const juce::MemoryBlock& blob, std::string* pathOut = nullptr)
{
    std::string path;
    std::size_t offset = 0;
    MSavedState state;
    EXPECT_EQ (splitStateBlob (blob.getData(), blob.getSize(), path, offset), SavedStatePath::instrument);
    EXPECT_TRUE (parseSavedStateBlock (static_cast<const char*> (blob.getData()) + offset, blob.getSize() - offset, state));
    if (pathOut != nullptr)
        *pathOut = path;
    return state;
}

// One block of 256 samples on 32 channels, taken under the callback lock and skipped while
// suspended, as a wrapper drives it.
void renderBlock (CDRN& p, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (32, 256);
    const juce::ScopedLock lock (p.getCallbackLock());   // as a wrapper does
    if (! p.isSuspended())
        p.processBlock (buffer, midi);
}
} // namespace

TEST_F (ParameterStateTest, RestoreIsVisibleAtOnceAndHostChangesAfterItWin)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 3));
    auto p = makeProcessor (library.path());
    ASSERT_EQ (p->instrument.getNumGroups(), 3);

    auto& s = p->instrument.settings;
    // The state saved below carries these values; the glide of 500 ms is shown to the host as 0.5
    // s.
    s.volume = -10.0f;
    s.lfoDepth = 0.25f;
    s.reverbOn = 1;
    s.glideTime = 500.0f;
    p->instrument.getGroup (1)->settings.volume = -5.0f;
    juce::MemoryBlock saved;
    p->getStateInformation (saved);

    // The host moves on, as a pluginval-style test does between save and restore; with
    // no block running the changes are in the engine at once.
    setNormalised (*p, "2", 1.0f);
    setNormalised (*p, "5", 1.0f);
    setNormalised (*p, "203", 0.0f);
    setNormalised (*p, "1 100", 1.0f);
    // Full-scale gain is 6 dB for both the instrument and the group. These asserts confirm each
    // write reached the engine directly.
    ASSERT_EQ (s.volume, 6.0f);
    ASSERT_EQ (p->instrument.getGroup (1)->settings.volume, 6.0f);

    JobGate gate;
    // The gate keeps the restore's job from running, so the window between the call and the apply
    // can be inspected.
    gate.hold (*p);
    p->setStateInformation (saved.getData(), (int) saved.getSize());

    // Every parameter reports the restored value as soon as the call returns ...
    EXPECT_NEAR (plainValue (*p, "2"), -10.0f, 1e-4f);
    EXPECT_NEAR (plainValue (*p, "5"), 0.25f, 1e-6f);
    EXPECT_EQ (plainValue (*p, "203"), 1.0f);
    EXPECT_NEAR (plainValue (*p, "1"), 0.5f, 1e-5f) << "the engine's milliseconds shown as the host's seconds";
    EXPECT_NEAR (plainValue (*p, "1 100"), -5.0f, 1e-4f);
    const MSavedState savedState = parseState (saved);
    for (auto* parameter : p->getParameters())
    {
        float expected = 0.0f;
        // For every parameter the saved state has a value for, the host value must match within
        // 0.1 % of it, and at least 0.001 in absolute terms: -10 dB allows 0.01, and 0.25 allows
        // 0.001.
        if (savedParameterValue (p->getHostParameterTarget (parameter->getParameterIndex()), savedState, expected))
            EXPECT_NEAR (dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (parameter->getValue()),
                         expected, 1e-3f * std::max (1.0f, std::fabs (expected))) << parameter->getName (64);
    }
    // ... while the engine plays on untouched until the restore's job runs.
    EXPECT_EQ (s.volume, 6.0f);
    EXPECT_TRUE (p->isRestoreOutstanding());

    // A save meanwhile returns the restore's state, not the engine's.
    juce::MemoryBlock during;
    p->getStateInformation (during);
    // Byte for byte the blob that was passed in.
    EXPECT_EQ (during, saved);

    // A change after the restore call wins over the stored value, in a save now and
    // in the engine once the restore is applied.
    setNormalised (*p, "3", 0.75f);
    juce::MemoryBlock withHostChange;
    p->getStateInformation (withHostChange);
    const MSavedState withPan = parseState (withHostChange);
    // Pan 0.75 maps to 0.5, and the save carries it on top of the restored volume of -10.
    EXPECT_EQ (withPan.settings.pan, 0.5f);
    EXPECT_EQ (withPan.settings.volume, -10.0f);

    gate.release();
    ASSERT_TRUE (waitUntilIdle (*p));
    EXPECT_FALSE (p->isRestoreOutstanding());
    EXPECT_EQ (s.volume, -10.0f);
    EXPECT_EQ (s.lfoDepth, 0.25f);
    EXPECT_EQ (s.reverbOn, 1);
    // The pan change made after the restore call survives the restore.
    EXPECT_EQ (s.pan, 0.5f);
    EXPECT_EQ (p->instrument.getGroup (1)->settings.volume, -5.0f) << "a change before the restore call gives way";

    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (parseState (after).settings.pan, 0.5f);
}

TEST_F (ParameterStateTest, RestoreOfAnotherInstrumentNamesItAtOnceUntilALaterRequestReplacesIt)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 1));
    ASSERT_TRUE (writeGroupedInstrument (library.file ("B.kwo"), 2));
    auto p = makeProcessor (library.path());   // A

    auto source = makeProcessor (library.path());
    // Program 1 is B, as the group counts and the path checks below bear out.
    source->setCurrentProgram (1);
    ASSERT_TRUE (waitUntilIdle (*source));
    source->instrument.settings.volume = -12.0f;
    juce::MemoryBlock savedB;
    source->getStateInformation (savedB);

    // The restore names B, and B is the current program, from the call on.
    p->setStateInformation (savedB.getData(), (int) savedB.getSize());
    // The current program follows the restore's path at once, before its job has run.
    EXPECT_EQ (p->getCurrentProgram(), 1);
    juce::MemoryBlock during;
    p->getStateInformation (during);
    EXPECT_EQ (during, savedB);
    ASSERT_TRUE (waitUntilIdle (*p));
    EXPECT_EQ (p->instrument.getNumGroups(), 2);
    EXPECT_EQ (p->instrument.settings.volume, -12.0f);
    EXPECT_EQ (p->getCurrentProgram(), 1);

    // A plain request after a restore replaces it: saves name what loads last.
    JobGate gate;
    gate.hold (*p);
    // With the gate held, a program change, the restore and another program change queue up. The
    // last plain request supersedes the restore, so it is no longer outstanding.
    p->setCurrentProgram (0);
    p->setStateInformation (savedB.getData(), (int) savedB.getSize());
    p->setCurrentProgram (0);
    EXPECT_FALSE (p->isRestoreOutstanding());
    gate.release();
    ASSERT_TRUE (waitUntilIdle (*p));
    std::string path;
    juce::MemoryBlock after;
    p->getStateInformation (after);
    parseState (after, &path);
    EXPECT_EQ (path, juce::File (juce::String (library.file ("A.kwo"))).getFullPathName().toStdString());
    EXPECT_EQ (p->instrument.getNumGroups(), 1);
}

TEST_F (ParameterStateTest, ControllerResetOfALoadKeepsRestoredSettings)
{
    // B takes its LFO depth from the mod wheel, and its groups follow the "always"
    // rule, which every MIDI event (the reset's controllers included) re-applies.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 1));
    {
        testsupport::KwoInstrument kwo;
        // modulationSource 1 ties the LFO depth to the mod wheel, as the comment above says. The
        // file's own depth is 0.8.
        kwo.settings.modulationSource = 1;
        kwo.settings.lfoDepth = 0.8f;
        for (int i = 0; i < 2; ++i)
        {
            testsupport::KwoGroup group;
            group.name = "Group " + std::to_string (i);
            // Rule 0 with both groups active is the "always" rule named above.
            group.settings.rule = 0;
            group.settings.active = 1;
            kwo.groups.push_back (group);
        }
        ASSERT_TRUE (testsupport::writeKwo (library.file ("B.kwo"), kwo));
    }

    auto source = makeProcessor (library.path());
    source->setCurrentProgram (1);
    ASSERT_TRUE (waitUntilIdle (*source));
    ASSERT_EQ (source->instrument.getNumGroups(), 2);
    // The saved state differs from the file: its depth is 0.6 and only group 1 is active.
    source->instrument.settings.lfoDepth = 0.6f;
    source->instrument.deactivateGroup (source->instrument.getGroup (0));
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    struct Case { const char* what; bool loadFirst; };
    for (const Case c : { Case { "restore loads the instrument", false },
                          Case { "restore of the instrument just requested", true } })
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessor (library.path());   // A
        p->prepareToPlay (48000.0, 256);
        if (c.loadFirst)
            p->setCurrentProgram (1);   // its reset is queued; the restore follows as a state job
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        ASSERT_TRUE (waitUntilIdle (*p));
        ASSERT_EQ (p->instrument.getNumGroups(), 2);

        // Blocks with no MIDI. Whatever the load left for the audio thread runs in them.
        juce::MidiBuffer midi;
        for (int block = 0; block < 3; ++block)
            renderBlock (*p, midi);
        // 0.6 rather than the file's 0.8, and group 0 stays inactive even though the "always" rule
        // re-applies on every MIDI event.
        EXPECT_EQ (p->instrument.settings.lfoDepth, 0.6f);
        EXPECT_EQ (p->instrument.activeGroups, (std::vector<MGroup*> { p->instrument.getGroup (1) }));
    }
}

TEST_F (ParameterStateTest, HostChangesOnTheAudioThreadDuringLoadsAndRestores)
{
    // As a VST3 wrapper does: the block's parameter changes arrive on the audio thread
    // before the suspension check, while the job thread loads and restores the same
    // settings and the host's thread saves states. The thread-sanitizer build runs
    // this test; every build checks that the last host change wins.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 3));
    // B's eight groups give "7 104" a target only while B is loaded.
    ASSERT_TRUE (writeGroupedInstrument (library.file ("B.kwo"), 8));
    auto p = makeProcessor (library.path());
    p->prepareToPlay (48000.0, 256);
    juce::MemoryBlock stateA, stateB;
    // stateA captures A as loaded; stateB is B with distortion and delay switched on.
    p->getStateInformation (stateA);
    p->setCurrentProgram (1);
    ASSERT_TRUE (waitUntilIdle (*p));
    p->instrument.settings.distortionOn = 1;
    p->instrument.settings.delayOn = 1;
    p->getStateInformation (stateB);

    std::vector<juce::AudioProcessorParameter*> moved;
    for (const char* id : { "2", "3", "5", "10", "200", "201", "400", "406", "411", "0 100", "2 107", "7 104" })
        moved.push_back (parameterById (*p, id));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (32, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (! stop)
        {
            // Each block moves the 12 parameters through 20 evenly spaced values, offset by index:
            // n = 3 and i = 2 give 5/19.
            for (size_t i = 0; i < moved.size(); ++i)
                moved[i]->setValueNotifyingHost ((float) ((n + (int) i) % 20) / 19.0f);

            midi.clear();
            // Note-ons cycle through 60..71, a controller among 72..76 carries n % 128, and
            // controller 7 gets 100 in every block.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + n % 12, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 72 + n % 5, n % 128), 8);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 16);
            ++n;
            const juce::ScopedLock lock (p->getCallbackLock());
            // A suspended block clears the buffer instead of rendering, so it outputs silence.
            if (p->isSuspended())
                buffer.clear();
            else
            {
                p->processBlock (buffer, midi);
                ++blocks;
            }
        }
    });

    // Rounds alternate stateA and stateB and cycle three kinds of request. Round 4 gives stateA
    // with case 1, a plain change to program 0; round 5 restores stateB twice back to back.
    for (int round = 0; round < 12; ++round)
    {
        const auto& state = round % 2 == 0 ? stateA : stateB;
        switch (round % 3)
        {
            case 0: p->setStateInformation (state.getData(), (int) state.getSize()); break;
            case 1: p->setCurrentProgram (round % 2); break;
            default:
                p->setStateInformation (state.getData(), (int) state.getSize());
                p->setStateInformation (state.getData(), (int) state.getSize());
                break;
        }
        juce::MemoryBlock saved;
        // A save after each request must still parse, whatever is pending.
        p->getStateInformation (saved);
        parseState (saved);
        ASSERT_TRUE (waitUntilIdle (*p));
    }
    // Makes sure the render ran alongside the requests, for more than 50 blocks.
    ASSERT_TRUE (pumpUntil ([&blocks] { return blocks.load() > 50; }));
    stop = true;
    audio.join();
    p->releaseResources();

    // Now the host has stopped processing and nothing else writes: a host change is in
    // the engine at once, and a change
    // made while a restore is outstanding outlasts it.
    setNormalised (*p, "2", 0.5f);
    // With no block running the change lands at once: 0.5 gives -27 dB.
    EXPECT_FLOAT_EQ (p->instrument.settings.volume, -27.0f);
    JobGate gate;
    gate.hold (*p);
    p->setStateInformation (stateA.getData(), (int) stateA.getSize());
    // Made after the restore call, so it must outlast it: 0.25 gives -60 + 66 × 0.25 = -43.5 dB.
    setNormalised (*p, "2", 0.25f);
    gate.release();
    ASSERT_TRUE (waitUntilIdle (*p));
    EXPECT_FLOAT_EQ (p->instrument.settings.volume, -43.5f);
    EXPECT_EQ (p->instrument.settings.distortionOn, 0) << "restored from A's state";
}

TEST_F (ParameterStateTest, LargeRestoreHoldsOneCopyAndCopiesNoRecordThatCannotApply)
{
    ASSERT_TRUE (writeGroupedInstrument (library.file ("A.kwo"), 2));
    ASSERT_TRUE (writeGroupedInstrument (library.file ("B.kwo"), 3));
    auto p = makeProcessor (library.path());   // A

    // A state of B carrying some 17 MB of group records: the count fits the bytes but
    // not B, which has three groups. Bytes after the last record come along too.
    MSavedState state;
    // Starts from the engine's defaults and then sets the values the restore should carry.
    setInstrumentSettingsDefaults (state.settings);
    state.settings.volume = -11.0f;
    // currentGroup 2 points into the records. Since the records cannot apply, the processor ends
    // at group 0.
    state.currentGroup = 2;
    // 30000 records of 580 bytes come to 17.4 million bytes. B has only three groups, so none of
    // them can apply.
    state.groups.resize (30000);
    for (auto& group : state.groups)
    {
        setGroupSettingsDefaults (group);
        group.volume = -7.0f;
    }
    std::vector<std::uint8_t> blob;
    appendStateBlob (blob, juce::File (juce::String (library.file ("B.kwo"))).getFullPathName().toStdString(), state);
    const std::size_t stateBytes = blob.size();
    // One MiB of 0xAB follows the state. It belongs to no record and must not be kept.
    blob.resize (stateBytes + (1u << 20), 0xAB);
    // Frees the test's own copy of the records, leaving only the blob.
    state.groups.clear();
    state.groups.shrink_to_fit();

    // Counters are taken just before the restore, and the peak is reset so that only this
    // restore's allocations are measured.
    const std::uint64_t heldBefore = savedStateBytesInUse();
    const std::uint64_t engineBefore = engineMemoryBytesInUse();
    resetEngineMemoryPeak();

    JobGate gate;
    gate.hold (*p);
    p->setStateInformation (blob.data(), (int) blob.size());

    // One copy, up to the last record, waits for the instrument; a save meanwhile
    // gives it back as it came.
    EXPECT_EQ (savedStateBytesInUse() - heldBefore, stateBytes);
    {
        juce::MemoryBlock during;
        p->getStateInformation (during);
        // A save while the restore is outstanding returns the held copy: stateBytes long, with the
        // trailing megabyte gone.
        ASSERT_EQ (during.getSize(), stateBytes);
        EXPECT_EQ (std::memcmp (during.getData(), blob.data(), stateBytes), 0);
    }

    gate.release();
    ASSERT_TRUE (waitUntilIdle (*p));
    ASSERT_EQ (p->instrument.getNumGroups(), 3);
    EXPECT_EQ (p->instrument.settings.volume, -11.0f) << "the settings follow";
    // The file's volumes 0, -2 and -4 remain.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (p->instrument.getGroup (i)->settings.volume, -2.0f * (float) i) << "the file's groups stay";
    EXPECT_EQ (p->instrument.getCurrentGroupIndex(), 0);

    // Restoring held at most twice the state's bytes above what the engine held before,
    // and lets go of them once applied.
    EXPECT_LE (engineMemoryPeakBytes() - engineBefore, 2 * (std::uint64_t) stateBytes);
    // The held copy is let go after applying, possibly a little later, so the count is polled
    // until it is back at its starting value.
    EXPECT_TRUE (pumpUntil ([heldBefore] { return savedStateBytesInUse() == heldBefore; }));
}
