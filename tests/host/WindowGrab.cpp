/*
 * Test helpers for an X11 display: copy a window's pixels into an image, fake pointer and key
 * input through the XTest extension, find viewable top-level windows by title, read a window's
 * bounds and ask it to close. Every entry point except internWindowManagerAtoms opens its own
 * display connection and closes it before returning, so nothing is shared between calls. Window
 * handles travel as void* values holding the X window ID.
 */
#include "WindowGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// The channel of a pixel under a colour mask, scaled to 8 bits.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask has no bit to find, so without this check the shift loop would never stop and
    // the division would be by zero.
    if (mask == 0)
        return 0;
    int shift = 0;
    // The shift counts the mask's trailing zero bits. For a 16-bit red mask 0xF800 it gives shift
    // 11 and max 31, so a field of 31 maps to 255 and 16 maps to 16*255/31 = 131.
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long max = mask >> shift;
    // Multiplying before dividing keeps the integer precision; with an 8-bit mask max is 255 and
    // the value passes through unchanged.
    return (juce::uint8) (((pixel & mask) >> shift) * 255 / max);
}
} // namespace

juce::Image grabWindow (void* nativeWindowHandle, int width, int height)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    juce::Image result;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindowHandle;
    XSync (display, False);
    // On failure the result stays a null Image, and the caller can check it with isNull.
    if (XImage* x = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        // Each pixel is split through the XImage's own masks, so the byte layout and depth of the
        // visual need not be known.
        result = juce::Image (juce::Image::RGB, width, height, false);
        for (int y = 0; y < height; ++y)
            for (int px = 0; px < width; ++px)
            {
                const auto pixel = XGetPixel (x, px, y);
                result.setPixelAt (px, y, juce::Colour (channel (pixel, x->red_mask), channel (pixel, x->green_mask),
                                                        channel (pixel, x->blue_mask)));
            }
        XDestroyImage (x);
    }
    XCloseDisplay (display);
    return result;
}

#include <X11/extensions/XTest.h>

namespace
{
// A connection of its own to the display, or nullptr when there is none or it cannot
// fake input events. The caller closes it.
Display* openDisplayWithXTest()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Without XTest the connection is closed here, so callers only have to close connections they
    // actually get.
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
    {
        XCloseDisplay (display);
        return nullptr;
    }
    return display;
}
} // namespace

bool dragInWindow (void* nativeWindowHandle, int x, int y, int dy, const std::function<void()>& pump)
{
    Display* display = openDisplayWithXTest();
    if (display == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindowHandle;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // XTest moves the pointer in root-window coordinates, so the window-relative point is
    // translated first.
    XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);

    // Flushing sends each faked event at once, and pump lets the application handle it before the
    // next one is sent.
    auto step = [&] { XFlush (display); pump(); };
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    step();
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    step();
    // The drag moves in ten steps of dy*i/steps. For dy 7 the offsets are 0,1,2,2,3,4,4,5,6,7, so
    // the last step lands exactly on dy, and negative dy works too.
    const int steps = 10;
    for (int i = 1; i <= steps; ++i)
    {
        XTestFakeMotionEvent (display, -1, rootX, rootY + dy * i / steps, CurrentTime);
        step();
    }
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    step();
    XCloseDisplay (display);
    return true;
}

// Sends a single press or release and does not pump; the caller lets the application react.
bool pointerButtonInWindow (void* nativeWindowHandle, int x, int y, bool down)
{
    Display* display = openDisplayWithXTest();
    if (display == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindowHandle;
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
    XFlush (display);
    XCloseDisplay (display);
    return true;
}

#include <X11/Xatom.h>

namespace
{
juce::String textProperty (Display* display, ::Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String text;
    // The length is counted in 32-bit units, so at most 4096 bytes are read. Data of any format
    // other than 8 gives an empty string, and the buffer is freed in either case.
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, AnyPropertyType,
                            &type, &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        if (format == 8)
            text = juce::String::fromUTF8 ((const char*) data, (int) count);
        XFree (data);
    }
    return text;
}

// The title as a window manager reads it: the UTF-8 name first, then the plain one
// (which the framework writes as UTF-8 too).
juce::String windowTitle (Display* display, ::Window window)
{
    // An empty result means the property is missing or not 8-bit text, and then the plain name is
    // tried.
    const auto title = textProperty (display, window, "_NET_WM_NAME");
    return title.isNotEmpty() ? title : textProperty (display, window, "WM_NAME");
}
} // namespace

