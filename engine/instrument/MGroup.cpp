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
    cells.clear();

    bool complete = true;
    for (auto* region : regions)
        complete = addToRegionMap (region) && complete;
    return complete;
}

bool MGroup::addToRegionMap (MRegion* region) noexcept
{
    const auto& r = region->settings;
    return cells.add (region, r.keyLow, r.keyHigh, r.velocityLow, r.velocityHigh);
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
    // A map that cannot grow lists the region nowhere.
    if (! addToRegionMap (region))
    {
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
