// Opens the editor of each built deliverable (VST3 bundle and VST2 library) the way a
// host does, with the demo library beside the module, with an empty library and with
// instruments whose skins do not build: the editor shows the instrument's panel, the
// no-instrument page or an empty panel with a message box, its window contents are
// saved as PNG screenshots under the build folder, and it opens and closes 50 times
// while another thread renders blocks. The plug-in's own windows (the missing-sample
// chooser, the information box) stay open while the host opens and closes the editor.
//
// Arguments: <VST3 bundle> <VST2 library> <demo library tool> <screenshot folder>.
// Needs a display (run under xvfb-run); without one the tests are skipped.
#include "PluginRender.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "files/KwoWriter.h"
#include "TestSupport.h"
#include "ToneInstrument.h"
#include "WavWriter.h"

#include "WindowGrab.h"

#include <gtest/gtest.h>

#include "PluginCopy.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
juce::String vst3Path, vst2Path, demoToolPath, screenshotFolder;

struct Setup
{
    const char* name;
    bool vst3;
    bool demoLibrary;
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// A top-level window holding the editor at its top-left corner, as a host's would.
class HostWindow : public juce::Component
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& e) : editor (e)
    {
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        setOpaque (true);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
        drnhost::installLenientXErrorHandler();
    }
    ~HostWindow() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void childBoundsChanged (juce::Component*) override { setSize (editor.getWidth(), editor.getHeight()); }

    juce::AudioProcessorEditor& editor;
};

// An instrument of two groups with embedded tones: "Low" (keys up to 59, active) and
// "High" (keys from 60, inactive, manual rule). Its skin: a VU meter of the left
// channels, a combo box choosing the rule of "High", and a keyboard from C3 to C6
// whose white keys are 16 pixels wide (C3 at x 0, E3 at x 32, C5 at x 224).
bool writeGroupSwitchInstrument (const juce::File& file)
{
    testsupport::KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = "Group Switch";
    instrument.vendor = "Tests";
    instrument.settings.streaming = 0;
    instrument.settings.storedStreaming = 0;
    instrument.skinXml = "<player width=\"400\" height=\"200\">"
                         "<vu x=\"40\" y=\"10\" width=\"100\" height=\"100\" 2=\"33\"/>"
                         "<combo x=\"200\" y=\"20\" width=\"150\" height=\"22\" 2=\"100\" 9=\"2\"/>"
                         "<keyboard x=\"0\" y=\"120\" width=\"400\" height=\"80\" 4=\"48,84\"/>"
                         "</player>";
    const struct { const char* name; int low, high, root; bool active; } groups[] = {
        { "Low", 0, 59, 57, true }, { "High", 60, 127, 69, false },
    };
    for (const auto& g : groups)
    {
        testsupport::KwoGroup group;
        group.name = g.name;
        group.settings.rule = 5;   // manual
        group.settings.active = g.active ? 1 : 0;
        testsupport::KwoRegion region;
        region.samplePath = std::string ("tone_") + g.name;
        region.settings = testsupport::makeRegionSettings (g.low, g.high, 0, 127);
        region.settings.rootKey = g.root;
        region.sound.sampleRate = 44100;
        region.sound.channels = 1;
        for (int i = 0; i < 88200; ++i)
            region.sound.samples.push_back (0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
        group.regions.push_back (region);
        instrument.groups.push_back (group);
    }
    return testsupport::writeKwo (file.getFullPathName().toStdString(), instrument);
}

// An instrument of one group that sounds on every key (an embedded tone), with the
// given skin text.
bool writeToneInstrument (const juce::File& file, const std::string& name, const std::string& skinText)
{
    auto instrument = testsupport::toneInstrument (name, skinText);
    instrument.settings.streaming = 0;
    instrument.settings.storedStreaming = 0;
    return testsupport::writeKwo (file.getFullPathName().toStdString(), instrument);
}

// Opens the plug-in's editor as a host does. A host thread that never comes back from
// the plug-in (a deadlock) ends the test program with a message after the limit,
// instead of leaving it to hang until the test runner gives up.
juce::AudioProcessorEditor* createEditorOrExit (juce::AudioPluginInstance& instance, int limitSeconds = 30)
{
    std::mutex lock;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog ([&]
    {
        std::unique_lock<std::mutex> hold (lock);
        if (! returned.wait_for (hold, std::chrono::seconds (limitSeconds), [&] { return done; }))
        {
            std::fprintf (stderr, "FAIL: opening the editor did not return within %d s: the host's thread is stuck "
                                  "in the plug-in\n", limitSeconds);
            std::fflush (stderr);
            std::_Exit (1);
        }
    });
    auto* editor = instance.createEditorIfNeeded();
    {
        const std::lock_guard<std::mutex> hold (lock);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    return editor;
}

class EditorHostTest : public ::testing::TestWithParam<Setup>
{
protected:
    void SetUp() override
    {
        if (! drnhost::haveDisplay())
            GTEST_SKIP() << "no display";

        const juce::File root (juce::String (temp.path()));
        configHome.redirect (root);

        // A copy of the module with its default library folder beside it.
        hosttest::PluginCopy copy;
        ASSERT_TRUE (hosttest::copyPlugin (juce::File (GetParam().vst3 ? vst3Path : vst2Path), GetParam().vst3, root, copy));
        pluginPath = copy.plugin;
        const auto library = copy.library();
        ASSERT_TRUE (library.createDirectory());
        fillLibrary (library);
        if (HasFatalFailure())
            return;

        juce::String error;
        instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
        ASSERT_NE (instance, nullptr) << error;
        drnhost::installLenientXErrorHandler();
        renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
        if (librarySounds())
            ASSERT_TRUE (renderer->waitForSound (20000));   // the first instrument has loaded
    }

    // The instruments beside the module: the demo library (and an instrument of the
    // tests' own), or none.
    virtual void fillLibrary (const juce::File& library)
    {
        if (! GetParam().demoLibrary)
            return;
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { demoToolPath, library.getFullPathName() }));
        tool.readAllProcessOutput();
        ASSERT_EQ (tool.getExitCode(), 0u);
        // Sorted after the demo instruments, so their program numbers stay.
        ASSERT_TRUE (writeGroupSwitchInstrument (library.getChildFile ("Group Switch.kwo")));
    }
    virtual bool librarySounds() const { return GetParam().demoLibrary; }

    void TearDown() override
    {
        renderer.reset();
        instance.reset();
        pump (50);
        drnhost::installLenientXErrorHandler();
        configHome.restore();
    }

    testsupport::TempFolder temp;
    hosttest::ConfigHome configHome;
    juce::File pluginPath;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<drnhost::Renderer> renderer;
};
} // namespace

