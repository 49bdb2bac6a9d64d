// The VST2 library in the bare host, driven the way the interface prescribes: the
// plug-in is created, asks the host what it needs, writes every output it is handed
// and nothing beyond, and goes again.
#include "Vst2HostTestMain.h"
#include "Vst2TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (Vst2Host, PluginRendersEveryOutputOfARegularSession)
{
    vst2test::LibraryCopy copy;
    ASSERT_TRUE (copy.ok());
    std::string error;
    auto plugin = vst2test::Plugin::load (copy.path(), error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_EQ (plugin->effect()->numOutputs, 32);

    constexpr int blockSize = 256;
    plugin->start (48000.0, blockSize);
    // The plug-in asks whether the host renders offline when it resumes.
    EXPECT_GT (plugin->processLevelQueries(), 0);

    vst2test::Buffers inputs (plugin->effect()->numInputs, blockSize);
    vst2test::Buffers outputs (plugin->effect()->numOutputs, blockSize);
    for (int block = 0; block < 8; ++block)
    {
        outputs.fill (std::nanf (""));
        plugin->processReplacing (inputs.data(), outputs.data(), blockSize);
        for (int channel = 0; channel < outputs.numChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (outputs.channel (channel)[i])) << "channel " << channel << " sample " << i;
        ASSERT_TRUE (outputs.guardsIntact());
    }

    plugin->suspend();
    plugin->close();
    EXPECT_EQ (plugin->effect(), nullptr);
}
