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
#include "platform/Platform.h"
#include "files/KwoWriter.h"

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

namespace
{
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// The process's resident memory now, or its peak, in bytes; -1 where the system
// does not tell.
std::int64_t residentBytes (bool peak)
{
    std::uint64_t now = 0, high = 0;
    if (! plat::processResidentBytes (now, high))
        return -1;
    return (std::int64_t) (peak ? high : now);
}

// Starts the peak over again from the memory resident now.
void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

juce::MemoryBlock pngBytes (int width, int height, bool noise)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    if (noise)
    {
        juce::Random random (7);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
    }
    else
    {
        juce::Graphics (image).fillAll (juce::Colours::darkseagreen);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock jpegBytes (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics (image).fillAll (juce::Colours::slateblue);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// A GIF of one frame that covers its screen, every pixel colour 0.
juce::MemoryBlock gifBytes (int width, int height)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    const juce::uint8 screen[] = { 0x80, 0, 0, 0x20, 0x40, 0x60, 0xff, 0xff, 0xff };
    out.write (screen, sizeof (screen));
    out.writeByte (0x2c);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    const juce::uint8 codes[] = { 0, 2, 2, 0x44, 0x01, 0, 0x3b };
    out.write (codes, sizeof (codes));
    return out.getMemoryBlock();
}

std::string imageElement (int number, const juce::MemoryBlock& bytes)
{
    const auto tag = juce::String (number);
    return ("<" + tag + ">" + bytes.toBase64Encoding() + "</" + tag + ">").toStdString();
}

struct Skin
{
    const char* name;
    std::string text;
    juce::MemoryBlock background;
};

std::vector<Skin> makeSkins()
{
    const int side = engine::skinMaxPanelSide;
    const auto panel = "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\">";
    // The largest square image whose decoded pixels leave room for the built-in background only.
    int square = engine::skinMaxImageSide;
    while ((std::uint64_t) square * (std::uint64_t) square * 4u + (4u << 20) > engine::skinMaxImageBytes)
        square -= 64;
    // The largest background: the widest image, as tall as the image memory allows.
    const int backgroundW = engine::skinMaxImageSide;
    const int backgroundH = (int) juce::jmin<std::uint64_t> ((std::uint64_t) engine::skinMaxImageSide, engine::skinMaxImageBytes / 4u / (std::uint64_t) backgroundW - 1u);
    // The largest GIF: its pixels, one index byte per pixel and the decoder's own buffers.
    int gifSide = square;
    while ((std::uint64_t) gifSide * (std::uint64_t) gifSide * 5u + (1u << 20) > engine::skinMaxImageBytes)
        gifSide -= 64;

    std::vector<Skin> skins;
    skins.push_back ({ "empty largest panel", panel + "</player>", {} });
    skins.push_back ({ "background filling the panel", panel + "</player>", pngBytes (side, side - 1, false) });
    skins.push_back ({ "largest background", panel + "</player>", pngBytes (backgroundW, backgroundH, false) });
    skins.push_back ({ "largest knob image on the largest panel",
                       panel + "<images>" + imageElement (1, pngBytes (square, square, false)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    skins.push_back ({ "largest JPEG", panel + "<images>" + imageElement (1, jpegBytes (square - 512, square - 512)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    skins.push_back ({ "largest GIF", panel + "<images>" + imageElement (1, gifBytes (gifSide, gifSide)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    {
        // The longest skin text: one incompressible image that fills it, named by a knob.
        const auto maxText = (std::size_t) engine::skinXmlLimit - 1024;
        int noiseSide = 256;
        while ((std::size_t) (noiseSide + 64) * (std::size_t) (noiseSide + 64) * 4u * 4u / 3u + 1024u < maxText)
            noiseSide += 64;
        skins.push_back ({ "longest skin text, one image", panel + "<images>" + imageElement (1, pngBytes (noiseSide, noiseSide, true))
                                                           + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    }
    // The longest skin text, of characters that take two bytes each once converted.
    skins.push_back ({ "longest skin text, 8-bit characters",
                       panel + "<a>" + std::string ((std::size_t) engine::skinXmlLimit - 1024, '\xe9') + "</a></player>", {} });
    // The same inside tags, where every character is kept: one attribute, and many.
    skins.push_back ({ "longest attribute, 8-bit characters",
                       panel + "<a b=\"" + std::string ((std::size_t) engine::skinXmlLimit - 1024, '\xe9') + "\"/></player>", {} });
    {
        std::string elements;
        const std::string one = "<a b=\"" + std::string ((std::size_t) engine::skinMaxAttributeChars, '\xe9') + "\"/>";
        while (elements.size() + one.size() + 1024 < (std::size_t) engine::skinXmlLimit)
            elements += one;
        skins.push_back ({ "most long attributes, 8-bit characters", panel + elements + "</player>", {} });
    }
    {
        // The most widgets, every one on the same filmstrip image.
        std::string widgets;
        for (int i = 0; i < engine::skinMaxWidgets; ++i)
            widgets += i % 2 == 0 ? "<knob 1=\"1\" 11=\"64\" x=\"" + std::to_string (i) + "\"/>"
                                  : "<Button 1=\"1\" x=\"" + std::to_string (i) + "\"/>";
        skins.push_back ({ "most widgets on one filmstrip",
                           panel + "<images>" + imageElement (1, pngBytes (128, 8192, false)) + "</images>" + widgets + "</player>", {} });
    }
    return skins;
}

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
