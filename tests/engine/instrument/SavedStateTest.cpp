/*
 * Tests the saved-state blob format and the code that reads it back. A blob holds the path, a zero
 * byte, a 600-byte settings head and then one 580-byte record per group. The head ends with the
 * group count at byte 592 and the current group at byte 596. The helpers build states with default
 * settings and a distinct volume per group, then serialise them and patch words in them. A read
 * goes through split and parse in the same order a restore does. Further tests cover malformed
 * blobs, UTF-8 path cutting, sanitising of values, restore into an MInstrument, capture and shared
 * counted byte buffers.
 */
#include "instrument/SavedState.h"

#include "EngineConstants.h"

#include "files/KwoWriter.h"
#include "files/SampleMemory.h"
#include "instrument/MInstrument.h"
#include "instrument/RecordSanitiser.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Builds a default state with count groups whose volumes are -1, -2, -3 and so on, so each record
// can be told apart after a round trip. The current group is the last one, which is -1 when count
// is zero.
MSavedState stateWithGroups (int count)
{
    MSavedState state;
    setInstrumentSettingsDefaults (state.settings);
    for (int i = 0; i < count; ++i)
    {
        MGroupSettings g;
        setGroupSettingsDefaults (g);
        g.volume = -1.0f - (float) i;
        state.groups.push_back (g);
    }
    state.currentGroup = count - 1;
    return state;
}

std::vector<std::uint8_t> blobOf (const std::string& path, const MSavedState& state)
{
    std::vector<std::uint8_t> blob;
    appendStateBlob (blob, path, state);
    return blob;
}

// Writes the value in host byte order through memcpy, so the offset need not be aligned. The
// caller must keep offset + 4 within the blob.
void putInt32 (std::vector<std::uint8_t>& blob, std::size_t offset, std::int32_t value)
{
    std::memcpy (blob.data() + offset, &value, 4);
}

// Splits and parses a whole blob, as a restore does.
bool readBlob (const std::vector<std::uint8_t>& blob, std::string& path, MSavedState& state)
{
    // The offset comes back pointing just past the path's zero byte. Parsing only runs when the
    // split found an instrument path.
    std::size_t offset = 0;
    if (splitStateBlob (blob.data(), blob.size(), path, offset) != SavedStatePath::instrument)
        return false;
    return parseSavedStateBlock (blob.data() + offset, blob.size() - offset, state);
}

using testsupport::CountingDelegate;
} // namespace

