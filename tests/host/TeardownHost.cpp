// A small host of the project's own that ends plug-ins the way a host does when a
// project closes or a track is deleted with the plug-in's window open: the editor is
// never closed first. It speaks the plug-in formats directly (no framework on the
// host's side), drives the editor from its own thread as a host's GUI thread does,
// and exits 0 only when every plug-in went cleanly and took its windows with it.
//
//   teardown_host <vst2|vst3> <module> <instances> <editors> <state> <idle ms> <ending>
//
// module: the VST2 library (loaded per instance through Vst2TestHost.h, unloaded
// with it), or the Linux module inside a VST3 bundle. The first
// `editors` of the `instances` instances get their editor opened in a window of the
// host's own (VST2: effEditOpen with that window as parent and effEditIdle every
// 20 ms; VST3: the view attached to it, with a run loop that serves the plug-in's file
// descriptors). state is what is open in the first editor when the host ends it:
//   idle      nothing more;
//   menu      a popup menu (a click on the instrument's name, at 300, 72);
//   info      the information box (a click on its button, at 550, 35);
//   chooser   the plug-in's missing-sample chooser (the instrument asks by itself);
//   repaint   a repaint under way: the editor's window is exposed after the idle time
//             and the host ends the plug-in one tick later, once the plug-in has read
//             the exposure and queued the repaint;
// then the host lets the editor idle for `idle ms` and ends the first instance:
//   VST2 "suspend" effMainsChanged(0) then effClose; "close" effClose alone;
//   VST3 "terminate" setActive(false), disconnect, terminate and release of component
//   and controller, a moment of the host's loop, then removed() and release of the
//   view.
// The other instances end afterwards in the same way. Exit codes: 0 clean, 2 usage,
// 3 the plug-in could not be loaded or did not show what the state needs, 4 a
// window of the plug-in outlived it; a crash ends with its signal.
#include "Vst2TestHost.h"

#define INIT_CLASS_IID
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#undef INIT_CLASS_IID

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

Display* display = nullptr;

int lenientXErrors (Display*, XErrorEvent*) { return 0; }

void fail (int code, const std::string& what)
{
    std::fprintf (stderr, "teardown_host: %s\n", what.c_str());
    std::fflush (stderr);
    std::_Exit (code);
}

// ---- the host's windows and the display's top-level windows -------------------------
Window createHostWindow (int width, int height)
{
    const int screen = DefaultScreen (display);
    const Window window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0,
                                               (unsigned) std::max (width, 50), (unsigned) std::max (height, 50), 0,
                                               BlackPixel (display, screen), BlackPixel (display, screen));
    XStoreName (display, window, "teardown host");
    XSelectInput (display, window, StructureNotifyMask | ExposureMask);
    XMapWindow (display, window);
    XSync (display, False);
    return window;
}

// The process that made the window, as the framework records it on every window.
long windowProcess (Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                            &type, &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        if (format == 32 && count == 1)
            pid = *reinterpret_cast<long*> (data);
        XFree (data);
    }
    return pid;
}

// Viewable top-level windows that this process's plug-ins made (other hosts may run
// on the same display at the same time).
std::vector<Window> pluginTopLevelWindows (const std::vector<Window>& own)
{
    std::vector<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (! XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i)
    {
        if (std::find (own.begin(), own.end(), children[i]) != own.end())
            continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes (display, children[i], &attributes) && attributes.map_state == IsViewable
            && windowProcess (children[i]) == (long) getpid())
            found.push_back (children[i]);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

std::string textProperty (Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, AnyPropertyType,
                            &type, &format, &count, &remaining, &data) == Success && data != nullptr)
    {
        if (format == 8)
            text.assign (reinterpret_cast<const char*> (data), count);
        XFree (data);
    }
    return text;
}

// The title as a window manager reads it: the UTF-8 name, else the plain one.
std::string windowTitle (Window window)
{
    const auto title = textProperty (window, "_NET_WM_NAME");
    return title.empty() ? textProperty (window, "WM_NAME") : title;
}

