// Host-level tests of what each deliverable hands a host (program changes with the
// effects, the VST2 output pins).
//
// Arguments: <VST3 bundle> <VST2 library> [gtest options].
#include "HostPaths.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace hostpaths
{
juce::String vst3Path, vst2Path;
} // namespace hostpaths

int main (int argc, char** argv)
{
    // No dialog may open: a missing sample is then answered "not found" at once.
    unsetenv ("DISPLAY");

    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle> <VST2 library> [gtest options]\n", argv[0]);
        return 2;
    }
    hostpaths::vst3Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName();
    hostpaths::vst2Path = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }
    return result;
}
