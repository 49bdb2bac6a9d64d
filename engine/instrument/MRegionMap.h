// A group's key and velocity map: for each of the 128 x 128 cells (cell
// 128 * note + velocity), the regions whose key and velocity ranges cover it,
// in the order they were added.
//
// Each key holds velocity bands: runs of velocities over which the list does
// not change, split where a region's velocity range begins or ends. A region
// on one key with the full velocity range costs one list entry, not 128, and a
// key that no region covers costs nothing beyond its fixed index. Lookup is two
// array reads; it neither allocates nor searches, so the audio thread may use it.
#pragma once

#include "platform/BlockMemory.h"

#include <cstdint>
#include <vector>

class MRegion;

// A list of regions; a long one (a large instrument's) takes pages of its own.
using MRegionList = std::vector<MRegion*, blockmem::Allocator<MRegion*>>;

class MRegionMap
{
public:
    MRegionMap() noexcept;
    MRegionMap (const MRegionMap&) = delete;
    MRegionMap& operator= (const MRegionMap&) = delete;

    // The regions of a cell (128 * note + velocity) or of a note and velocity,
    // each masked to 0..127.
    const MRegionList& operator[] (int cell) const noexcept { return at (cell >> 7, cell); }
    const MRegionList& at (int note, int velocity) const noexcept
    {
        const Key& key = keys[note & 127];
        return key.bands.empty() ? empty : key.bands[key.bandOf[velocity & 127]].regions;
    }

    // Lists the region last in every cell of the ranges (clamped to 0..127; an
    // empty range lists it nowhere). False when a list could not grow: the
    // region is then listed nowhere.
    bool add (MRegion* region, int keyLow, int keyHigh, int velocityLow, int velocityHigh) noexcept;
    // Forgets every region and frees the lists.
    void clear() noexcept;

    // Bytes held by the bands and their lists beside the fixed part (for tests
    // and benchmarks of the map's footprint).
    std::size_t listBytes() const noexcept;

private:
    struct Band
    {
        MRegionList regions;
        std::uint8_t first = 0;   // lowest velocity of the band
    };
    struct Key
    {
        std::vector<Band> bands;      // by rising velocity; empty, or the first starts at 0
        std::uint8_t bandOf[128];     // velocity -> band, while bands is not empty
    };

    bool addToKey (Key& key, MRegion* region, int velocityLow, int velocityHigh);
    // Makes a band start at velocity (1..127) by splitting the band that holds it.
    static void splitAt (Key& key, int velocity);
    static void index (Key& key) noexcept;
    static void removeLast (Key& key, MRegion* region, int velocityLow, int velocityHigh) noexcept;

    Key keys[128];
    static const MRegionList empty;
};
