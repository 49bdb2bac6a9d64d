/*
 * A group owns its regions and indexes them in a map whose cell 128 × key + velocity lists the
 * regions covering that note and velocity, in the order they were added. Adding a region appends
 * it to the list and to its cells. Clearing stops voices, deletes the regions and empties the map.
 */
#include "MGroup.h"

#include "MInstrument.h"
#include "MRegion.h"
#include "MVoice.h"

MGroup::MGroup (MInstrument& owner, const std::string& groupName)
    : name (groupName), instrument (owner)
{
    setGroupSettingsDefaults (settings);
}

MGroup::~MGroup()
{
    clearRegions();
}

void MGroup::buildRegionMap()
{
    for (auto& cell : cells)
        cell.clear();

    for (auto* region : regions)
        addToRegionMap (region);
}

void MGroup::addToRegionMap (MRegion* region)
{
    const auto& r = region->settings;
    // Bounds are clamped to 0..127, and a low bound above the high one covers no cell. For
    // example, key 60 with velocity 100 lands in cell 128 × 60 + 100 = 7780.
    const int keyLow = r.keyLow < 0 ? 0 : r.keyLow;
    const int keyHigh = r.keyHigh > 127 ? 127 : r.keyHigh;
    const int velocityLow = r.velocityLow < 0 ? 0 : r.velocityLow;
    const int velocityHigh = r.velocityHigh > 127 ? 127 : r.velocityHigh;

    for (int k = keyLow; k <= keyHigh; ++k)
        for (int v = velocityLow; v <= velocityHigh; ++v)
            cells[128 * k + v].push_back (region);
}

bool MGroup::addRegion (MRegion* region)
{
    if (region == nullptr)
        return false;

    regions.push_back (region);
    region->group = this;
    region->updateCoefficients();
    // The new region comes last in every cell it covers, which is what a full
    // rebuild would give; adding it alone keeps loading linear in the regions.
    addToRegionMap (region);
    return true;
}

void MGroup::clearRegions()
{
    for (auto* region : regions)
    {
        // Every playing voice in the pool is stopped, not only this group's, before each region is
        // deleted.
        for (auto& voice : instrument.voices)
            if (voice->isPlaying())
                voice->stop();
        delete region;
    }
    regions.clear();
    buildRegionMap();
}

void MGroup::updateRegions()
{
    for (auto* region : regions)
        region->updateCoefficients();
}
