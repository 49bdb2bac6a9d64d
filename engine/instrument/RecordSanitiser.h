// Brings the three records into a state the engine's arithmetic can take after
// they come from outside (an instrument file or a host's saved state). A field
// is touched only where its documented range is exceeded or where its value
// would break the arithmetic (a value that is not finite, a gain or pitch that
// would overflow, an index outside its table); it is then moved to the nearest
// value that is sound, never to the narrower range of an editor control.
// Values already in range are left exactly as they are.
#pragma once

#include "files/Records.h"

void sanitiseInstrumentSettings (MInstrumentSettings& s) noexcept;
void sanitiseGroupSettings (MGroupSettings& s) noexcept;
void sanitiseRegionSettings (MRegionSettings& s) noexcept;
