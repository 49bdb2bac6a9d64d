// Renders MIDI through a built plug-in into a WAV file of all its output channels:
//
//   tool_render <plug-in> <output.wav> [--program N] [--midi FILE] [--rate HZ]
//               [--block FRAMES] [--tail SECONDS] [--timeout SECONDS]
//
// <plug-in> is a VST3 bundle (.vst3) or a VST2 library. The tool selects program N
// (default 0), waits until its instrument has loaded, plays the MIDI file or else a
// built-in phrase (chords with the sustain pedal, a run, a final chord), and prints
// the file's path, its length and its peak level. Exit status 0 on success, 1 when
// the plug-in, its program or the output fails, 2 for wrong arguments.
#include "PluginRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
// Holds the defaults for any flag not given; parse overwrites a field only with a value that
// passed its range check, and turns the paths into full paths.
struct Options
{
    juce::String plugin;
    juce::String output;
    juce::String midiFile;
    int program = 0;
    double rate = 44100.0;
    int block = 512;
    double tail = 2.5;
    double timeout = 60.0;
};

void usage (const char* name)
{
    std::fprintf (stderr,
                  "usage: %s <plug-in (.vst3 bundle or VST2 library)> <output.wav> [--program N] [--midi FILE]\n"
                  "       [--rate HZ] [--block FRAMES] [--tail SECONDS] [--timeout SECONDS]\n",
                  name);
}

// Each flag takes the next argument as its value. An unknown flag, a flag with no value, or a
// value out of range returns false, and main then prints the usage and exits with 2. Exactly two
// positional arguments are required, in any position among the flags.
bool parse (int argc, char** argv, Options& options)
{
    juce::StringArray positional;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::CharPointer_UTF8 (argv[i]);
        if (! arg.startsWith ("--"))
        {
            positional.add (arg);
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const juce::String value = juce::CharPointer_UTF8 (argv[++i]);
        // The program number must be digits only, so "--program 1.5" fails. The bounds follow:
        // rate 8000 to 384000, block 16 to 8192 (so "--block 8" fails), tail up to 60, and timeout
        // above 0 up to 3600.
        const bool number = value.containsOnly ("0123456789.") && value.isNotEmpty();
        if (arg == "--midi")
            options.midiFile = value;
        else if (arg == "--program" && number && value.containsOnly ("0123456789"))
            options.program = value.getIntValue();
        else if (arg == "--rate" && number && value.getDoubleValue() >= 8000.0 && value.getDoubleValue() <= 384000.0)
            options.rate = value.getDoubleValue();
        else if (arg == "--block" && number && value.getIntValue() >= 16 && value.getIntValue() <= 8192)
            options.block = value.getIntValue();
        else if (arg == "--tail" && number && value.getDoubleValue() <= 60.0)
            options.tail = value.getDoubleValue();
        else if (arg == "--timeout" && number && value.getDoubleValue() > 0.0 && value.getDoubleValue() <= 3600.0)
            options.timeout = value.getDoubleValue();
        else
            return false;
    }
    if (positional.size() != 2)
        return false;
    // Relative paths are resolved against the working directory, so the printed paths are always
    // full ones.
    const auto here = juce::File::getCurrentWorkingDirectory();
    options.plugin = here.getChildFile (positional[0]).getFullPathName();
    options.output = here.getChildFile (positional[1]).getFullPathName();
    if (options.midiFile.isNotEmpty())
        options.midiFile = here.getChildFile (options.midiFile).getFullPathName();
    return true;
}

juce::String decibels (float level)
{
    // 20·log10 of the linear peak, to one decimal: 0.5 gives "-6.0 dBFS". Zero is given as -inf,
    // which avoids log10 (0).
    return level > 0.0f ? juce::String (20.0 * std::log10 ((double) level), 1) + " dBFS" : juce::String ("-inf dBFS");
}

juce::String channelList (const juce::Array<int>& channels)
{
    // An empty list prints "none" rather than an empty line.
    if (channels.isEmpty())
        return "none";
    juce::StringArray names;
    for (int ch : channels)
        names.add (juce::String (ch));
    return names.joinIntoString (", ");
}