// Asks the server to expose every child window of the window, as uncovering it does.
void exposeChildren (Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; ++i)
            XClearArea (display, children[i], 0, 0, 0, 0, True);
    if (children != nullptr)
        XFree (children);
    XSync (display, False);
}

bool hasViewableChild (Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    bool viewable = false;
    if (XQueryTree (display, window, &root, &parent, &children, &count))
        for (unsigned i = 0; i < count && ! viewable; ++i)
        {
            XWindowAttributes attributes;
            viewable = XGetWindowAttributes (display, children[i], &attributes) && attributes.map_state == IsViewable;
        }
    if (children != nullptr)
        XFree (children);
    return viewable;
}

// A click of the first button at (x, y) of the window, through the test extension.
void clickInWindow (Window window, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, DefaultScreen (display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

// ---- one plug-in instance, whatever its format -----------------------------------------
struct Instance
{
    virtual ~Instance() = default;
    virtual bool openEditor (Window parent) = 0;   // the host window is sized from it
    virtual void idle() = 0;                       // one tick of the host's GUI loop
    virtual void end (const std::string& ending) = 0;
    Window window = 0;
    int width = 0, height = 0;
};

// ---- VST2 ------------------------------------------------------------------------------
struct Vst2Instance : Instance
{
    explicit Vst2Instance (const std::string& path)
    {
        std::string error;
        plugin = vst2test::Plugin::load (path, error);
        if (plugin == nullptr)
            fail (3, error);
        plugin->start (44100.0, 256);
    }

    bool openEditor (Window parent) override
    {
        ERect* rect = nullptr;
        plugin->dispatch (effEditGetRect, 0, 0, &rect);
        if (rect != nullptr)
        {
            width = rect->right - rect->left;
            height = rect->bottom - rect->top;
        }
        XResizeWindow (display, parent, (unsigned) std::max (width, 50), (unsigned) std::max (height, 50));
        editorOpen = plugin->dispatch (effEditOpen, 0, 0, reinterpret_cast<void*> (parent)) != 0;
        return editorOpen;
    }

    void idle() override
    {
        if (editorOpen)
            plugin->dispatch (effEditIdle);
    }

    void end (const std::string& ending) override
    {
        if (ending == "suspend")
            plugin->suspend();
        plugin->close();
        editorOpen = false;
    }

    std::unique_ptr<vst2test::Plugin> plugin;
    bool editorOpen = false;
};

// ---- VST3 ------------------------------------------------------------------------------
using namespace Steinberg;

// The host's run loop as a plug-in sees it through the frame: file descriptors
// whose handlers run when there is something to read. Timers are served too.
class RunLoop : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [&] (const auto& h) { return h.handler == handler; }),
                        handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (handler == nullptr || ms == 0)
            return kInvalidArgument;
        timers.push_back ({ handler, std::chrono::milliseconds (ms), Clock::now() + std::chrono::milliseconds (ms) });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [&] (const auto& t) { return t.handler == handler; }),
                      timers.end());
        return kResultTrue;
    }

    // Serves what is ready, waiting at most ms for it.
    void serve (int ms)
    {
        std::vector<pollfd> fds;
        for (const auto& h : handlers)
            fds.push_back ({ h.fd, POLLIN, 0 });
        if (! fds.empty())
            poll (fds.data(), fds.size(), ms);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        // A handler may register or unregister others while it runs: each ready
        // descriptor's handler is looked up again before it is called.
        for (const auto& ready : fds)
        {
            if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            for (const auto& h : handlers)
                if (h.fd == ready.fd)
                {
                    h.handler->onFDIsSet (h.fd);
                    break;
                }
        }
        const auto now = Clock::now();
        for (std::size_t i = 0; i < timers.size(); ++i)
            if (timers[i].due <= now)
            {
                timers[i].due = now + timers[i].interval;
                timers[i].handler->onTimer();
            }
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }     // lives as long as the host
    uint32 PLUGIN_API release() override { return 1; }

