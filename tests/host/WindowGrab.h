// The pixels of a top-level window as the X server shows them, child windows (a
// hosted VST3 editor's own window) included. Kept apart from the tests: the X
// headers' macros clash with the test framework's names.
#pragma once

#include <juce_graphics/juce_graphics.h>

juce::Image grabWindow (void* nativeWindowHandle, int width, int height);

#include <functional>

// Presses the first mouse button at (x, y) of the window, moves the pointer by dy
// pixels in steps (pump runs between them, so the window sees every event) and
// releases it, through the X server's test extension. False when that is unavailable.
bool dragInWindow (void* nativeWindowHandle, int x, int y, int dy, const std::function<void()>& pump);

// Moves the pointer to (x, y) of the window and presses (down) or releases the first
// mouse button there, through the X server's test extension. False when that is
// unavailable.
bool pointerButtonInWindow (void* nativeWindowHandle, int x, int y, bool down);

// The first top-level window of the display whose name is title, or nullptr; its
// size goes to width and height.
void* findWindowNamed (const juce::String& title, int& width, int& height);

// Gives the window the keyboard focus, as a click on it would, and presses and
// releases the return key, through the X server's test extension. False when that is
// unavailable.
bool pressReturnInWindow (void* nativeWindowHandle);
