// Tests that drive the VST2 library through the bare host of Vst2TestHost.h.
//
// Arguments: <VST2 library> [gtest options].
#include "Vst2HostTestMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace vst2test
{
std::string libraryPath;
} // namespace vst2test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <VST2 library> [gtest options]\n", argv[0]);
        return 2;
    }
    vst2test::libraryPath = std::filesystem::absolute (argv[1]).string();
    return RUN_ALL_TESTS();
}