private:
    struct Handler { Linux::IEventHandler* handler; Linux::FileDescriptor fd; };
    struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; Clock::time_point due; };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

RunLoop runLoop;

class Frame : public IPlugFrame
{
public:
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        if (view == nullptr || size == nullptr)
            return kInvalidArgument;
        if (window != 0)
            XResizeWindow (display, window, (unsigned) std::max (size->getWidth(), 1), (unsigned) std::max (size->getHeight(), 1));
        return view->onSize (size);
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (&runLoop);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Window window = 0;
};

template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

struct Vst3Instance : Instance
{
    explicit Vst3Instance (IPluginFactory* factory)
    {
        PClassInfo info {};
        bool found = false;
        for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
            found = factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;
        if (! found)
            fail (3, "the VST3 factory offers no audio effect");
        void* object = nullptr;
        if (factory->createInstance (info.cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
            fail (3, "the VST3 component could not be created");
        component = static_cast<Vst::IComponent*> (object);
        component->initialize (nullptr);

        TUID controllerId {};
        object = nullptr;
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, &object) != kResultOk || object == nullptr)
            fail (3, "the VST3 controller could not be created");
        controller = static_cast<Vst::IEditController*> (object);
        controller->initialize (nullptr);

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        if (auto* processor = queryFrom<Vst::IAudioProcessor> (component))
        {
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, 44100.0 };
            processor->setupProcessing (setup);
            processor->release();
        }
        component->setActive (true);
    }

    bool openEditor (Window parent) override
    {
        view = controller->createView (Vst::ViewType::kEditor);
        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
            return false;
        frame.window = parent;
        view->setFrame (&frame);
        ViewRect rect;
        if (view->getSize (&rect) == kResultOk)
        {
            width = rect.getWidth();
            height = rect.getHeight();
        }
        XResizeWindow (display, parent, (unsigned) std::max (width, 50), (unsigned) std::max (height, 50));
        return view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) == kResultTrue;
    }

    void idle() override {}   // the run loop serves every instance

    void end (const std::string&) override
    {
        component->setActive (false);
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();
        controller->terminate();
        component->terminate();
        controller->release();
        component->release();
        controller = nullptr;
        component = nullptr;

        if (view != nullptr)
        {
            // The host's loop goes on for a moment before it takes the view down.
            const auto until = Clock::now() + std::chrono::milliseconds (300);
            while (Clock::now() < until)
                runLoop.serve (20);
            view->removed();
            view->release();
            view = nullptr;
        }
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    IPlugView* view = nullptr;
    Frame frame;
};

// ---- the host's loop -------------------------------------------------------------------
bool vst3 = false;

