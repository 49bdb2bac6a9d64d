// Hosting a built plug-in (VST3 bundle or VST2 library) the way a host would, to
// render MIDI through it offline: load the module, select a program and wait until
// it has loaded, play a phrase or a MIDI file, keep every output channel, and write
// the result as a WAV file. Used by tool_render and by the host-level tests.
//
// Everything here runs on the thread that owns the framework's message manager.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace drnhost
{
// ---- the display -----------------------------------------------------------------------
// With a display the framework's windowing code talks to the X server from several
// threads: call this first in main, before any other X or framework call.
void initialiseDisplayThreads();
// Without a window manager, a virtual display answers some requests with errors that
// Xlib's default handler turns into an exit. Installs a handler that ignores them
// (the framework installs its own when it opens the display: call again after that).
void installLenientXErrorHandler();
bool haveDisplay();

// ---- loading ---------------------------------------------------------------------------
// Loads the plug-in in the module at path: a ".vst3" bundle as VST3, anything else as
// VST2. formats receives the format it needs. Empty with error set on failure.
std::unique_ptr<juce::AudioPluginInstance> createPlugin (juce::AudioPluginFormatManager& formats,
                                                         const juce::String& path, double sampleRate,
                                                         int blockSize, juce::String& error);

// ---- rendering -------------------------------------------------------------------------
// Drives one plug-in instance offline (non-real-time, so a streaming plug-in waits for
// its data instead of playing silence).
class Renderer
{
public:
    Renderer (juce::AudioPluginInstance& instance, double sampleRate, int blockSize);
    ~Renderer();

    double getSampleRate() const noexcept { return rate; }
    int getBlockSize() const noexcept { return block; }
    int getNumChannels() const noexcept { return buffer.getNumChannels(); }

    // One block with midi (sample positions within the block); the message loop runs
    // briefly first, as a host's message thread keeps running while it renders.
    const juce::AudioBuffer<float>& renderBlock (const juce::MidiBuffer& midi);

    // Plays a short probe chord over the keyboard block after block until any output
    // channel sounds, then lets it die away. An instrument that is still loading plays
    // nothing (the plug-in drops its input while it is suspended), so this is how a host
    // sees that a load has finished. False when nothing sounded within timeoutMs.
    bool waitForSound (int timeoutMs);

    // Selects a program and waits for its instrument to sound. A load under way (the
    // plug-in starts loading its first program when it is created) is waited for
    // first, so that it cannot be mistaken for the selected one. False, with error set, when the
    // index is out of range or the program does not sound in time.
    bool selectProgram (int index, int timeoutMs, juce::String& error);

    // Releases every note and pedal and renders until the output has stayed below
    // -100 dBFS for a moment (voices and effect tails gone), for at most maxSeconds.
    void settle (double maxSeconds = 20.0);

    // Renders a sequence (time stamps in seconds) and tailSeconds after its last event;
    // answers every output channel.
    juce::AudioBuffer<float> render (const juce::MidiMessageSequence& sequence, double tailSeconds);

private:
    juce::AudioPluginInstance& plugin;
    double rate;
    int block;
    juce::AudioBuffer<float> buffer;
};

// ---- phrases and files -----------------------------------------------------------------
// Chords with the sustain pedal, a run up the keyboard and a final chord, on MIDI
// channel 1; about eight seconds.
juce::MidiMessageSequence builtInPhrase();

// Every track of a standard MIDI file merged into one sequence, time stamps in
// seconds (tempo changes applied). False with error set when the file cannot be read.
bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& sequence, juce::String& error);

// Writes every channel of audio as a 32-bit float WAVE file (extensible format, so
// that any channel count is valid). False when the file cannot be written.
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
// Reads a file written by writeWavFile (32-bit float, plain or extensible format).
bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate);

// Largest magnitude of one channel, or of all of them.
float channelPeak (const juce::AudioBuffer<float>& audio, int channel);
float peak (const juce::AudioBuffer<float>& audio);
// Channels whose peak exceeds threshold.
juce::Array<int> soundingChannels (const juce::AudioBuffer<float>& audio, float threshold = 1.0e-5f);
} // namespace drnhost