std::vector<void*> findWindowsTitled (const juce::String& title)
{
    std::vector<void*> found;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return found;
    XSync (display, False);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are examined, and every viewable child whose title matches
    // is returned.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes {};
            // IsViewable needs the window and all of its ancestors to be mapped, so unmapped
            // windows with the same title are skipped.
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                && windowTitle (display, children[i]) == title)
                found.push_back ((void*) (juce::pointer_sized_uint) children[i]);
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return found;
}

juce::Rectangle<int> windowBounds (void* nativeWindowHandle)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    XWindowAttributes attributes {};
    juce::Rectangle<int> bounds;
    // XGetWindowAttributes gives x and y relative to the parent window's origin. On failure the
    // bounds stay empty.
    if (XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) nativeWindowHandle, &attributes) != 0)
        bounds = { attributes.x, attributes.y, attributes.width, attributes.height };
    XCloseDisplay (display);
    return bounds;
}

bool askWindowToClose (void* nativeWindowHandle)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindowHandle;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // This is the standard WM_PROTOCOLS / WM_DELETE_WINDOW client message. With no event mask it
    // goes to the client that created the window.
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // The result tells only whether the event could be sent, not whether the window actually
    // closed.
    const bool sent = XSendEvent (display, window, False, NoEventMask, &event) != 0;
    XFlush (display);
    XCloseDisplay (display);
    return sent;
}

void internWindowManagerAtoms()
{
    // A virtual display forgets its atoms when its last client leaves: this connection
    // stays open until the program ends.
    static Display* const display = XOpenDisplay (nullptr);
    if (display != nullptr)
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        // The round trip makes sure the server has created both atoms before the function returns.
        XSync (display, False);
    }
}

#include <X11/keysym.h>

void* findWindowNamed (const juce::String& title, int& width, int& height)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;
    ::Window found = 0;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
    {
        // The search stops at the first viewable match. Width and height are written only when a
        // window is found.
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            // The framework writes the name as UTF-8 text, which XFetchName does not return.
            XTextProperty name {};
            // XGetWMName reads WM_NAME only; unlike findWindowsTitled, it never tries
            // _NET_WM_NAME.
            if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
            {
                if (juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems) == title)
                {
                    XWindowAttributes attributes {};
                    if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                    {
                        found = children[i];
                        width = attributes.width;
                        height = attributes.height;
                    }
                }
                // The name buffer is freed whether or not the title matched.
                XFree (name.value);
            }
        }
        if (children != nullptr)
            XFree (children);
    }
    XCloseDisplay (display);
    return found != 0 ? (void*) (juce::pointer_sized_uint) found : nullptr;
}

bool pressReturnInWindow (void* nativeWindowHandle)
{
    Display* display = openDisplayWithXTest();
    if (display == nullptr)
        return false;
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindowHandle;
    // Keyboard focus is moved first so that the faked key events reach this window.
    XSetInputFocus (display, window, RevertToParent, CurrentTime);
    // The Return keysym is mapped to a keycode through the server's current keymap, then pressed
    // and released.
    const auto key = XKeysymToKeycode (display, XK_Return);
    XTestFakeKeyEvent (display, key, True, CurrentTime);
    XTestFakeKeyEvent (display, key, False, CurrentTime);
    XFlush (display);
    XCloseDisplay (display);
    return true;
}
