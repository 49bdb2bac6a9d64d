// Loads on a host that runs out of memory: allocations made by this thread fail
// once an allowance is used up. A list that cannot grow fails the load; nothing
// is thrown out of the engine and nothing leaks.
#include "files/KwoWriter.h"
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
// Allocations this thread may still make; negative: no limit.
thread_local long allocationAllowance = -1;

void* allocate (std::size_t size)
{
    if (allocationAllowance == 0)
        throw std::bad_alloc();
    if (allocationAllowance > 0)
        --allocationAllowance;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Limits this thread's allocations while it lives.
struct AllocationLimit
{
    explicit AllocationLimit (long allowance) { allocationAllowance = allowance; }
    ~AllocationLimit() { allocationAllowance = -1; }
};
} // namespace

// Every plain form, so that allocation and release always pair up.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

using namespace testsupport;

TEST (AllocationFailure, RegionMapThatCannotGrowRefusesTheRegion)
{
    MInstrument in;
    MGroup* group = in.getGroup (0);
    ASSERT_NE (group, nullptr);
    // A region on every key and velocity needs a list on each of the 128 keys:
    // every allowance short of what it needs fails the addition and lists it
    // nowhere (what earlier attempts allocated may be reused by later ones).
    long allowance = 0;
    for (;; ++allowance)
    {
        ASSERT_LT (allowance, 100000L);
        auto* region = new MRegion (&in, group);
        region->settings.keyLow = 0;
        region->settings.keyHigh = 127;
        region->settings.velocityLow = 0;
        region->settings.velocityHigh = 127;
        bool added;
        {
            AllocationLimit limit (allowance);
            added = group->addRegion (region);
        }
        if (added)
        {
            group->clearRegions();
            break;
        }
        EXPECT_TRUE (group->regions.empty());
        for (int note = 0; note < 128; ++note)
            for (int velocity = 0; velocity < 128; ++velocity)
                ASSERT_TRUE (group->getCell (note, velocity).empty()) << allowance;
        delete region;   // still the caller's
    }
    EXPECT_GT (allowance, 1L);
    auto* region = new MRegion (&in, group);
    region->settings.keyHigh = 127;
    region->settings.velocityHigh = 127;
    EXPECT_TRUE (group->addRegion (region));
    EXPECT_EQ (group->getCell (100, 100).size(), 1u);
}

TEST (AllocationFailure, LoadFailsCleanlyAtEveryPoint)
{
    TempFolder folder;
    KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 0;
    k.settings.storedVoiceCount = 2;
    for (int g = 0; g < 2; ++g)
    {
        KwoGroup group;
        group.name = "g" + std::to_string (g);
        for (int r = 0; r < 3; ++r)
        {
            KwoRegion region;
            region.samplePath = "s" + std::to_string (r);
            region.settings = makeRegionSettings (0, 127);
            region.sound.samples.assign (100, 0.5f);
            group.regions.push_back (std::move (region));
        }
        k.groups.push_back (std::move (group));
    }
    const std::string path = folder.file ("small.kwo");
    ASSERT_TRUE (writeKwo (path, k));

    MInstrument in;
    bool loadedOnce = false;
    // Every region lists itself on each of the 128 keys: the failures fall in
    // the reading, the sample memory and the map alike.
    int failures = 0;
    for (long allowance = 0; allowance < 10000000 && ! loadedOnce; allowance = allowance * 17 / 16 + 1)
    {
        bool loaded;
        {
            AllocationLimit limit (allowance);
            loaded = in.loadInstrumentFile (path);
        }
        if (loaded)
        {
            loadedOnce = true;
            EXPECT_EQ (in.getNumGroups(), 2);
        }
        else
        {
            ++failures;
            EXPECT_EQ (in.getNumGroups(), 0) << allowance;
            EXPECT_EQ (in.instrumentFile, nullptr) << allowance;
        }
    }
    EXPECT_TRUE (loadedOnce);
    EXPECT_GT (failures, 50);
    // And once memory is back, it loads.
    EXPECT_TRUE (in.loadInstrumentFile (path));
    EXPECT_EQ (in.getNumGroups(), 2);
}
