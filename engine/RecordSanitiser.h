// Brings the three records into the ranges the engine relies on after they
// come from outside (an instrument file or a host's saved state): counts and
// sizes within their minimums and caps, indexes within their tables, and
// non-finite floats back to their defaults. Values already in range are left
// exactly as they are.
#pragma once

#include "Records.h"

void sanitiseInstrumentSettings (MInstrumentSettings& s) noexcept;
void sanitiseGroupSettings (MGroupSettings& s) noexcept;
void sanitiseRegionSettings (MRegionSettings& s) noexcept;
