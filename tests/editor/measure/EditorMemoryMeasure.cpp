// Measures the memory that opening the editor takes on the largest skins the skin
// budgets allow: for each skin, a child process loads the instrument, then opens the
// editor in a window and lets it paint; the figure is the process's peak resident
// memory with the editor over its resident memory with the instrument loaded and no
// editor (the window's image, the decoded images, the skin's texts while it is read).
// A measurement, not a test: it prints one line per skin and the budget (300 MB) and
// exits 0 either way; 2 on a set-up error. Needs a display (run under xvfb-run -a).
//   editor_memory_measure [skin name]
#include "CDRN.h"
#include "CDRNGUI.h"
#include "EngineConstants.h"
#include "files/KwoWriter.h"
#include "MemoryMeasure.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace memorymeasure;

namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// In the child: loads the instrument, opens the editor in a window, and prints the figures.
int measure (const juce::String& file, const char* name)
{
    juce::ScopedJuceInitialiser_GUI framework;
    XInitThreads();
    XSetErrorHandler (ignoreXErrors);

    CDRN processor;
    auto waitForLoad = [&processor]
    {
        for (int i = 0; i < 6000 && processor.loading.load(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };
    waitForLoad();
    processor.loadInstrument (-1, file, {}, false);
    waitForLoad();
    if (! processor.lastLoadSucceeded)
    {
        std::fprintf (stderr, "%s: the instrument did not load\n", name);
        return 2;
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    // A load of the same instrument (from a copy of its file) without an editor, then
    // one with the editor open: the difference of their peaks is the editor's memory
    // while an instrument loads and the panel is rebuilt.
    auto reload = [&] (const char* name) -> std::int64_t
    {
        const auto copy = juce::File (file).getSiblingFile (name);
        if (! juce::File (file).copyFileTo (copy))
            return -1;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        resetPeak();
        processor.loadInstrument (-1, copy.getFullPathName(), {}, false);
        for (int i = 0; i < 100 && ! processor.loading.load(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        waitForLoad();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        copy.deleteFile();
        return residentBytes (true);
    };
    const auto reloadWithout = reload ("again-without.kwo");

    resetPeak();
    const auto before = residentBytes (false);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::unique_ptr<CDRNGUI> editor (static_cast<CDRNGUI*> (processor.createEditor()));
    const auto created = juce::Time::getMillisecondCounterHiRes() - start;
    editor->addToDesktop (0);
    XSetErrorHandler (ignoreXErrors);
    editor->setVisible (true);
    editor->repaint();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    const auto peak = residentBytes (true);

    const auto* panel = editor->getPlayer();
    std::printf ("%-42s panel %4d x %4d, %4d widgets, images %6.1f MB: editor creation %7.0f ms, memory %6.1f MB above no editor: %s\n",
                 name, panel->getWidth(), panel->getHeight(), panel->getSkinUsage().widgets,
                 (double) panel->getSkinUsage().imageBytes / 1.0e6, created, (double) (peak - before) / 1.0e6,
                 peak - before <= 300000000 ? "within" : "OVER");

    const auto reloadWith = reload ("again-with.kwo");
    std::printf ("%-42s loaded again with the editor open: peak %6.1f MB above the same load without an editor: %s\n", "",
                 (double) (reloadWith - reloadWithout) / 1.0e6, reloadWith - reloadWithout <= 300000000 ? "within" : "OVER");

    editor->removeFromDesktop();
    editor.reset();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        std::fprintf (stderr, "needs a display: run under xvfb-run -a\n");
        return 2;
    }

    // The child: editor_memory_measure --child <file> <name>
    if (argc == 4 && std::strcmp (argv[1], "--child") == 0)
        return measure (juce::String (argv[2]), argv[3]);

    // The parent writes every instrument into a folder of its own, with a settings
    // folder of its own, and runs one child per skin.
    const auto folder = juce::File::createTempFile ("editor-memory");
    folder.createDirectory();
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    std::vector<std::pair<std::string, juce::String>> runs;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        int index = 0;
        for (auto& skin : makeSkins())
        {
            if (argc == 2 && std::strcmp (argv[1], skin.name) != 0)
                continue;
            testsupport::KwoInstrument instrument;
            instrument.name = skin.name;
            instrument.vendor = "Maker";
            instrument.skinXml = skin.text;
            const auto* bytes = static_cast<const std::uint8_t*> (skin.background.getData());
            instrument.skinImage.assign (bytes, bytes + skin.background.getSize());
            instrument.groups.resize (1);
            const auto path = folder.getChildFile ("skin" + juce::String (index++) + ".kwo").getFullPathName();
            if (! testsupport::writeKwo (path.toStdString(), instrument))
            {
                std::fprintf (stderr, "cannot write %s\n", path.toRawUTF8());
                return 2;
            }
            runs.emplace_back (skin.name, path);
        }
    }

    std::printf ("memory of an open editor over the same instrument without one (budget 300 MB)\n");
    std::fflush (stdout);
    int result = 0;
    for (const auto& run : runs)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            execl ("/proc/self/exe", argv[0], "--child", run.second.toRawUTF8(), run.first.c_str(), (char*) nullptr);
            _exit (2);
        }
        int status = 0;
        waitpid (child, &status, 0);
        if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            result = 2;
    }
    folder.deleteRecursively();
    return result;
}
