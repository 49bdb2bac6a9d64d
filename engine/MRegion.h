// A sample region: its record, its sound and the coefficients derived from
// the record and its group. (Sample memory and block reads follow.)
#pragma once

#include "Records.h"

class MGroup;
class MInstrument;

class MRegion
{
public:
    MRegion (MInstrument* owner, MGroup* ownerGroup) noexcept;
    ~MRegion();
    MRegion (const MRegion&) = delete;
    MRegion& operator= (const MRegion&) = delete;

    MRegionSettings settings;   // first in the object
    MGroup* group = nullptr;
    MInstrument* instrument = nullptr;

    void updateCoefficients();
};
