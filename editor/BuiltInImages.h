// The five images built into the plug-in, used where a skin supplies none.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace skin
{
juce::Image defaultBackgroundImage();   // 593 x 242, the default skin's panel
juce::Image defaultButtonImage();       // 34 x 17: lamp off (left half), lamp on (right half)
juce::Image defaultFaderThumb();        // 31 x 34
juce::Image defaultMeterImage();        // 2 x 14
juce::Image defaultVuFilmstrip();       // 100 x 6000: 60 frames of 100 x 100
} // namespace skin