// The layout is checked by raw offsets as well as by a round trip, so the format cannot drift
// while read and write stay in step.
TEST (SavedState, BlobRoundTripsWithTheDocumentedLayout)
{
    const std::string path = "/instruments/Piano.kwo";   // 22 bytes
    auto state = stateWithGroups (3);
    state.settings.volume = -12.5f;
    state.settings.reverbOn = 1;
    state.groups[1].active = 1;

    const auto blob = blobOf (path, state);
    // For this 22-byte path: 22 + 1 + 600 + 3 * 580 = 2363 bytes.
    ASSERT_EQ (blob.size(), path.size() + 1 + 600 + 3 * 580u);
    EXPECT_EQ (blob[path.size()], 0);

    std::int32_t count = 0, current = 0;
    // The count and current-group words sit at the end of the 600-byte head, after the 592 bytes
    // of settings.
    std::memcpy (&count, blob.data() + path.size() + 1 + 592, 4);
    std::memcpy (&current, blob.data() + path.size() + 1 + 596, 4);
    EXPECT_EQ (count, 3);
    EXPECT_EQ (current, 2);

    std::string readPath;
    MSavedState read;
    ASSERT_TRUE (readBlob (blob, readPath, read));
    EXPECT_EQ (readPath, path);
    // A byte comparison is valid here because every value is a default or in range, so the
    // sanitiser leaves each one as written.
    EXPECT_EQ (std::memcmp (&read.settings, &state.settings, sizeof (MInstrumentSettings)), 0);
    ASSERT_EQ (read.groups.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (std::memcmp (&read.groups[(size_t) i], &state.groups[(size_t) i], sizeof (MGroupSettings)), 0) << i;
    EXPECT_EQ (read.currentGroup, 2);
}

// Worked size: 20 + 1 + 600 + 3 * 580 = 2361.
TEST (SavedState, ThreeGroupsAndATwentyBytePathMake2361Bytes)
{
    EXPECT_EQ (blobOf (std::string (20, 'a'), stateWithGroups (3)).size(), 2361u);
}

// A zero first byte means no instrument, whatever bytes follow. The path and offset outputs are
// then left as the caller set them.
TEST (SavedState, EmptyPathRestoresNothingWhateverFollows)
{
    std::vector<std::uint8_t> blob = blobOf ("", stateWithGroups (1));
    ASSERT_EQ (blob[0], 0);
    std::string path = "untouched";
    std::size_t offset = 99;
    EXPECT_EQ (splitStateBlob (blob.data(), blob.size(), path, offset), SavedStatePath::noInstrument);

    const std::vector<std::uint8_t> zeroOnly { 0 };
    // A blob of a single zero byte is also no instrument, not a malformed blob.
    EXPECT_EQ (splitStateBlob (zeroOnly.data(), zeroOnly.size(), path, offset), SavedStatePath::noInstrument);
    EXPECT_EQ (path, "untouched");
}

TEST (SavedState, MalformedBlobsYieldNothing)
{
    const std::string path = "/a.kwo";
    // For "/a.kwo" the block starts at byte 7: six path bytes plus the zero byte.
    const std::size_t block = path.size() + 1;
    const auto good = blobOf (path, stateWithGroups (2));

    struct Case { const char* what; std::vector<std::uint8_t> blob; };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    cases.push_back ({ "no zero byte at all", std::vector<std::uint8_t> (700, 'x') });
    {
        // The field holds savedPathBytes bytes including the zero byte. A path filling the whole
        // field has no room for the terminator, so it is rejected.
        std::vector<std::uint8_t> longPath (engine::savedPathBytes, 'p');
        longPath.push_back (0);
        longPath.resize (longPath.size() + 600, 0);
        cases.push_back ({ "path of 4096 bytes", longPath });
    }
    cases.push_back ({ "path only", { 'a', 0 } });
    // Stops one byte before the 600-byte head is complete.
    cases.push_back ({ "block one byte short of the head", std::vector<std::uint8_t> (good.begin(), good.begin() + (long) (block + 599)) });
    cases.push_back ({ "last group record one byte short", std::vector<std::uint8_t> (good.begin(), good.end() - 1) });
    // The good blob holds two groups. A count of 3 or more needs bytes that are not there, and
    // negative counts are refused. The extreme values also check that the length arithmetic cannot
    // wrap.
    for (std::int32_t count : { -1, std::numeric_limits<std::int32_t>::min(), 3, 1000, std::numeric_limits<std::int32_t>::max() })
    {
        auto blob = good;
        putInt32 (blob, block + 592, count);
        cases.push_back ({ "bad group count", blob });
    }

    for (const auto& c : cases)
    {
        std::string readPath;
        MSavedState read;
        // This sentinel shows whether a rejected block wrote anything into the output before
        // failing.
        read.currentGroup = 77;
        EXPECT_FALSE (readBlob (c.blob, readPath, read)) << c.what;
        EXPECT_EQ (read.currentGroup, 77) << c.what << ": nothing taken from a rejected block";
        EXPECT_TRUE (read.groups.empty()) << c.what;
    }

    // The longest path the format holds, and extra bytes after the records, are fine.
    auto longest = blobOf (std::string (engine::savedPathBytes - 1, 'p'), stateWithGroups (0));
    std::string readPath;
    MSavedState read;
    EXPECT_TRUE (readBlob (longest, readPath, read));
    EXPECT_EQ (readPath.size(), engine::savedPathBytes - 1);
    // A trailing byte after the last record does not make the block invalid.
    auto padded = good;
    padded.push_back (0xAB);
    EXPECT_TRUE (readBlob (padded, readPath, read));
    EXPECT_EQ (read.groups.size(), 2u);
}

TEST (SavedState, PathsAreCutBetweenWholeCharacters)
{
    struct Case { std::string text; std::size_t limit; std::string expected; };
    const std::string euro = "\xE2\x82\xAC";   // three bytes
    // "ab" plus the euro sign is 5 bytes. A limit of 4 would split the euro, so the cut falls back
    // to "ab". Two euros make 6 bytes, and a limit of 5 keeps only the first.
    const Case cases[] = {
        { "abc", 3, "abc" },
        { "abcd", 3, "abc" },
        { "ab" + euro, 4, "ab" },
        { "ab" + euro, 5, "ab" + euro },
        { euro + euro, 5, euro },
        { "", 0, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cutUtf8 (c.text, c.limit), c.expected) << c.text << " / " << c.limit;

    // A saved path longer than the field keeps 4095 bytes, ending between characters.
    std::string path (4094, 'a');
    // This makes 4097 bytes. Cutting at 4095 would land inside the euro, so the path drops back to
    // the 4094 'a' bytes.
    path += euro;
    const auto blob = blobOf (path, stateWithGroups (0));
    EXPECT_EQ (blob.size(), 4094u + 1 + 600);
    EXPECT_EQ (blob[4094], 0);
}

// Out-of-range and non-finite values are written raw and checked after the read.
TEST (SavedState, RestoredRecordsPassThroughTheSanitiser)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto state = stateWithGroups (1);
    state.settings.volume = nan;
    state.settings.pan = 5.0f;
    state.settings.lfoRate = -inf;
    state.settings.filterCutoff = 2.0f;
    state.settings.filterType = 40;
    state.settings.interpolation = -3;
    state.settings.delayTime = 100.0f;
    state.settings.glideTime = 5000.0f;
    state.settings.velocityFloor = 5000;
    state.settings.velocityOffset = -100;
    state.groups[0].tune = 30.0f;
    state.groups[0].attackScale = inf;
    state.groups[0].volume = -500.0f;
    state.groups[0].outputPair = 99;
    state.groups[0].controller = -4;

    std::string path;
    MSavedState read;
    ASSERT_TRUE (readBlob (blobOf ("/x.kwo", state), path, read));
    // The pan value of 5 is clamped to 1. The -inf LFO rate becomes 3, the cutoff of 2 becomes 1
    // and the filter type of 40 becomes 9.
    EXPECT_EQ (read.settings.volume, 0.0f);            // non-finite: the default
    EXPECT_EQ (read.settings.pan, 1.0f);
    EXPECT_EQ (read.settings.lfoRate, 3.0f);
    EXPECT_EQ (read.settings.filterCutoff, 1.0f);
    EXPECT_EQ (read.settings.filterType, 9);
    // Values the engine's arithmetic takes as they are keep them, beyond the
    // host's and the editor's ranges too.
    EXPECT_EQ (read.settings.interpolation, -3);
    EXPECT_EQ (read.settings.delayTime, 100.0f);
    EXPECT_EQ (read.settings.glideTime, 5000.0f);
    EXPECT_EQ (read.groups[0].tune, 30.0f);
    EXPECT_EQ (read.groups[0].volume, -500.0f);
    // A velocity term that could reach 5000 dB is brought down to the bound.
    EXPECT_EQ (read.settings.velocityFloor, 96);
    EXPECT_EQ (read.settings.velocityOffset, -96);
    EXPECT_EQ (read.groups[0].attackScale, 1.0f);
    // Output pair 99 is clamped to 15, controller -4 is raised to 0, and the infinite attack scale
    // becomes 1.
    EXPECT_EQ (read.groups[0].outputPair, 15);
    EXPECT_EQ (read.groups[0].controller, 0);
}

// Values from a .kwo file are cleaned by the same rules. An infinite volume becomes 0, a reverb
// mix of 3 becomes 1, a pan of -7 becomes -1 and a NaN release scale becomes 1.
TEST (SavedState, InstrumentFilesPassThroughTheSameSanitiser)
{
    testsupport::TempFolder folder;
    testsupport::KwoInstrument kwo;
    kwo.settings.volume = std::numeric_limits<float>::infinity();
    kwo.settings.reverbMix = 3.0f;
    testsupport::KwoGroup group;
    group.name = "G";
    group.settings.pan = -7.0f;
    group.settings.releaseScale = std::numeric_limits<float>::quiet_NaN();
    kwo.groups.push_back (group);
    const auto path = folder.file ("range.kwo");
    ASSERT_TRUE (testsupport::writeKwo (path, kwo));

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadInstrumentFile (path));
    EXPECT_EQ (instrument.settings.volume, 0.0f);
    EXPECT_EQ (instrument.settings.reverbMix, 1.0f);
    ASSERT_EQ (instrument.getNumGroups(), 1);
    EXPECT_EQ (instrument.getGroup (0)->settings.pan, -1.0f);
    EXPECT_EQ (instrument.getGroup (0)->settings.releaseScale, 1.0f);
}

