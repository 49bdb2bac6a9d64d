// A sample group: its record, name, regions and the key/velocity map.
#pragma once

#include "files/Records.h"
#include "instrument/MRegionMap.h"

#include <cstdint>
#include <string>
#include <vector>

class MInstrument;
class MRegion;

class MGroup
{
public:
    explicit MGroup (MInstrument& owner, const std::string& groupName = {});
    ~MGroup();
    MGroup (const MGroup&) = delete;
    MGroup& operator= (const MGroup&) = delete;

    MGroupSettings settings;              // first in the object
    std::string name;
    MRegionList regions;                  // owned
    std::int32_t lastPick = 0;
    std::int32_t stackCursor = 0;
    MRegionMap cells;                     // not owned; cells[128 * note + velocity]

    // Lists every region in the cells of the notes and velocities it covers;
    // false when a cell list could not grow (the map then leaves out the
    // regions that did not fit).
    bool buildRegionMap();
    // Takes ownership and lists the region in its cells. False for null, or
    // when the lists cannot grow: the group then neither owns nor lists it.
    bool addRegion (MRegion* region);
    // Stops every playing voice for each region, then destroys the regions.
    void clearRegions();
    // Recomputes every region's coefficients (after envelope scalers, volume or pan change).
    void updateRegions();

    // Region choice (note start).
    MRegion* pickRegion (std::uint8_t note, std::uint8_t velocity);
    MRegion* nextStackedRegion (std::uint8_t note, std::uint8_t velocity);

    const MRegionList& getCell (int note, int velocity) const noexcept { return cells.at (note, velocity); }
    MInstrument& getInstrument() const noexcept { return instrument; }

private:
    bool addToRegionMap (MRegion* region) noexcept;

    MInstrument& instrument;
};
