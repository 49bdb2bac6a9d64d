// The editor tests run with the framework's message manager on the main thread, as a
// host's message thread would be. Message boxes go to a hook, never on screen.
//
// Most tests run without a display. Under xvfb-run the few that need one (window
// layout) run too; outside a JUCEApplication, Xlib errors (no window manager) would
// end the process, so they are only noted.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

int noteXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void editortest::tolerateXErrors()
{
    if (haveDisplay())
        XSetErrorHandler (noteXError);
}

int main (int argc, char** argv)
{
    if (haveDisplay())
        XInitThreads();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    editortest::tolerateXErrors();
    return RUN_ALL_TESTS();
}
