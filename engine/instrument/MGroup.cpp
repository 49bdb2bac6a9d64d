#include "instrument/MGroup.h"

#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

#include <exception>

MGroup::MGroup (MInstrument& owner, const std::string& groupName)
    : name (groupName), instrument (owner)
{
    setGroupSettingsDefaults (settings);
}

MGroup::~MGroup()
{
    clearRegions();
}

bool MGroup::buildRegionMap()
{
    for (auto& cell : cells)
        cell.clear();

    bool complete = true;
    for (auto* region : regions)
        complete = addToRegionMap (region) && complete;
    return complete;
}

bool MGroup::addToRegionMap (MRegion* region)
{
    const auto& r = region->settings;
    const int keyLow = r.keyLow < 0 ? 0 : r.keyLow;
    const int keyHigh = r.keyHigh > 127 ? 127 : r.keyHigh;
    const int velocityLow = r.velocityLow < 0 ? 0 : r.velocityLow;
    const int velocityHigh = r.velocityHigh > 127 ? 127 : r.velocityHigh;

    // A cell list that cannot grow leaves the region out of the cells not yet
    // reached; the caller decides (a load fails).
    try
    {
        for (int k = keyLow; k <= keyHigh; ++k)
            for (int v = velocityLow; v <= velocityHigh; ++v)
                cells[128 * k + v].push_back (region);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

void MGroup::removeFromRegionMap (MRegion* region) noexcept
{
    for (auto& cell : cells)
        if (! cell.empty() && cell.back() == region)
            cell.pop_back();
}

bool MGroup::addRegion (MRegion* region)
{
    if (region == nullptr)
        return false;

    try
    {
        regions.push_back (region);
    }
    catch (const std::exception&)
    {
        return false;
    }
    // The new region comes last in every cell it covers, which is what a full
    // rebuild would give; adding it alone keeps loading linear in the regions.
    if (! addToRegionMap (region))
    {
        removeFromRegionMap (region);
        regions.pop_back();
        return false;
    }
    region->group = this;
    region->updateCoefficients();
    return true;
}

void MGroup::clearRegions()
{
    for (auto* region : regions)
    {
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
