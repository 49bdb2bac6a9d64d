// Hosts end the plug-in while its editor is still open when a project closes or a
// track is deleted. Each case runs teardown_host (a host of the tests' own, see
// TeardownHost.cpp) on a copy of a built deliverable, several times over (side by
// side on the display where the host needs no pointer): the host opens the editor,
// brings up what the case names, lets the editor paint and idle, then destroys the
// plug-in without closing the editor. Every run must end cleanly, with no window of
// the plug-in left behind. A crash, a hang or a stray window fails.
//
// Arguments: <teardown_host> <VST3 bundle> <VST2 library>. Needs a display (run
// under xvfb-run); without one the tests are skipped.
#include "PluginCopy.h"

#include "DefaultSkin.h"

#include "TestSupport.h"
#include "ToneInstrument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string hostPath, vst3Path, vst2Path;

// One panel for every instrument: the built-in skin (its background image, keyboard,
// knobs and meters, what a musician sees first) with the information box's button.
// A click on its instrument name opens the instrument menu.
std::string skin()
{
    std::string text (defaultSkinXml, defaultSkinXmlSize);
    const auto end = text.rfind ("</player>");
    return text.substr (0, end) + "<Button x=\"520\" y=\"20\" width=\"60\" height=\"30\" 2=\"8\" 8=\"info\"/></player>\n";
}

enum class Library { tone, missingSample };

// A copy of a deliverable with its library beside it: a tone instrument, or one whose
// sample is not where the file says (the plug-in asks for its folder as it loads).
// Made once per format and library; the temporary folder lives as long as the tests.
struct Installed
{
    testsupport::TempFolder folder;
    hosttest::PluginCopy copy;
};

const Installed* install (bool vst3, Library library)
{
    static std::map<std::pair<bool, Library>, std::unique_ptr<Installed>> installed;
    auto& entry = installed[{ vst3, library }];
    if (entry != nullptr)
        return entry.get();
    auto made = std::make_unique<Installed>();
    const juce::File root (juce::String (made->folder.path()));
    if (! hosttest::copyPlugin (juce::File (vst3 ? vst3Path : vst2Path), vst3, root, made->copy)
        || ! made->copy.library().createDirectory())
        return nullptr;
    const auto file = made->copy.library().getChildFile ("a.kwo").getFullPathName().toStdString();
    if (library == Library::tone)
    {
        auto instrument = testsupport::toneInstrument ("Tone", skin());
        instrument.settings.streaming = 0;
        instrument.settings.storedStreaming = 0;
        if (! testsupport::writeKwo (file, instrument))
            return nullptr;
    }
    else
    {
        testsupport::KwoInstrument instrument;
        instrument.name = "Lost";
        instrument.vendor = "Tests";
        instrument.skinXml = skin();
        testsupport::KwoGroup group;
        group.name = "Group";
        testsupport::KwoRegion region;
        region.samplePath = "gone/x.wav";
        region.settings = testsupport::makeRegionSettings (0, 127, 0, 127);
        group.regions.push_back (region);
        instrument.groups.push_back (group);
        if (! testsupport::writeKwo (file, instrument))
            return nullptr;
    }
    entry = std::move (made);
    return entry.get();
}

// Starts the host with its own settings folder; answers its process id (or -1).
pid_t startHost (const std::vector<std::string>& arguments, const std::string& configFolder)
{
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (hostPath.c_str()));
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    std::fflush (stdout);
    std::fflush (stderr);
    const pid_t child = fork();
    if (child == 0)
    {
        setenv ("XDG_CONFIG_HOME", configFolder.c_str(), 1);
        execv (hostPath.c_str(), argv.data());
        _exit (127);
    }
    return child;
}

// Waits for a host to end and answers how it did: "exit N", "signal N" or "hang" (it
// is then killed).
std::string waitForHost (pid_t child, std::chrono::steady_clock::time_point until)
{
    if (child < 0)
        return "fork failed";
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid (child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0)
            return "wait failed";
        if (std::chrono::steady_clock::now() > until)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            return "hang";
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    if (WIFSIGNALED (status))
        return "signal " + std::to_string (WTERMSIG (status));
    return "exit " + std::to_string (WEXITSTATUS (status));
}

