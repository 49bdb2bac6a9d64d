// The items of the skin's combo boxes, chosen by the combo's function ID; item IDs
// count from 1 in this order.
#pragma once

#include <juce_core/juce_core.h>

namespace skin
{
// Empty for a function ID that has no list.
juce::StringArray comboItemsFor (int functionId);
} // namespace skin
