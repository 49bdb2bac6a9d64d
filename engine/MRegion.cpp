#include "MRegion.h"

#include <cstring>

MRegion::MRegion (MInstrument* owner, MGroup* ownerGroup) noexcept
    : group (ownerGroup), instrument (owner)
{
    std::memset (&settings, 0, sizeof (settings));
}

MRegion::~MRegion() = default;

void MRegion::updateCoefficients() {}