TEST_P (EditorHostTest, ShowsThePanelOrTheNoInstrumentPage)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    drnhost::installLenientXErrorHandler();

    const int expectedWidth = GetParam().demoLibrary ? 593 : 600;
    const int expectedHeight = GetParam().demoLibrary ? 242 : 250;
    {
        HostWindow window (*editor);
        // Until the window's contents have been painted and the server shows them.
        juce::Image shot;
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            pump (100);
            if (editor->getWidth() != expectedWidth || window.getPeer() == nullptr)
                continue;
            shot = grabWindow (window.getPeer()->getNativeHandle(), editor->getWidth(), editor->getHeight());
            const auto probe = shot.isValid() ? shot.getPixelAt (30, 100) : juce::Colour();
            if (GetParam().demoLibrary ? probe.getRed() > probe.getBlue() + 20 : probe == juce::Colour (0xffd3d3d3))
                break;
        }
        EXPECT_EQ (editor->getWidth(), expectedWidth);
        EXPECT_EQ (editor->getHeight(), expectedHeight);
        ASSERT_TRUE (shot.isValid());
        EXPECT_EQ (shot.getWidth(), expectedWidth);
        EXPECT_EQ (shot.getHeight(), expectedHeight);

        const auto file = juce::File (screenshotFolder).getChildFile (juce::String ("editor_") + GetParam().name + ".png");
        juce::File (screenshotFolder).createDirectory();
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
        }

        if (GetParam().demoLibrary)
        {
            // The red-brown panel of the built-in skin and a white key of its keyboard.
            const auto panel = shot.getPixelAt (30, 100);
            EXPECT_GT (panel.getRed(), panel.getBlue() + 20) << panel.toDisplayString (false);
            EXPECT_GT (shot.getPixelAt (20, 230).getBrightness(), 0.8f);
        }
        else
        {
            // The light page with its button in the middle, drawn in the plug-in's
            // look: a snow-white face (the framework's own look draws it dark).
            EXPECT_EQ (shot.getPixelAt (30, 100), juce::Colour (0xffd3d3d3));
            EXPECT_GT (shot.getPixelAt (235, 115).getBrightness(), 0.9f);
            EXPECT_NE (shot.getPixelAt (235, 115), juce::Colour (0xffd3d3d3));
        }

        // Blocks go on while the editor is open.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        renderer->renderBlock (midi);
    }
    editor.reset();
    pump (50);
}