// Runs the host's GUI loop (a tick every 20 ms) until done answers true or ms have
// passed; answers whether done did.
bool runFor (int ms, std::vector<Instance*> instances, const std::function<bool()>& done = {})
{
    const auto until = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < until)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
        for (auto* instance : instances)
            instance->idle();
        if (vst3)
            runLoop.serve (20);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (done && done())
            return true;
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 8)
    {
        std::fprintf (stderr, "usage: %s <vst2|vst3> <module> <instances> <editors> <idle|repaint|menu|info|chooser> <idle ms> <ending>\n", argv[0]);
        return 2;
    }
    vst3 = std::strcmp (argv[1], "vst3") == 0;
    const std::string modulePath = argv[2];
    const int instanceCount = std::atoi (argv[3]);
    const int editorCount = std::atoi (argv[4]);
    const std::string state = argv[5];
    const int idleMs = std::atoi (argv[6]);
    const std::string ending = argv[7];
    if (instanceCount < 1 || editorCount < 1 || editorCount > instanceCount)
        return 2;

    XInitThreads();
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        fail (3, "no display");
    XSetErrorHandler (lenientXErrors);

    void* module = nullptr;   // VST3; each VST2 instance loads the library itself
    std::vector<Instance*> instances;
    IPluginFactory* factory = nullptr;
    using ModuleEntryProc = bool (*) (void*);
    using ModuleExitProc = bool (*)();
    if (vst3)
    {
        module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            fail (3, std::string ("cannot load the module: ") + dlerror());
        auto entry = reinterpret_cast<ModuleEntryProc> (dlsym (module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || ! entry (module) || (factory = getFactory()) == nullptr)
            fail (3, "not a VST3 module");
        for (int i = 0; i < instanceCount; ++i)
            instances.push_back (new Vst3Instance (factory));
    }
    else
    {
        for (int i = 0; i < instanceCount; ++i)
            instances.push_back (new Vst2Instance (modulePath));
    }
    // The plug-in's framework installs its own handler when it opens the display.
    XSetErrorHandler (lenientXErrors);

    std::vector<Window> own;
    for (int i = 0; i < editorCount; ++i)
    {
        auto* instance = instances[(std::size_t) i];
        instance->window = createHostWindow (300, 200);
        own.push_back (instance->window);
        if (! instance->openEditor (instance->window))
            fail (3, "the editor did not open");
        XSetErrorHandler (lenientXErrors);
    }
    auto* first = instances.front();
    if (! runFor (10000, instances, [&] { return hasViewableChild (first->window); }))
        fail (3, "the editor's window was never shown");

    // What the state needs open, waited for as an event: a new top-level window.
    const auto before = pluginTopLevelWindows (own).size();
    if (state == "menu" || state == "info")
    {
        // The panel takes clicks once the instrument has loaded and the skin is built:
        // clicked again until the window opens.
        const bool menu = state == "menu";
        bool opened = false;
        for (int attempt = 0; attempt < 40 && ! opened; ++attempt)
        {
            XSync (display, False);
            clickInWindow (first->window, menu ? 300 : 550, menu ? 72 : 35);
            opened = runFor (500, instances, [&]
            {
                const auto windows = pluginTopLevelWindows (own);
                if (menu)
                    return windows.size() > before;
                return std::any_of (windows.begin(), windows.end(), [] (Window w) { return windowTitle (w) == "Tarnivelle"; });
            });
        }
        if (! opened)
            fail (3, std::string ("the ") + (menu ? "popup menu" : "information box") + " did not open");
    }
    else if (state == "chooser")
    {
        if (! runFor (20000, instances, [&]
            {
                for (auto window : pluginTopLevelWindows (own))
                    if (windowTitle (window).rfind ("Locate Sample Folder for", 0) == 0)
                        return true;
                return false;
            }))
            fail (3, "the missing-sample chooser did not open");
    }
    else if (state != "idle" && state != "repaint")
        return 2;

    // The editor paints and idles; then the host ends the plug-in without closing it.
    runFor (idleMs, instances);
    if (state == "repaint")
    {
        exposeChildren (first->window);
        runFor (1, instances);
    }
    std::fprintf (stdout, "ending the first instance with %s\n", ending.c_str());
    std::fflush (stdout);
    first->end (ending);
    delete first;
    instances.erase (instances.begin());
    // The others go on for a moment, as the rest of a project does.
    runFor (300, instances);

    for (auto* instance : instances)
    {
        instance->end (ending);
        delete instance;
    }
    instances.clear();
    runFor (200, instances);

    const auto left = pluginTopLevelWindows (own);
    for (auto window : left)
        std::fprintf (stderr, "teardown_host: a window outlived the plug-in: \"%s\"\n", windowTitle (window).c_str());

    if (factory != nullptr)
        factory->release();
    if (vst3)
    {
        if (auto exitModule = reinterpret_cast<ModuleExitProc> (dlsym (module, "ModuleExit")))
            exitModule();
        dlclose (module);
    }
    for (auto window : own)
        XDestroyWindow (display, window);
    XCloseDisplay (display);
    std::fprintf (stdout, "clean\n");
    return left.empty() ? 0 : 4;
}
