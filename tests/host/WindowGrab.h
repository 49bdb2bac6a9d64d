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

#include <vector>

// The top-level windows (children of the root window) whose title, as a window
// manager reads it, is the given text.
std::vector<void*> findWindowsTitled (const juce::String& title);

// The window's size, or an empty rectangle when the server does not know it.
juce::Rectangle<int> windowBounds (void* nativeWindowHandle);

// Asks the window to close, as a window manager's close button does.
bool askWindowToClose (void* nativeWindowHandle);

// Makes the X server know the atoms a window manager would have created (the close
// request among them). Without a window manager a window system that looks those up
// only when they exist, as the framework does when it first opens the display, never
// hears a close request. Call before any plug-in is loaded.
void internWindowManagerAtoms();

// The first top-level window of the display whose name is title, or nullptr; its
// size goes to width and height.
void* findWindowNamed (const juce::String& title, int& width, int& height);

// Gives the window the keyboard focus, as a click on it would, and presses and
// releases the return key, through the X server's test extension. False when that is
// unavailable.
bool pressReturnInWindow (void* nativeWindowHandle);
