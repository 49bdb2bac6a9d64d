// The pixels of a top-level window as the X server shows them, child windows (a
// hosted VST3 editor's own window) included. Kept apart from the tests: the X
// headers' macros clash with the test framework's names.
#pragma once

#include <juce_graphics/juce_graphics.h>

juce::Image grabWindow (void* nativeWindowHandle, int width, int height);