struct Case
{
    const char* name;
    bool vst3;
    int instances, editors;
    const char* state;     // idle, repaint, menu, info, chooser
    const char* ending;    // VST2: suspend or close; VST3: terminate
    int runs;   // side by side when the host needs no pointer; one after another otherwise
};

void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name;
}

class TeardownHostTest : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
    }

    testsupport::TempFolder config;   // each run's settings folder lies in here
};
} // namespace

TEST_P (TeardownHostTest, PluginGoesCleanlyWithItsEditorOpen)
{
    const auto& c = GetParam();
    const bool chooser = std::string (c.state) == "chooser";
    // A desktop's own dialog runs in another process, out of the host's sight.
    if (chooser && juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's native file chooser would open";
    const auto* installed = install (c.vst3, chooser ? Library::missingSample : Library::tone);
    ASSERT_NE (installed, nullptr);

    // The editor paints and idles for two seconds before the host ends the plug-in.
    const std::vector<std::string> arguments { c.vst3 ? "vst3" : "vst2",
                                               installed->copy.module.getFullPathName().toStdString(),
                                               std::to_string (c.instances), std::to_string (c.editors),
                                               c.state, "2000", c.ending };
    // Hosts that click share the display's one pointer. Others run side by side,
    // which also keeps the display server busy, as a real desktop is.
    const bool clicks = std::string (c.state) == "menu" || std::string (c.state) == "info";
    std::vector<std::string> outcomes;
    std::vector<pid_t> running;
    auto collect = [&]
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        for (const auto child : running)
            outcomes.push_back (waitForHost (child, until));
        running.clear();
    };
    for (int run = 0; run < c.runs; ++run)
    {
        running.push_back (startHost (arguments, config.file ("run" + std::to_string (run))));
        if (clicks)
            collect();
    }
    collect();
    for (std::size_t run = 0; run < outcomes.size(); ++run)
        EXPECT_EQ (outcomes[run], "exit 0") << "run " << run + 1 << " of " << c.runs;
}

INSTANTIATE_TEST_SUITE_P (Hosts, TeardownHostTest, ::testing::Values (
    // Two instances in one process, the first one's editor open: the case that took
    // the host down most often.
    Case { "VST2_two_instances", false, 2, 1, "idle", "suspend", 8 },
    Case { "VST2_one_instance_close_only", false, 1, 1, "idle", "close", 3 },
    Case { "VST2_two_editors", false, 2, 2, "idle", "close", 3 },
    Case { "VST2_repaint_under_way", false, 1, 1, "repaint", "close", 3 },
    Case { "VST2_popup_menu", false, 2, 1, "menu", "suspend", 2 },
    Case { "VST2_information_box", false, 2, 1, "info", "close", 2 },
    Case { "VST2_missing_sample_chooser", false, 2, 1, "chooser", "suspend", 3 },
    Case { "VST3_two_instances", true, 2, 1, "idle", "terminate", 3 },
    Case { "VST3_one_instance", true, 1, 1, "idle", "terminate", 3 },
    Case { "VST3_two_editors", true, 2, 2, "idle", "terminate", 3 },
    Case { "VST3_repaint_under_way", true, 1, 1, "repaint", "terminate", 3 },
    Case { "VST3_popup_menu", true, 2, 1, "menu", "terminate", 2 },
    Case { "VST3_information_box", true, 2, 1, "info", "terminate", 2 },
    // One instance: a second one created while the first one's chooser shows is
    // another matter (its construction tells the chooser of the new look off the
    // message thread).
    Case { "VST3_missing_sample_chooser", true, 1, 1, "chooser", "terminate", 3 }),
    [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <teardown_host> <VST3 bundle> <VST2 library>\n", argv[0]);
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    hostPath = cwd.getChildFile (argv[1]).getFullPathName().toStdString();
    vst3Path = cwd.getChildFile (argv[2]).getFullPathName().toStdString();
    vst2Path = cwd.getChildFile (argv[3]).getFullPathName().toStdString();
    return RUN_ALL_TESTS();
}
