// The built-in default skin layout, installed when an instrument is reset and
// replaced by the skin of a loaded instrument file. Its text is
// resources/DefaultSkin.xml, which the build turns into DefaultSkinText.h.
#pragma once

#include <cstddef>

#include "DefaultSkinText.h"

constexpr std::size_t defaultSkinXmlSize = sizeof (defaultSkinXml) - 1;
static_assert (defaultSkinXmlSize == 1036, "the default skin text is 1036 bytes");
