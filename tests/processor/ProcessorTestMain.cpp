// The processor tests run with the framework's message manager on the main thread,
// as a host's message thread would be.
//
// Most tests run without a display. Under xvfb-run the few that open a window run
// too; outside a JUCEApplication, Xlib errors (no window manager) would end the
// process, so they are ignored.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (haveDisplay())
        XInitThreads();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    if (haveDisplay())
        XSetErrorHandler (ignoreXError);
    return RUN_ALL_TESTS();
}