// Fields outside the restored set, such as colour, hard clip and voice count, must keep their live
// values after a restore.
TEST (SavedState, RestoreWritesTheRestoredFieldsOnly)
{
    MInstrument instrument;
    CountingDelegate delegate;
    instrument.setDelegate (&delegate);
    auto& live = instrument.settings;
    live.colour = 0x11223344;
    live.hardClip = 1;
    live.effectDepth = 0.25f;
    live.reserved88 = 5;
    live.voiceCount = 8;

    // A saved record that differs from the live one in every word (sanitised values).
    MSavedState state;
    state.settings = live;
    // Bumps each of the 148 words in the 592-byte settings head, so every word differs from the
    // live one.
    auto* words = reinterpret_cast<std::int32_t*> (&state.settings);
    for (int i = 0; i < 148; ++i)
        words[i] += 1;
    // Float fields are then set back to in-range values, so the sanitiser does not hide which
    // words were copied.
    state.settings.glideTime = 10.0f;  state.settings.volume = -6.0f;   state.settings.pan = 0.5f;
    state.settings.lfoRate = 2.0f;     state.settings.lfoDepth = 0.5f;  state.settings.filterCutoff = 0.25f;
    state.settings.distortionDrive = 0.1f; state.settings.distortionGain = 0.2f; state.settings.distortionMix = 0.3f;
    state.settings.delayTime = 1.0f;   state.settings.delayFeedback = 0.4f; state.settings.delayMix = 0.6f;
    state.settings.chorusRate = 0.1f;  state.settings.chorusDepth = 0.2f; state.settings.chorusMix = 0.3f;
    state.settings.reverbSize = 0.1f;  state.settings.reverbDamping = 0.2f; state.settings.reverbWidth = 0.3f;
    state.settings.reverbMix = 0.4f;
    state.currentGroup = 0;

    const MInstrumentSettings before = live;
    // The counter is cleared so that only the restore's own calls are counted.
    delegate.parameters = 0;
    restoreSavedState (instrument, state);
    EXPECT_EQ (delegate.parameters, 1) << "updateParameters once";

    const auto* now = reinterpret_cast<const std::uint8_t*> (&live);
    const auto* old = reinterpret_cast<const std::uint8_t*> (&before);
    const auto* saved = reinterpret_cast<const std::uint8_t*> (&state.settings);
    for (std::size_t offset = 0; offset < sizeof (MInstrumentSettings); offset += 4)
    {
        // The restored words are bytes 32 to 75, 80, 84, 92, 96 and 108 to 191. Each other word
        // must still match the record taken before the restore.
        const bool restored = (offset >= 32 && offset < 76) || offset == 80 || offset == 84
                           || offset == 92 || offset == 96 || (offset >= 108 && offset < 192);
        EXPECT_EQ (std::memcmp (now + offset, (restored ? saved : old) + offset, 4), 0)
            << "offset " << offset << (restored ? " restored" : " kept");
    }
    instrument.setDelegate (nullptr);
}

