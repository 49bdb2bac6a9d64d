// The built plug-ins that the host-level format tests load, from the command line.
#pragma once

#include <juce_core/juce_core.h>

namespace hostpaths
{
extern juce::String vst3Path;   // the VST3 bundle
extern juce::String vst2Path;   // the VST2 library
} // namespace hostpaths