TEST_P (EditorHostTest, OpensAndClosesWhileBlocksRender)
{
    instance->prepareToPlay (44100.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 256);
        int n = 0;
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            if (n % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (n / 8) % 24, (juce::uint8) 90), 0);
            if (n % 8 == 4)
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            buffer.clear();
            instance->processBlock (buffer, midi);
            ++blocks;
            ++n;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int i = 0; i < 50; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        drnhost::installLenientXErrorHandler();
        {
            HostWindow window (*editor);
            pump (i % 10 == 0 ? 120 : 15);
        }
        editor.reset();
        pump (5);
    }
    const int before = blocks.load();
    pump (100);
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), before);   // the audio thread kept going to the end
}

// A drag on the demo pad's volume knob (a filmstrip knob) moves the instrument's gain
// and the host's "Gain" parameter, and the knob shows another frame.
TEST_P (EditorHostTest, KnobDragMovesTheEngineValueAndTheHostParameter)
{
    if (! GetParam().demoLibrary)
        GTEST_SKIP() << "needs the demo library";
    juce::String error;
    ASSERT_TRUE (renderer->selectProgram (1, 20000, error)) << error;   // Demo Pad

    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName (100) == "Gain")
            gain = parameter;
    ASSERT_NE (gain, nullptr);
    const float gainBefore = gain->getValue();

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    drnhost::installLenientXErrorHandler();
    {
        HostWindow window (*editor);
        for (int attempt = 0; attempt < 40 && editor->getWidth() != 620; ++attempt)
            pump (100);
        ASSERT_EQ (editor->getWidth(), 620);
        pump (500);
        const auto before = grabWindow (window.getPeer()->getNativeHandle(), 620, 300);

        // The volume knob's centre; an upward drag turns it up.
        ASSERT_TRUE (dragInWindow (window.getPeer()->getNativeHandle(), 275, 153, -60, [] { pump (30); }));
        for (int attempt = 0; attempt < 40 && gain->getValue() == gainBefore; ++attempt)
            pump (50);
        // The pad plays at -10 dB (the host's parameter is not told of what a load
        // sets); the drag turned it up, and the host sees the new level.
        EXPECT_NE (gain->getValue(), gainBefore);
        EXPECT_GT (gain->getValue(), (-10.0f + 60.0f) / 66.0f + 0.05f);
        pump (300);

        const auto after = grabWindow (window.getPeer()->getNativeHandle(), 620, 300);
        ASSERT_TRUE (before.isValid() && after.isValid());
        int changed = 0;
        for (int y = 128; y < 178; ++y)
            for (int x = 250; x < 300; ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    ++changed;
        EXPECT_GT (changed, 20);   // the knob shows another frame

        const auto file = juce::File (screenshotFolder).getChildFile (juce::String ("editor_") + GetParam().name + "_knob_dragged.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (after, out);
    }
    editor.reset();
    pump (50);
}

// Two instances of one deliverable share its look: closing one instance's editor and
// deleting the instance leaves the other editor drawn in the plug-in's look, not in
// the framework's default one.
TEST_P (EditorHostTest, TwoInstancesKeepThePluginLookWhenOneCloses)
{
    if (GetParam().demoLibrary)
        GTEST_SKIP() << "the no-instrument page's button shows the look";
    juce::String error;
    auto second = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
    ASSERT_NE (second, nullptr) << error;
    drnhost::installLenientXErrorHandler();

    std::unique_ptr<juce::AudioProcessorEditor> secondEditor (second->createEditorIfNeeded());
    ASSERT_NE (secondEditor, nullptr);
    auto secondWindow = std::make_unique<HostWindow> (*secondEditor);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        HostWindow window (*editor);
        pump (300);
        editor.reset();
    }
    renderer.reset();
    instance.reset();
    pump (100);

    // Drawn anew after the first instance has gone.
    secondEditor->repaint();
    juce::Image shot;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        pump (100);
        shot = grabWindow (secondWindow->getPeer()->getNativeHandle(), secondEditor->getWidth(), secondEditor->getHeight());
        if (shot.isValid() && shot.getPixelAt (30, 100) == juce::Colour (0xffd3d3d3))
            break;
    }
    ASSERT_TRUE (shot.isValid());
    const auto file = juce::File (screenshotFolder).getChildFile (juce::String ("editor_") + GetParam().name + "_second_instance.png");
    juce::File (screenshotFolder).createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }
    EXPECT_EQ (shot.getPixelAt (30, 100), juce::Colour (0xffd3d3d3));
    EXPECT_GT (shot.getPixelAt (235, 115).getBrightness(), 0.9f);
    EXPECT_NE (shot.getPixelAt (235, 115), juce::Colour (0xffd3d3d3));

    secondWindow.reset();
    secondEditor.reset();
    second.reset();
    pump (50);
}