// The instrument has three groups. Group records and active flags are applied only when the saved
// count is exactly three, but settings are applied in every case.
TEST (SavedState, GroupRecordsFollowOnlyAMatchingCount)
{
    struct Case { const char* what; int savedGroups; std::int32_t current; std::vector<int> active; bool restored; int expectedCurrent; };
    const Case cases[] = {
        { "matching count, second active and current", 3, 1, { 0, 1, 0 }, true, 1 },
        { "matching count, two active", 3, 2, { 1, 0, 7 }, true, 2 },
        { "matching count, none active, no current", 3, -1, { 0, 0, 0 }, true, -1 },
        { "matching count, current out of range", 3, 3, { 0, 0, 1 }, true, -1 },
        { "fewer saved groups", 2, 0, { 0, 1 }, false, 2 },
        { "more saved groups", 4, 0, { 0, 1, 0, 1 }, false, 2 },
    };

    // Each case from the parsed records and from the block read in place.
    for (const bool inPlace : { false, true })
    for (const auto& base : cases)
    {
        Case c = base;
        const std::string what = std::string (base.what) + (inPlace ? ", read in place" : ", parsed");
        c.what = what.c_str();
        MInstrument instrument;
        CountingDelegate delegate;
        instrument.addGroup ("B");
        instrument.addGroup ("C");   // current: the third; active: the first only
        instrument.setDelegate (&delegate);

        auto state = stateWithGroups (c.savedGroups);
        for (int i = 0; i < c.savedGroups; ++i)
            state.groups[(size_t) i].active = c.active[(size_t) i];
        state.currentGroup = c.current;
        state.settings.volume = -3.0f;

        if (inPlace)
        {
            const auto blob = blobOf ("/i.kwo", state);
            MSavedStateView view;
            // The block starts at byte 7: the six bytes of "/i.kwo" plus the zero byte.
            ASSERT_TRUE (readSavedStateBlock (blob.data() + 7, blob.size() - 7, view)) << c.what;
            EXPECT_EQ (view.groupCount, c.savedGroups) << c.what;
            // The view reports the whole remainder as its block, the head plus three records,
            // because nothing trails it.
            EXPECT_EQ (view.blockBytes(), blob.size() - 7) << c.what;
            restoreSavedState (instrument, view);
        }
        else
        {
            restoreSavedState (instrument, state);
        }
        EXPECT_EQ (instrument.settings.volume, -3.0f) << c.what << ": settings always follow";

        if (c.restored)
        {
            std::vector<MGroup*> expectedActive;
            for (int i = 0; i < 3; ++i)
            {
                MGroup* g = instrument.getGroup (i);
                // The volumes come from stateWithGroups, so each group got its own saved record in
                // order.
                EXPECT_EQ (g->settings.volume, -1.0f - (float) i) << c.what;
                const bool on = c.active[(size_t) i] != 0;
                EXPECT_EQ (g->settings.active, on ? 1 : 0) << c.what << " group " << i;
                if (on)
                    expectedActive.push_back (g);
            }
            EXPECT_EQ (instrument.activeGroups, expectedActive) << c.what;
            // The delegate's group count must equal the number of groups restored as active.
            EXPECT_EQ (delegate.groups, (int) expectedActive.size()) << c.what;
        }
        else
        {
            // On a count mismatch, group volumes stay at 0, the first group stays the only active
            // one, no group notifications are sent and the current group stays the third.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (instrument.getGroup (i)->settings.volume, 0.0f) << c.what;
            ASSERT_EQ (instrument.activeGroups.size(), 1u) << c.what;
            EXPECT_EQ (instrument.activeGroups[0], instrument.getGroup (0)) << c.what;
            EXPECT_EQ (delegate.groups, 0) << c.what;
        }
        // An out-of-range saved current group (3 of 3) yields -1 rather than a clamped index.
        EXPECT_EQ (instrument.getCurrentGroupIndex(), c.expectedCurrent) << c.what;
        instrument.setDelegate (nullptr);
    }
}