int run (const Options& options)
{
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto plugin = drnhost::createPlugin (formats, options.plugin, options.rate, options.block, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "error: %s\n", error.toRawUTF8());
        return 1;
    }

    // The format name reported by the loader ("VST3" for a bundle) is printed next to the
    // plug-in's name.
    const auto format = plugin->getPluginDescription().pluginFormatName;
    std::printf ("Plug-in: %s (%s) %s\n", plugin->getName().toRawUTF8(), format.toRawUTF8(), options.plugin.toRawUTF8());

    juce::MidiMessageSequence sequence;
    juce::String source = "built-in phrase";
    // A MIDI file that cannot be read stops the run before the plug-in is driven; without --midi
    // the built-in phrase is played.
    if (options.midiFile.isNotEmpty())
    {
        if (! drnhost::readMidiFile (juce::File (options.midiFile), sequence, error))
        {
            std::fprintf (stderr, "error: %s\n", error.toRawUTF8());
            return 1;
        }
        source = options.midiFile;
    }
    else
    {
        sequence = drnhost::builtInPhrase();
    }

    int result = 0;
    {
        // The renderer is scoped to this block because it keeps a reference to the instance. It
        // must be destroyed before plugin.reset() below.
        drnhost::Renderer renderer (*plugin, options.rate, options.block);
        // The clock starts before selectProgram, so the printed load time includes waiting for the
        // load the plug-in began when it was created.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Seconds to milliseconds: the default 60 gives 60000.
        if (! renderer.selectProgram (options.program, (int) (options.timeout * 1000.0), error))
        {
            std::fprintf (stderr, "error: %s\n", error.toRawUTF8());
            result = 1;
        }
        else
        {
            std::printf ("Program %d: %s (loaded after %.1f s)\n", options.program,
                         plugin->getProgramName (options.program).toRawUTF8(),
                         (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);

            // Renders the whole sequence plus the tail after its last event, and keeps every
            // output channel.
            const auto audio = renderer.render (sequence, options.tail);
            const float level = drnhost::peak (audio);
            const juce::File output (options.output);
            if (! drnhost::writeWavFile (output, audio, options.rate))
            {
                std::fprintf (stderr, "error: cannot write %s\n", options.output.toRawUTF8());
                result = 1;
            }
            else
            {
                std::printf ("Played: %s\n", source.toRawUTF8());
                std::printf ("Wrote: %s\n", output.getFullPathName().toRawUTF8());
                std::printf ("Length: %.2f s (%d frames at %g Hz, %d channels)\n",
                             audio.getNumSamples() / options.rate, audio.getNumSamples(), options.rate,
                             audio.getNumChannels());
                std::printf ("Peak: %s (%.4f)\n", decibels (level).toRawUTF8(), (double) level);
                std::printf ("Sounding channels: %s\n", channelList (drnhost::soundingChannels (audio)).toRawUTF8());
                // A rendering whose peak is zero counts as a failure even though the file was
                // written.
                if (level <= 0.0f)
                {
                    std::fprintf (stderr, "error: the rendering is silent\n");
                    result = 1;
                }
            }
        }
    }
    // The instance is released first. The message loop then runs for 20 ms, so messages posted
    // while it closes are handled while the framework is still initialised.
    plugin.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    // Must come before any framework or X call, including those made while parsing.
    drnhost::initialiseDisplayThreads();

    Options options;
    if (! parse (argc, argv, options))
    {
        usage (argc > 0 ? argv[0] : "tool_render");
        return 2;
    }

    int result = 0;
    {
        // The initialiser opens the display and installs its own X error handler, so the lenient
        // handler is installed after it. It is installed again once run returns, before the
        // framework shuts down.
        juce::ScopedJuceInitialiser_GUI framework;
        drnhost::installLenientXErrorHandler();
        result = run (options);
        drnhost::installLenientXErrorHandler();
    }
    // Flushes the printed report before returning the status.
    std::fflush (stdout);
    return result;
}