// In real time, as a host plays: a click on a key of the on-screen keyboard sounds on
// the outputs and the VU meter moves while it plays (screenshots before and during); a
// key of the inactive group stays silent until the combo box sets that group's rule
// to "Always", and the next note plays it.
TEST_P (EditorHostTest, KeyboardSoundsMetersMoveAndComboSwitchesTheGroup)
{
    if (! GetParam().demoLibrary)
        GTEST_SKIP() << "needs the demo library";
    int program = -1;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        if (instance->getProgramName (i) == "Group Switch")
            program = i;
    ASSERT_GE (program, 0);
    juce::String error;
    ASSERT_TRUE (renderer->selectProgram (program, 20000, error)) << error;
    // Levels are kept in real time only; a VST2 plug-in reads the host's processing
    // level when processing resumes.
    instance->setNonRealtime (false);
    instance->releaseResources();
    instance->prepareToPlay (44100.0, 256);

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    drnhost::installLenientXErrorHandler();
    {
        HostWindow window (*editor);
        for (int attempt = 0; attempt < 40 && editor->getWidth() != 400; ++attempt)
            pump (100);
        ASSERT_EQ (editor->getWidth(), 400);
        auto* handle = window.getPeer()->getNativeHandle();

        // Renders blocks for a while of wall-clock time (the editor's timers run
        // between them); answers the loudest sample.
        auto play = [&] (int ms, const std::function<void()>& halfway = {})
        {
            float loudest = 0.0f;
            const auto start = juce::Time::getMillisecondCounter();
            bool calledHalfway = false;
            while (juce::Time::getMillisecondCounter() - start < (juce::uint32) ms)
            {
                loudest = juce::jmax (loudest, drnhost::peak (renderer->renderBlock ({})));
                pump (5);
                if (halfway && ! calledHalfway && juce::Time::getMillisecondCounter() - start > (juce::uint32) ms / 2)
                {
                    calledHalfway = true;
                    halfway();
                }
            }
            return loudest;
        };
        auto clickKey = [&] (int x, const std::function<void()>& whilePlaying = {})
        {
            EXPECT_TRUE (pointerButtonInWindow (handle, x, 192, true));
            const float loudest = play (600, whilePlaying);
            EXPECT_TRUE (pointerButtonInWindow (handle, x, 192, false));
            play (400);
            renderer->settle();
            return loudest;
        };
        auto vuChanged = [] (const juce::Image& a, const juce::Image& b)
        {
            int changed = 0;
            for (int y = 10; y < 110; ++y)
                for (int x = 40; x < 140; ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        ++changed;
            return changed;
        };
        auto save = [&] (const juce::Image& image, const char* suffix)
        {
            const auto file = juce::File (screenshotFolder).getChildFile (juce::String ("editor_") + GetParam().name + suffix);
            juce::File (screenshotFolder).createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (image, out);
        };

        // A new meter starts full and falls to its bottom within about a second.
        play (1500);
        const auto before = grabWindow (handle, 400, 200);
        ASSERT_TRUE (before.isValid());

        juce::Image during;
        const float low = clickKey (40, [&] { during = grabWindow (handle, 400, 200); });   // E3, group "Low"
        EXPECT_GT (low, 0.01f);
        ASSERT_TRUE (during.isValid());
        EXPECT_GT (vuChanged (before, during), 50);   // the meter moved while the note played
        save (before, "_meter_before_note.png");
        save (during, "_meter_during_note.png");

        EXPECT_LT (clickKey (232), 1.0e-4f);   // C5: group "High" is not active

        // The combo box opens its list below itself; its first item is "Always".
        ASSERT_TRUE (pointerButtonInWindow (handle, 275, 31, true));
        pump (50);
        ASSERT_TRUE (pointerButtonInWindow (handle, 275, 31, false));
        pump (400);
        ASSERT_TRUE (pointerButtonInWindow (handle, 275, 42 + 12, true));
        pump (50);
        ASSERT_TRUE (pointerButtonInWindow (handle, 275, 42 + 12, false));
        pump (800);   // the list closes and the window beneath repaints
        save (grabWindow (handle, 400, 200), "_combo_always.png");

        EXPECT_GT (clickKey (232), 0.01f);   // the next note plays group "High"
    }
    editor.reset();
    pump (50);
}

// A library of instruments whose skins do not build: an empty skin text (what every
// instrument file written without a skin carries) and a root element "Skin".
class BrokenSkinHostTest : public EditorHostTest
{
protected:
    void fillLibrary (const juce::File& library) override
    {
        ASSERT_TRUE (writeToneInstrument (library.getChildFile ("1 Empty Skin.kwo"), "Empty Skin", ""));
        ASSERT_TRUE (writeToneInstrument (library.getChildFile ("2 Wrong Root.kwo"), "Wrong Root", "<Skin width=\"300\"/>"));
    }
    bool librarySounds() const override { return true; }

    static void saveShot (const juce::Image& image, const juce::String& name)
    {
        juce::File (screenshotFolder).createDirectory();
        const auto file = juce::File (screenshotFolder).getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};

// Opening the editor returns at once, on the first editor and on a new one after a
// program change; the skin's message box follows from the message loop, and the
// editor shows the empty panel at the size a new panel takes. A box left open closes
// with the editor.
TEST_P (BrokenSkinHostTest, EditorOpensAndTheMessageFollows)
{
    // The first box is answered by the user; the second is still open when the editor
    // closes.
    const struct { int program; const char* title; const char* shot; bool answered; } cases[] = {
        { 0, "Layout XML Format Error", "_empty_skin", true },
        { 1, "Trevo Sampler Player", "_wrong_root", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        juce::String error;
        ASSERT_TRUE (renderer->selectProgram (c.program, 20000, error)) << error;
        const auto boxesBefore = findWindowsTitled (c.title).size();

        std::unique_ptr<juce::AudioProcessorEditor> editor (createEditorOrExit (*instance));
        ASSERT_NE (editor, nullptr);
        drnhost::installLenientXErrorHandler();
        {
            HostWindow window (*editor);
            std::vector<void*> boxes;
            juce::Image shot;
            for (int attempt = 0; attempt < 50; ++attempt)
            {
                pump (100);
                boxes = findWindowsTitled (c.title);
                if (boxes.size() <= boxesBefore || window.getPeer() == nullptr)
                    continue;
                // Until the window's contents have been painted and the server shows them.
                shot = grabWindow (window.getPeer()->getNativeHandle(), editor->getWidth(), editor->getHeight());
                const auto probe = shot.isValid() ? shot.getPixelAt (30, 100) : juce::Colour();
                if (probe.getRed() > probe.getBlue() + 20)
                    break;
            }
            EXPECT_EQ (boxes.size(), boxesBefore + 1);
            EXPECT_EQ (editor->getWidth(), 600);
            EXPECT_EQ (editor->getHeight(), 250);
            ASSERT_TRUE (shot.isValid());
            saveShot (shot, juce::String ("editor_") + GetParam().name + c.shot + ".png");
            // The built-in background (red-brown) without the keyboard of the built-in
            // skin: the panel holds no widgets.
            const auto panel = shot.getPixelAt (30, 100);
            EXPECT_GT (panel.getRed(), panel.getBlue() + 20) << panel.toDisplayString (false);
            EXPECT_LT (shot.getPixelAt (20, 230).getBrightness(), 0.8f);

            for (auto* box : boxes)
            {
                const auto bounds = windowBounds (box);
                if (! bounds.isEmpty())
                    saveShot (grabWindow (box, bounds.getWidth(), bounds.getHeight()),
                              juce::String ("box_") + GetParam().name + c.shot + ".png");
                if (c.answered)
                    EXPECT_TRUE (askWindowToClose (box));
            }
            if (c.answered)
            {
                for (int attempt = 0; attempt < 50 && ! findWindowsTitled (c.title).empty(); ++attempt)
                    pump (50);
                EXPECT_TRUE (findWindowsTitled (c.title).empty());
            }

            // Blocks go on while the editor is open.
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            renderer->renderBlock (midi);
        }
        editor.reset();
        // A box still open goes with the editor: nothing of it outlives the plug-in.
        for (int attempt = 0; attempt < 50 && ! findWindowsTitled (c.title).empty(); ++attempt)
            pump (50);
        EXPECT_TRUE (findWindowsTitled (c.title).empty());
    }
}

INSTANTIATE_TEST_SUITE_P (Deliverables, BrokenSkinHostTest,
                          ::testing::Values (Setup { "VST3_broken_skin", true, false }, Setup { "VST2_broken_skin", false, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

INSTANTIATE_TEST_SUITE_P (Deliverables, EditorHostTest,
                          ::testing::Values (Setup { "VST3_demo", true, true }, Setup { "VST2_demo", false, true },
                                             Setup { "VST3_empty", true, false }, Setup { "VST2_empty", false, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
// A library whose only instrument names one sample that is not where the file says, and
// nothing remembered: as soon as the plug-in loads it, it asks for the sample's folder.
// Its skin is one button over the whole panel that opens the information box.
// The chooser starts in the host's working folder: the test's folder, where the
// framework's VST3 host also stands while it creates the plug-in. The sample lies in a
// sub-folder of it.
class MissingSampleHostTest : public ::testing::TestWithParam<Setup>
{
protected:
    void SetUp() override
    {
        if (! drnhost::haveDisplay())
            GTEST_SKIP() << "no display";
        // A desktop's own dialog runs in another process, out of this test's reach.
        if (juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "the desktop's native file chooser would open";

        const juce::File root (juce::String (temp.path()));
        configHome.redirect (root);

        hosttest::PluginCopy copy;
        ASSERT_TRUE (hosttest::copyPlugin (juce::File (GetParam().vst3 ? vst3Path : vst2Path), GetParam().vst3, root, copy));
        pluginPath = copy.plugin;
        ASSERT_TRUE (copy.library().createDirectory());
        testsupport::KwoInstrument instrument;
        instrument.name = "Lost";
        instrument.vendor = "Tests";
        instrument.skinXml = "<player width=\"300\" height=\"200\">"
                             "<Button x=\"0\" y=\"0\" width=\"300\" height=\"200\" 2=\"8\" 8=\"info\"/>"
                             "</player>";
        testsupport::KwoGroup group;
        group.name = "Group";
        testsupport::KwoRegion region;
        region.samplePath = "gone/x.wav";
        region.settings = testsupport::makeRegionSettings (0, 127, 0, 127);
        group.regions.push_back (region);
        instrument.groups.push_back (group);
        ASSERT_TRUE (testsupport::writeKwo (copy.library().getChildFile ("a.kwo").getFullPathName().toStdString(), instrument));

        ASSERT_TRUE (root.getChildFile ("moved").createDirectory());
        testsupport::WavDescription wave;
        wave.channels = 1;
        wave.bits = 16;
        for (int i = 0; i < 44100; ++i)
            wave.samples.push_back ((std::int32_t) (16000.0 * std::sin (i * 0.05)));
        ASSERT_TRUE (testsupport::writeWav (root.getChildFile ("moved/x.wav").getFullPathName().toStdString(), wave));
        savedWorkingFolder = juce::File::getCurrentWorkingDirectory();
        root.setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        renderer.reset();
        instance.reset();
        pump (50);
        drnhost::installLenientXErrorHandler();
        if (savedWorkingFolder != juce::File())
            savedWorkingFolder.setAsCurrentWorkingDirectory();
        configHome.restore();
    }

    void create()
    {
        juce::String error;
        instance = drnhost::createPlugin (formats, pluginPath.getFullPathName(), 44100.0, 256, error);
        ASSERT_NE (instance, nullptr) << error;
        drnhost::installLenientXErrorHandler();
    }

    // Pumps the host's message loop until the chooser's window is shown (or gone);
    // false when that does not happen in time.
    static void* waitForChooser (bool shown, int& width, int& height)
    {
        for (int attempt = 0; attempt < 400; ++attempt)
        {
            void* window = findWindowNamed (chooserTitle, width, height);
            if ((window != nullptr) == shown)
                return shown ? window : reinterpret_cast<void*> (1);
            pump (25);
        }
        return nullptr;
    }

    // Answers the chooser with Return and waits until it has gone. The key reaches the
    // window only once it takes input, which a busy machine may delay past a first
    // press: Return is pressed again while the chooser is still there.
    static bool answerChooser (void* chooser, int& width, int& height)
    {
        for (int press = 0; press < 40 && chooser != nullptr; ++press)
        {
            if (! pressReturnInWindow (chooser))
                return false;
            for (int attempt = 0; attempt < 20 && chooser != nullptr; ++attempt)
            {
                pump (25);
                chooser = findWindowNamed (chooserTitle, width, height);
            }
        }
        return chooser == nullptr;
    }

    // Opens the editor in a host window, waits until it has the width wanted, lets the
    // plug-in's message loop run for a moment, runs whileOpen with the window, and
    // closes the editor again.
    void openAndClose (int wantedWidth, const std::function<void (void*)>& whileOpen)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (createEditorOrExit (*instance));
        ASSERT_NE (editor, nullptr);
        drnhost::installLenientXErrorHandler();
        {
            HostWindow window (*editor);
            for (int attempt = 0; attempt < 100 && (editor->getWidth() != wantedWidth || window.getPeer() == nullptr); ++attempt)
                pump (50);
            ASSERT_EQ (editor->getWidth(), wantedWidth);
            pump (500);
            whileOpen (window.getPeer()->getNativeHandle());
        }
        editor.reset();
        pump (500);
    }

    static constexpr const char* chooserTitle = "Locate Sample Folder for x.wav";
    testsupport::TempFolder temp;
    hosttest::ConfigHome configHome;
    juce::File pluginPath, savedWorkingFolder;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<drnhost::Renderer> renderer;
};
} // namespace

// The host closes the plug-in while its chooser waits for the user: the instance goes
// at once and takes the chooser with it. A second instance asks again; the user
// confirms the folder shown, and the instrument plays the sample found below it.
TEST_P (MissingSampleHostTest, ChooserClosesWithThePluginOrFindsTheSampleBelowThePickedFolder)
{
    int width = 0, height = 0;
    create();
    ASSERT_NE (waitForChooser (true, width, height), nullptr);
    instance.reset();   // a hang here is the fault; the test's time limit reports it
    EXPECT_NE (waitForChooser (false, width, height), nullptr);

    create();
    renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
    void* chooser = waitForChooser (true, width, height);
    ASSERT_NE (chooser, nullptr);
    pump (200);   // painted, so that the screenshot shows the dialog
    const auto shot = grabWindow (chooser, width, height);
    if (shot.isValid())
    {
        juce::File (screenshotFolder).createDirectory();
        const auto file = juce::File (screenshotFolder).getChildFile (juce::String ("missing_sample_chooser_") + GetParam().name + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (shot, out);
    }
    ASSERT_TRUE (answerChooser (chooser, width, height));
    EXPECT_TRUE (renderer->waitForSound (20000));
    EXPECT_NE (waitForChooser (false, width, height), nullptr);
}

// The host opens and closes the editor while the chooser waits for the user: the
// chooser stays, and the load goes on only with the user's answer, so the sample is
// found and sounds.
TEST_P (MissingSampleHostTest, OpeningOrClosingTheEditorLeavesTheChooserOpen)
{
    int width = 0, height = 0;
    create();
    renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
    ASSERT_NE (waitForChooser (true, width, height), nullptr);

    openAndClose (600, [&] (void*)
    {
        EXPECT_NE (findWindowNamed (chooserTitle, width, height), nullptr) << "opening the editor closed the chooser";
    });
    void* chooser = findWindowNamed (chooserTitle, width, height);
    ASSERT_NE (chooser, nullptr) << "closing the editor closed the chooser";

    ASSERT_TRUE (answerChooser (chooser, width, height));
    EXPECT_TRUE (renderer->waitForSound (20000)) << "the load went on without the sample";
    EXPECT_NE (waitForChooser (false, width, height), nullptr);
}

// The information box, opened from the editor's button, stays when the host closes the
// editor, until the user answers it.
TEST_P (MissingSampleHostTest, ClosingTheEditorLeavesTheInformationBoxOpen)
{
    int width = 0, height = 0;
    create();
    renderer = std::make_unique<drnhost::Renderer> (*instance, 44100.0, 256);
    void* chooser = waitForChooser (true, width, height);
    ASSERT_NE (chooser, nullptr);
    ASSERT_TRUE (answerChooser (chooser, width, height));
    ASSERT_TRUE (renderer->waitForSound (20000));   // loaded: the editor shows the instrument's skin

    const juce::String infoTitle ("Tarnivelle");
    ASSERT_TRUE (findWindowsTitled (infoTitle).empty());
    openAndClose (300, [&] (void* handle)
    {
        ASSERT_TRUE (pointerButtonInWindow (handle, 150, 100, true));
        pump (50);
        ASSERT_TRUE (pointerButtonInWindow (handle, 150, 100, false));
        for (int attempt = 0; attempt < 100 && findWindowsTitled (infoTitle).empty(); ++attempt)
            pump (50);
        ASSERT_EQ (findWindowsTitled (infoTitle).size(), 1u);
    });
    const auto boxes = findWindowsTitled (infoTitle);
    ASSERT_EQ (boxes.size(), 1u) << "closing the editor closed the information box";

    // Return answers it.
    ASSERT_TRUE (pressReturnInWindow (boxes[0]));
    for (int attempt = 0; attempt < 100 && ! findWindowsTitled (infoTitle).empty(); ++attempt)
        pump (50);
    EXPECT_TRUE (findWindowsTitled (infoTitle).empty());
}

INSTANTIATE_TEST_SUITE_P (Deliverables, MissingSampleHostTest,
                          ::testing::Values (Setup { "VST3", true, false }, Setup { "VST2", false, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    drnhost::initialiseDisplayThreads();
    ::testing::InitGoogleTest (&argc, argv);
    if (argc < 5)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle> <VST2 library> <demo library tool> <screenshot folder>\n", argv[0]);
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    vst3Path = cwd.getChildFile (argv[1]).getFullPathName();
    vst2Path = cwd.getChildFile (argv[2]).getFullPathName();
    demoToolPath = cwd.getChildFile (argv[3]).getFullPathName();
    screenshotFolder = cwd.getChildFile (argv[4]).getFullPathName();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        drnhost::installLenientXErrorHandler();
        if (drnhost::haveDisplay())
            internWindowManagerAtoms();
        result = RUN_ALL_TESTS();
        drnhost::installLenientXErrorHandler();
    }
    return result;
}
