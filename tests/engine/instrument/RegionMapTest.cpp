// The key and velocity map against the plain form it replaces: one list per
// cell, each region appended to every cell of its clamped ranges in the order
// added. Every cell must list the same regions in the same order.
#include "instrument/MRegionMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
struct Ranges { int keyLow, keyHigh, velocityLow, velocityHigh; };

// The plain map: 16,384 lists.
struct CellMap
{
    std::vector<MRegionList> cells = std::vector<MRegionList> (128 * 128);

    void add (MRegion* region, Ranges r)
    {
        const int kl = r.keyLow < 0 ? 0 : r.keyLow, kh = r.keyHigh > 127 ? 127 : r.keyHigh;
        const int vl = r.velocityLow < 0 ? 0 : r.velocityLow, vh = r.velocityHigh > 127 ? 127 : r.velocityHigh;
        for (int k = kl; k <= kh; ++k)
            for (int v = vl; v <= vh; ++v)
                cells[(size_t) (128 * k + v)].push_back (region);
    }
};

MRegion* fakeRegion (std::size_t i)
{
    return reinterpret_cast<MRegion*> ((std::uintptr_t) (i + 1) * 64);
}

// Adds the ranges in order to both maps and compares every cell after each addition.
void expectSameCells (const std::vector<Ranges>& ranges)
{
    MRegionMap map;
    CellMap reference;
    for (std::size_t i = 0; i < ranges.size(); ++i)
    {
        ASSERT_TRUE (map.add (fakeRegion (i), ranges[i].keyLow, ranges[i].keyHigh, ranges[i].velocityLow, ranges[i].velocityHigh));
        reference.add (fakeRegion (i), ranges[i]);
        for (int k = 0; k < 128; ++k)
            for (int v = 0; v < 128; ++v)
            {
                ASSERT_EQ (map.at (k, v), reference.cells[(size_t) (128 * k + v)])
                    << "after region " << i << ", key " << k << ", velocity " << v;
                ASSERT_EQ (&map[128 * k + v], &map.at (k, v));
            }
    }
}
} // namespace

TEST (RegionMap, OverlappingAndEdgeRangesListTheSameRegionsAsOneListPerCell)
{
    const std::vector<std::vector<Ranges>> cases = {
        // Full range, then ranges nested in it and sharing its edges.
        { { 0, 127, 0, 127 }, { 60, 60, 0, 63 }, { 60, 60, 64, 127 }, { 60, 60, 64, 64 }, { 0, 127, 127, 127 } },
        // Single velocities at both ends and next to them.
        { { 10, 10, 0, 0 }, { 10, 10, 127, 127 }, { 10, 10, 1, 1 }, { 10, 10, 126, 126 }, { 10, 10, 0, 127 } },
        // Partly overlapping velocity ranges in both directions, over overlapping keys.
        { { 40, 50, 20, 80 }, { 45, 55, 50, 100 }, { 30, 45, 0, 30 }, { 50, 50, 79, 81 }, { 40, 55, 20, 80 } },
        // Ranges outside 0..127 are clamped; empty or inverted ranges list nothing.
        { { -5, 3, -10, 5 }, { 125, 300, 120, 1000 }, { 70, 60, 0, 127 }, { 64, 64, 90, 80 }, { 128, 200, 0, 127 },
          { 0, 127, 128, 200 }, { -20, -1, 0, 127 } },
        // The same ranges many times (stacked layers), and adjacent bands that meet.
        { { 20, 20, 0, 63 }, { 20, 20, 0, 63 }, { 20, 20, 64, 127 }, { 20, 20, 0, 63 }, { 20, 20, 63, 64 } },
    };
    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE (c);
        expectSameCells (cases[c]);
    }
}

TEST (RegionMap, RandomRangesListTheSameRegionsAsOneListPerCell)
{
    std::mt19937 random (12345);
    std::uniform_int_distribution<int> value (-3, 130);
    std::vector<Ranges> ranges;
    for (int i = 0; i < 60; ++i)
    {
        Ranges r { value (random), value (random), value (random), value (random) };
        // Mostly proper ranges, some inverted.
        if (i % 7 != 0)
        {
            if (r.keyLow > r.keyHigh) std::swap (r.keyLow, r.keyHigh);
            if (r.velocityLow > r.velocityHigh) std::swap (r.velocityLow, r.velocityHigh);
        }
        ranges.push_back (r);
    }
    expectSameCells (ranges);
}

TEST (RegionMap, OneListEntryPerKeyForAFullVelocityRegion)
{
    // Many regions of one key each, the whole velocity range: the lists hold one
    // pointer per region (plus growth slack), not one per velocity.
    MRegionMap map;
    const std::size_t regions = 10000;
    for (std::size_t i = 0; i < regions; ++i)
        ASSERT_TRUE (map.add (fakeRegion (i), (int) (i % 128), (int) (i % 128), 0, 127));
    EXPECT_EQ (map.at (5, 0).size(), map.at (5, 127).size());
    EXPECT_EQ (&map.at (5, 0), &map.at (5, 127));
    EXPECT_LT (map.listBytes(), 3 * regions * sizeof (MRegion*));

    map.clear();
    EXPECT_EQ (map.listBytes(), 0u);
    EXPECT_TRUE (map.at (5, 64).empty());
}
