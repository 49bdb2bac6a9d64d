/*
 * Checks what a freshly built MInstrument holds and how its group list behaves: the default group,
 * activation and the notifications a CountingDelegate counts, the key-by-velocity region cells,
 * reset and clear, the process-wide instance count, and silent output from an instrument with no
 * regions. Each test builds its own instrument on the stack and only reads its public state and
 * accessors afterwards.
 */
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "DefaultSkin.h"
#include "voice/EngineStatics.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using testsupport::CountingDelegate;
} // namespace

// A new instrument has exactly one group, which is also current and active; other indices return
// null rather than failing.
TEST (Instrument, NewInstrumentHasOneActiveCurrentDefaultGroup)
{
    MInstrument instrument;
    ASSERT_EQ (instrument.getNumGroups(), 1);
    MGroup* group = instrument.getGroup (0);
    EXPECT_EQ (group->name, "Default Group");
    EXPECT_TRUE (group->regions.empty());
    EXPECT_EQ (instrument.getCurrentGroup(), group);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);
    EXPECT_TRUE (instrument.isGroupActive (group));
    EXPECT_EQ (group->settings.active, 1);
    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.vendor, "Velkormin");
    // The skin is compared both by content and by length, so any change to the embedded default
    // skin bytes shows up here.
    EXPECT_EQ (instrument.skinXml, std::string (defaultSkinXml, defaultSkinXmlSize));
    EXPECT_EQ (instrument.skinXml.size(), 1036u);
    EXPECT_EQ (instrument.getNumVoices(), 32);
    EXPECT_EQ (instrument.settings.voiceCount, 32);
    EXPECT_EQ (instrument.getVersion(), 290);
    EXPECT_EQ (instrument.getGroup (-1), nullptr);
    EXPECT_EQ (instrument.getGroup (1), nullptr);
}

TEST (Instrument, GroupActivationNotifiesOnlyOnChange)
{
    MInstrument instrument;
    CountingDelegate delegate;
    instrument.setDelegate (&delegate);

    // addGroup makes the newest group current but does not activate it; only the construction-time
    // default group is active at this point.
    MGroup* a = instrument.addGroup ("A");
    MGroup* b = instrument.addGroup ("B");
    EXPECT_EQ (instrument.getCurrentGroup(), b);
    EXPECT_FALSE (instrument.isGroupActive (a));
    EXPECT_FALSE (instrument.isGroupActive (b));

    // Only the first call changes anything: a second activation of an active group and activation
    // of nullptr send no notification, so the count stays at 1.
    instrument.activateGroup (a);
    instrument.activateGroup (a);
    instrument.activateGroup (nullptr);
    EXPECT_EQ (delegate.groups, 1);

    // b was never activated, so deactivating it notifies nothing; deactivating a does, taking the
    // count to 2 and clearing its active flag.
    instrument.deactivateGroup (b);
    EXPECT_EQ (delegate.groups, 1);
    instrument.deactivateGroup (a);
    EXPECT_EQ (delegate.groups, 2);
    EXPECT_EQ (a->settings.active, 0);

    instrument.activateGroup (a);
    instrument.activateGroup (b);
    // deactivateAllGroups empties activeGroups and clears each group's flag without any group
    // notification, so the count taken before must be unchanged.
    const int before = delegate.groups;
    instrument.deactivateAllGroups();
    EXPECT_EQ (delegate.groups, before);
    EXPECT_TRUE (instrument.activeGroups.empty());
    EXPECT_EQ (a->settings.active, 0);
    EXPECT_EQ (b->settings.active, 0);

    // An index past the three groups is stored, but getCurrentGroup then yields null.
    instrument.setCurrentGroupIndex (7);
    EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
    instrument.setCurrentGroupIndex (1);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 1);

    // clear removes the default group too and leaves no current index (-1).
    instrument.clear();
    EXPECT_EQ (instrument.getCurrentGroupIndex(), -1);
    EXPECT_EQ (instrument.getNumGroups(), 0);
    // The delegate was declared after the instrument and is destroyed first, so it is detached
    // here to leave the instrument no pointer to it.
    instrument.setDelegate (nullptr);
}

TEST (Instrument, RegionMapListsRegionInItsCellsOnly)
{
    MInstrument instrument;
    MGroup* group = instrument.getGroup (0);
    // The region is allocated here and never deleted by the test once addRegion accepts it.
    auto* region = new MRegion (&instrument, group);
    region->settings.keyLow = 60;
    region->settings.keyHigh = 62;
    region->settings.velocityLow = 1;
    region->settings.velocityHigh = 127;
    ASSERT_TRUE (group->addRegion (region));
    EXPECT_FALSE (group->addRegion (nullptr));

    int listed = 0;
    for (int k = 0; k < 128; ++k)
        for (int v = 0; v < 128; ++v)
        {
            // Keys 60 to 62 inclusive; velocityLow 1 keeps velocity 0 out of every cell.
            const bool inside = k >= 60 && k <= 62 && v >= 1;
            const auto& cell = group->getCell (k, v);
            EXPECT_EQ (cell.size(), inside ? 1u : 0u) << k << "/" << v;
            listed += (int) cell.size();
        }
    // 3 keys times 127 velocities (1 to 127) gives 381 cell entries, one per cell, so no cell
    // lists the region twice.
    EXPECT_EQ (listed, 3 * 127);

    // Clearing the regions also empties the cells they were listed in.
    group->clearRegions();
    EXPECT_TRUE (group->getCell (61, 100).empty());
}

TEST (Instrument, ResetInstrumentRestoresDefaultGroup)
{
    MInstrument instrument;
    instrument.addGroup ("X");
    instrument.name = "Something";
    instrument.settings.volume = -12.0f;
    instrument.resetInstrument();
    ASSERT_EQ (instrument.getNumGroups(), 1);
    EXPECT_EQ (instrument.getGroup (0)->name, "Default Group");
    EXPECT_TRUE (instrument.isGroupActive (instrument.getGroup (0)));
    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.settings.volume, 0.0f);
}

TEST (Instrument, InstancesAreCountedProcessWide)
{
    // Counts are taken relative to the value at entry, so the test holds whatever other instances
    // already exist in the process.
    const int before = getEngineInstanceCount();
    {
        MInstrument a;
        EXPECT_EQ (getEngineInstanceCount(), before + 1);
        {
            MInstrument b;
            EXPECT_EQ (getEngineInstanceCount(), before + 2);
        }
        EXPECT_EQ (getEngineInstanceCount(), before + 1);
    }
    EXPECT_EQ (getEngineInstanceCount(), before);
}

TEST (Instrument, FreshInstrumentRendersSilenceOnAllChannels)
{
    MInstrument instrument;
    instrument.setSampleRate (48000.0f);
    // Every channel starts at 0.5, so a render that left a buffer untouched fails; the instrument
    // must write zeros on all 32 channels.
    std::vector<std::vector<float>> buffers (32, std::vector<float> (256, 0.5f));
    std::vector<float*> channels;
    for (auto& b : buffers)
        channels.push_back (b.data());
    // A note-on at offset 0 with no region anywhere still produces only silence.
    instrument.queueMidiEvent (0x90, 0, 60, 100, 0);
    instrument.renderInstrument (channels.data(), 32, 256);
    for (auto& b : buffers)
        for (float s : b)
            ASSERT_EQ (s, 0.0f);
}