TEST (SavedState, CaptureTakesSettingsGroupsAndCurrentGroup)
{
    MInstrument instrument;
    instrument.addGroup ("B");
    instrument.getGroup (1)->settings.tune = 3.0f;
    instrument.settings.pan = -0.5f;
    auto state = captureSavedState (instrument);
    EXPECT_EQ (state.settings.pan, -0.5f);
    ASSERT_EQ (state.groups.size(), 2u);
    EXPECT_EQ (state.groups[1].tune, 3.0f);
    // The instrument's default first group plus the added "B" make two groups, and the one added
    // last is current.
    EXPECT_EQ (state.currentGroup, 1);

    instrument.clearGroups();
    // With no groups, capture records -1 as the current group.
    EXPECT_EQ (captureSavedState (instrument).currentGroup, -1);
}

TEST (SavedState, SharedBytesAreOneCountedCopyFreedWithTheLastHolder)
{
    const std::uint64_t before = savedStateBytesInUse();
    const std::uint64_t engineBefore = engineMemoryBytesInUse();
    std::vector<std::uint8_t> source (100000);
    // Each byte is i * 7 truncated to eight bits, so any offset's value can be predicted, as the
    // check on the tail does.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = (std::uint8_t) (i * 7);

    MSavedStateBytes tail;
    {
        const auto whole = MSavedStateBytes::copyOf (source.data(), source.size());
        ASSERT_EQ (whole.size(), source.size());
        EXPECT_NE (whole.data(), source.data());
        EXPECT_EQ (std::memcmp (whole.data(), source.data(), source.size()), 0);
        EXPECT_EQ (savedStateBytesInUse() - before, source.size());
        EXPECT_EQ (engineMemoryBytesInUse() - engineBefore, source.size()) << "counted with the engine's memory";

        // Parts and copies share the one copy.
        const MSavedStateBytes again = whole;
        // A part and a copy point into the same storage, so the count in use stays at one copy of
        // 100000 bytes.
        tail = whole.from (99000);
        ASSERT_EQ (tail.size(), 1000u);
        EXPECT_EQ (tail.data(), whole.data() + 99000);
        // Asking for a part at or past the end gives an empty part rather than failing.
        EXPECT_TRUE (whole.from (source.size()).empty());
        EXPECT_TRUE (whole.from (source.size() + 1).empty());
        EXPECT_EQ (savedStateBytesInUse() - before, source.size());
    }
    // The tail alone keeps the storage alive after both whole and again go out of scope.
    EXPECT_EQ (savedStateBytesInUse() - before, source.size()) << "the part still holds it";
    EXPECT_EQ (tail.data()[0], (std::uint8_t) (99000 * 7));
    // Resetting the last holder returns both counters to their starting values.
    tail.reset();
    EXPECT_EQ (savedStateBytesInUse(), before);
    EXPECT_EQ (engineMemoryBytesInUse(), engineBefore);

    // A zero size or a null source gives an empty buffer.
    EXPECT_TRUE (MSavedStateBytes::copyOf (source.data(), 0).empty());
    EXPECT_TRUE (MSavedStateBytes::copyOf (nullptr, 10).empty());
}
