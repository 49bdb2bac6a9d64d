#include "instrument/MRegionMap.h"

#include <exception>
#include <utility>

const MRegionList MRegionMap::empty;

MRegionMap::MRegionMap() noexcept
{
    for (auto& key : keys)
        index (key);
}

void MRegionMap::index (Key& key) noexcept
{
    std::size_t band = 0;
    for (int v = 0; v < 128; ++v)
    {
        while (band + 1 < key.bands.size() && key.bands[band + 1].first <= v)
            ++band;
        key.bandOf[v] = (std::uint8_t) band;
    }
}

void MRegionMap::splitAt (Key& key, int velocity)
{
    const std::size_t band = key.bandOf[velocity];
    if (key.bands[band].first == velocity)
        return;
    // The new band starts with the same list; until a region is added to one of
    // the two, every cell reads what it read before. Copy first: a failed copy
    // or insertion leaves the bands as they were.
    Band upper { key.bands[band].regions, (std::uint8_t) velocity };
    key.bands.insert (key.bands.begin() + (std::ptrdiff_t) band + 1, std::move (upper));
    index (key);
}

bool MRegionMap::addToKey (Key& key, MRegion* region, int velocityLow, int velocityHigh)
{
    if (key.bands.empty())
    {
        key.bands.emplace_back();
        index (key);
    }
    if (velocityLow > 0)
        splitAt (key, velocityLow);
    if (velocityHigh < 127)
        splitAt (key, velocityHigh + 1);
    for (int b = key.bandOf[velocityLow]; b <= key.bandOf[velocityHigh]; ++b)
        key.bands[(std::size_t) b].regions.push_back (region);
    return true;
}

void MRegionMap::removeLast (Key& key, MRegion* region, int velocityLow, int velocityHigh) noexcept
{
    if (key.bands.empty())
        return;
    for (int b = key.bandOf[velocityLow]; b <= key.bandOf[velocityHigh]; ++b)
    {
        auto& list = key.bands[(std::size_t) b].regions;
        if (! list.empty() && list.back() == region)
            list.pop_back();
    }
}

bool MRegionMap::add (MRegion* region, int keyLow, int keyHigh, int velocityLow, int velocityHigh) noexcept
{
    keyLow = keyLow < 0 ? 0 : keyLow;
    keyHigh = keyHigh > 127 ? 127 : keyHigh;
    velocityLow = velocityLow < 0 ? 0 : velocityLow;
    velocityHigh = velocityHigh > 127 ? 127 : velocityHigh;
    if (keyLow > keyHigh || velocityLow > velocityHigh)
        return true;

    int k = keyLow;
    try
    {
        for (; k <= keyHigh; ++k)
            addToKey (keys[k], region, velocityLow, velocityHigh);
    }
    catch (const std::exception&)
    {
        // Take the region out of the keys reached. Bands split on the way stay:
        // a split alone changes no cell.
        for (int undo = keyLow; undo <= k && undo <= keyHigh; ++undo)
            removeLast (keys[undo], region, velocityLow, velocityHigh);
        return false;
    }
    return true;
}

void MRegionMap::clear() noexcept
{
    for (auto& key : keys)
    {
        std::vector<Band>().swap (key.bands);
        index (key);
    }
}

std::size_t MRegionMap::listBytes() const noexcept
{
    std::size_t bytes = 0;
    for (const auto& key : keys)
    {
        bytes += key.bands.capacity() * sizeof (Band);
        for (const auto& band : key.bands)
            bytes += band.regions.capacity() * sizeof (MRegion*);
    }
    return bytes;
}
