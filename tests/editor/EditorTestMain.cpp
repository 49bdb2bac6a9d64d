// The editor tests run with the framework's message manager on the main thread, as a
// host's message thread would be. Message boxes go to a hook, never on screen.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
