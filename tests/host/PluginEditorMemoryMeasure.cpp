// Measures the memory that opening the editor takes in a host, for each deliverable
// (VST3 bundle and VST2 library) loaded through the framework's plug-in hosting, on
// the largest skins the skin budgets allow. For each format and skin a child process
// copies the plug-in with two instruments of that skin beside it (an embedded tone
// each, so that a finished load is heard) and prints, above its resident memory with
// the first instrument loaded and no editor:
//   - the peak while the editor opens in a window and paints;
//   - the peak over a number of rounds of opening the editor, changing the program to
//     the other instrument and closing the editor again;
//   - the peak over the same program changes without an editor.
// A measurement, not a test: exits 0 whatever the figures, 2 on a set-up error.
// Needs a display (run under xvfb-run -a).
//   plugin_editor_memory_measure <VST3 bundle> <VST2 library> [rounds (default 40) [skin name]]
#include "PluginCopy.h"
#include "PluginRender.h"
#include "TestSupport.h"
#include "ToneInstrument.h"
#include "files/KwoWriter.h"
#include "measure/MemoryMeasure.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace memorymeasure;

namespace
{
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

int measure (const juce::String& built, bool vst3, int rounds, const Skin& skin)
{
    juce::ScopedJuceInitialiser_GUI framework;
    testsupport::TempFolder temp;
    const juce::File root (juce::String (temp.path()));
    hosttest::ConfigHome configHome;
    configHome.redirect (root);
    hosttest::PluginCopy copy;
    if (! hosttest::copyPlugin (juce::File (built), vst3, root, copy) || ! copy.library().createDirectory())
    {
        std::fprintf (stderr, "cannot copy %s\n", built.toRawUTF8());
        return 2;
    }
    for (const char* name : { "A", "B" })
    {
        auto instrument = testsupport::toneInstrument (name, skin.text);
        const auto* bytes = static_cast<const std::uint8_t*> (skin.background.getData());
        instrument.skinImage.assign (bytes, bytes + skin.background.getSize());
        if (! testsupport::writeKwo (copy.library().getChildFile (juce::String (name) + ".kwo").getFullPathName().toStdString(), instrument))
            return 2;
    }

    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = drnhost::createPlugin (formats, copy.plugin.getFullPathName(), 44100.0, 256, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 2;
    }
    drnhost::installLenientXErrorHandler();
    auto renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
    if (! renderer->waitForSound (60000))
    {
        std::fprintf (stderr, "the first instrument did not load\n");
        return 2;
    }
    renderer->settle();
    pump (500);

    const char* format = vst3 ? "VST3" : "VST2";
    auto openEditor = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        if (editor == nullptr)
            return false;
        {
            // A top-level window holding the editor, as a host's would.
            juce::DocumentWindow window ("Host", juce::Colours::black, 0, false);
            window.setContentNonOwned (editor.get(), true);
            window.addToDesktop();
            window.setVisible (true);
            drnhost::installLenientXErrorHandler();
            pump (1500);
        }
        editor.reset();
        pump (200);
        return true;
    };

    // The editor opened once.
    auto before = residentBytes (false);
    resetPeak();
    if (! openEditor())
        return 2;
    std::printf ("%s %-32s editor open: %6.1f MB\n", format, skin.name, (double) (residentBytes (true) - before) / 1.0e6);
    std::fflush (stdout);

    // Program changes, with and without the editor opened before each.
    for (const bool withEditor : { true, false })
    {
        renderer->settle();
        pump (500);
        before = residentBytes (false);
        resetPeak();
        for (int round = 0; round < rounds; ++round)
        {
            if (withEditor && ! openEditor())
                return 2;
            if (! renderer->selectProgram ((round + 1) % 2, 60000, error))
            {
                std::fprintf (stderr, "%s\n", error.toRawUTF8());
                return 2;
            }
        }
        std::printf ("%s %-32s %d program changes%s: %6.1f MB\n", format, skin.name, rounds,
                     withEditor ? ", the editor opened before each" : " without an editor", (double) (residentBytes (true) - before) / 1.0e6);
        std::fflush (stdout);
    }
    renderer->settle();
    renderer.reset();
    instance.reset();
    pump (100);
    configHome.restore();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    drnhost::initialiseDisplayThreads();
    if (! drnhost::haveDisplay())
    {
        std::fprintf (stderr, "needs a display: run under xvfb-run -a\n");
        return 2;
    }
    // The child: --child <module> <vst3: 0 or 1> <rounds> <skin name>
    if (argc == 6 && std::strcmp (argv[1], "--child") == 0)
    {
        for (const auto& skin : makeSkins())
            if (std::strcmp (skin.name, argv[5]) == 0)
                return measure (juce::String (argv[2]), std::atoi (argv[3]) != 0, std::atoi (argv[4]), skin);
        return 2;
    }
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle> <VST2 library> [rounds [skin name]]\n", argv[0]);
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::String paths[] = { cwd.getChildFile (argv[1]).getFullPathName(), cwd.getChildFile (argv[2]).getFullPathName() };
    const std::string rounds = argc > 3 ? argv[3] : "40";
    std::vector<std::string> names;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        for (const auto& skin : makeSkins())
            if (argc <= 4 || std::strcmp (argv[4], skin.name) == 0)
                names.push_back (skin.name);
    }
    if (names.empty())
        return 2;

    std::printf ("memory above the plug-in with its first instrument loaded and no editor\n");
    std::fflush (stdout);
    int result = 0;
    for (const auto& name : names)
    {
        for (int vst3 = 1; vst3 >= 0; --vst3)
        {
            const pid_t child = fork();
            if (child == 0)
            {
                execl ("/proc/self/exe", argv[0], "--child", paths[1 - vst3].toRawUTF8(), vst3 != 0 ? "1" : "0", rounds.c_str(), name.c_str(), (char*) nullptr);
                _exit (2);
            }
            int status = 0;
            waitpid (child, &status, 0);
            if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                result = 2;
        }
    }
    return result;
}
