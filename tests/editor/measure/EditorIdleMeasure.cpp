// Measures what an open editor with the built-in skin costs while nothing plays: the
// message thread's CPU time over a few seconds of its event loop (meter and hand-over
// timers running), as a share of one core. A measurement, not a test: it prints the
// figure and the budget (1 % of one core) and exits 0 either way; 2 on a set-up error.
//   editor_idle_measure [seconds, default 5]
// With DISPLAY set the editor is shown in a window, as in a host; without, it runs
// unshown (timers still fire, nothing is drawn).
#include "CDRN.h"
#include "CDRNGUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Without a window manager a virtual display answers some requests with errors that
// Xlib would otherwise turn into an exit.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// CPU time of this thread per second of wall time while the message loop runs.
double loopShare (double seconds, double& wallOut)
{
    const double thread0 = threadCpuSeconds();
    const auto wall0 = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (seconds * 1000.0));
    wallOut = (juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0;
    return 100.0 * (threadCpuSeconds() - thread0) / wallOut;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? juce::jlimit (1.0, 60.0, std::atof (argv[1])) : 5.0;
    juce::ScopedJuceInitialiser_GUI framework;

    const char* display = std::getenv ("DISPLAY");
    const bool shown = display != nullptr && display[0] != '\0';
    if (shown)
    {
        XInitThreads();
        XSetErrorHandler (ignoreXErrors);
    }

    int result = 0;
    {
        CDRN processor;

        // The framework's own loop (it polls with short sleeps) costs something without
        // any editor: measured first and taken off, so that the figure is the editor's.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        double baselineWall = 0.0;
        const double baseline = loopShare (seconds, baselineWall);

        std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (processor.createEditor()));
        editor->rebuildPlayer();   // the built-in skin of a new instrument
        if (editor->getWidth() != 593)
        {
            std::fprintf (stderr, "the built-in skin did not build\n");
            return 2;
        }

        if (shown)
        {
            editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            XSetErrorHandler (ignoreXErrors);
            editor->setVisible (true);
        }

        // Let the new meters fall to rest first, as a second after opening.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2000);

        const double process0 = processCpuSeconds();
        double wall = 0.0;
        const double withEditor = loopShare (seconds, wall);
        const double processShare = 100.0 * (processCpuSeconds() - process0) / wall;
        const double editorShare = juce::jmax (0.0, withEditor - baseline);

        std::printf ("editor idle over %.1f s (%s): message thread %.3f %% of one core with the editor, %.3f %% without; "
                     "the editor's share %.3f %% (whole process %.3f %%); budget 1 %%: %s\n",
                     wall, shown ? "shown" : "not shown", withEditor, baseline, editorShare, processShare,
                     editorShare < 1.0 ? "within" : "OVER");
        if (shown)
            editor->removeFromDesktop();
        editor.reset();
    }
    return result;
}
