/*
 * Hosts a VST or VST3 plug-in offline and records what it plays. createPlugin finds the module and
 * builds an instance. A Renderer prepares that instance for non-realtime use and drives
 * processBlock one fixed-size block at a time, pumping the message loop before each block.
 * selectProgram relies on waitForSound, which plays a probe chord until something is heard, and on
 * settle, which silences every voice. render lays a timed MIDI sequence onto block boundaries and
 * collects the output in one buffer. The other functions build a test phrase, read standard MIDI
 * files, write and read 32-bit float WAV files, and measure peaks.
 */
#include "PluginRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 // Every X11 call below sits behind this flag; on other systems the display helpers do nothing and
 // haveDisplay returns false.
 #define DRN_HOST_USES_X11 1
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace drnhost
{
namespace
{
#if DRN_HOST_USES_X11
// Returns 0 for every X error, so Xlib's default handler, which exits the process, is not used.
int lenientXErrorHandler (Display*, XErrorEvent*) { return 0; }
#endif

// The probe chord: one note in each octave of a piano's middle range, so that an
// instrument mapped to part of the keyboard answers too.
constexpr int probeNotes[] = { 36, 48, 60, 72, 84 };
constexpr juce::uint8 probeVelocity = 100;
constexpr float silenceLevel = 1.0e-5f;   // -100 dBFS

// Pause between a program change and the first probe, so that the plug-in's load job
// has taken over its processing before anything is listened for.
constexpr int loadStartPauseMs = 100;

// MemoryOutputStream writes little-endian; the cast keeps the bit pattern, so 0xFFFE still comes
// out as the bytes FE FF.
void appendU16 (juce::MemoryOutputStream& out, int value) { out.writeShort ((short) value); }
void appendU32 (juce::MemoryOutputStream& out, juce::uint32 value) { out.writeInt ((int) value); }
} // namespace

// Xlib requires XInitThreads before any other Xlib call if several threads will use it, so this
// must run early.
void initialiseDisplayThreads()
{
#if DRN_HOST_USES_X11
    if (haveDisplay())
        XInitThreads();
#endif
}

// createPlugin calls this after scanning and again after creating the instance, so any handler
// installed in between is replaced by the lenient one.
void installLenientXErrorHandler()
{
#if DRN_HOST_USES_X11
    if (haveDisplay())
        XSetErrorHandler (lenientXErrorHandler);
#endif
}

// Only checks that DISPLAY is set and non-empty; no connection is attempted.
bool haveDisplay()
{
#if DRN_HOST_USES_X11
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
#else
    return false;   // other systems: the tools never open windows
#endif
}

std::unique_ptr<juce::AudioPluginInstance> createPlugin (juce::AudioPluginFormatManager& formats,
                                                         const juce::String& path, double sampleRate,
                                                         int blockSize, juce::String& error)
{
    juce::File module (path);
#if JUCE_WINDOWS
    // The framework's VST3 hosting on Windows takes the module inside a bundle.
    if (module.isDirectory() && module.hasFileExtension (".vst3"))
        module = module.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (module.getFileName());
#endif
    // Checked after the Windows bundle adjustment, so it is the inner module that must exist.
    if (! module.exists())
    {
        error = "no plug-in at " + path;
        return {};
    }

    juce::AudioPluginFormat* format = nullptr;
    // The format is chosen by extension alone: ".vst3" means VST3 and anything else means VST. If
    // several formats share the name, the last one wins.
    const bool vst3 = module.hasFileExtension (".vst3");
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == (vst3 ? "VST3" : "VST"))
            format = candidate;
    if (format == nullptr)
    {
        if (vst3)
            format = new juce::VST3PluginFormat();
        else
            format = new juce::VSTPluginFormat();
        // The manager takes ownership of the new format, so it is not deleted here.
        formats.addFormat (format);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    // Only the first description found in the module is used to create the instance.
    format->findAllTypesForFile (found, module.getFullPathName());
    installLenientXErrorHandler();
    if (found.isEmpty())
    {
        error = "no " + format->getName() + " plug-in found in " + path;
        return {};
    }

    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    installLenientXErrorHandler();
    // Guarantees a message whenever no instance is returned.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in in " + path + " could not be created";
    return instance;
}

// ---- Renderer ----------------------------------------------------------------------------

Renderer::Renderer (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    : plugin (instance), rate (sampleRate), block (juce::jmax (1, blockSize))
{
    plugin.setNonRealtime (true);
    plugin.setRateAndBufferSizeDetails (rate, block);
    plugin.prepareToPlay (rate, block);
    // The buffer serves as both input and output for processBlock, so it gets the larger of the
    // two channel counts, and at least one.
    const int channels = juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    buffer.setSize (channels, block);
}

Renderer::~Renderer()
{
    // Balances the prepareToPlay call made in the constructor.
    plugin.releaseResources();
}

const juce::AudioBuffer<float>& Renderer::renderBlock (const juce::MidiBuffer& midi)
{
    // Runs posted messages for up to 1 ms before each block. The buffer is cleared so that input
    // channels carry silence. The returned reference is the member buffer and is overwritten by
    // the next call.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    buffer.clear();
    juce::MidiBuffer events (midi);
    plugin.processBlock (buffer, events);
    return buffer;
}

// Sends all five note-ons at frame 0 of one block, then the note-offs in the next block, and
// repeats until sound is heard or the timeout passes. The unsigned difference of millisecond
// counts tolerates wrap-around. A timeout of 0 or less skips the loop and returns false. settle
// runs in every case.
bool Renderer::waitForSound (int timeoutMs)
{
    juce::MidiBuffer probe;
    for (const int note : probeNotes)
        probe.addEvent (juce::MidiMessage::noteOn (1, note, probeVelocity), 0);
    juce::MidiBuffer release;
    for (const int note : probeNotes)
        release.addEvent (juce::MidiMessage::noteOff (1, note), 0);

    const auto start = juce::Time::getMillisecondCounter();
    bool heard = false;
    while (! heard && juce::Time::getMillisecondCounter() - start < (juce::uint32) juce::jmax (0, timeoutMs))
    {
        // Only the block that carries the note-ons is measured.
        heard = peak (renderBlock (probe)) > silenceLevel;
        renderBlock (release);
        if (! heard)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    settle();
    return heard;
}

bool Renderer::selectProgram (int index, int timeoutMs, juce::String& error)
{
    const int programs = plugin.getNumPrograms();
    if (! juce::isPositiveAndBelow (index, programs))
    {
        error = programs == 0 ? juce::String ("the plug-in offers no programs (its instrument library is empty)")
                              : "program " + juce::String (index) + " does not exist (the plug-in offers "
                                  + juce::String (programs) + ")";
        return false;
    }

    // Whatever load is under way finishes first (the plug-in starts loading its first
    // program when it is created): a request while it runs could let the older
    // instrument be heard in between. Then the program the host believes current may
    // already be the one asked for.
    const bool currentSounded = waitForSound (timeoutMs);
    // If the current program did not sound, the program is set again even when its index already
    // matches.
    if (currentSounded && plugin.getCurrentProgram() == index)
        return true;

    plugin.setCurrentProgram (index);
    // A VST3 host hands program changes to the plug-in's controller from the message
    // thread: let that happen, and the load start, before listening.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (loadStartPauseMs);
    // The sleep adds a further loadStartPauseMs after the dispatch pause, so roughly twice that
    // time passes before listening.
    juce::Thread::sleep (loadStartPauseMs);

    if (! waitForSound (timeoutMs))
    {
        error = "program " + juce::String (index) + " (" + plugin.getProgramName (index) + ") did not sound within "
              + juce::String (timeoutMs / 1000.0, 1) + " s";
        return false;
    }
    return true;
}

void Renderer::settle (double maxSeconds)
{
    juce::MidiBuffer quiet;
    for (int channel = 1; channel <= 16; ++channel)
    {
        // Lifts the sustain pedal (controller 64 at 0) before the all-notes-off, so notes held by
        // the pedal are released too.
        quiet.addEvent (juce::MidiMessage::controllerEvent (channel, 64, 0), 0);
        quiet.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
        quiet.addEvent (juce::MidiMessage::allSoundOff (channel), 0);
    }
    renderBlock (quiet);

    const int maxBlocks = (int) std::ceil (maxSeconds * rate / block);
    // At 44100 Hz with 512-frame blocks this is ceil(8.61) = 9 blocks, about 0.1 s; never fewer
    // than 2.
    const int quietBlocksNeeded = juce::jmax (2, (int) std::ceil (0.1 * rate / block));
    int quietBlocks = 0;
    for (int i = 0; i < maxBlocks && quietBlocks < quietBlocksNeeded; ++i)
        quietBlocks = peak (renderBlock ({})) < silenceLevel ? quietBlocks + 1 : 0;
}

juce::AudioBuffer<float> Renderer::render (const juce::MidiMessageSequence& sequence, double tailSeconds)
{
    const double lastEvent = sequence.getNumEvents() > 0 ? sequence.getEndTime() : 0.0;
    // Length is the last event time plus the tail, rounded up to whole frames; 7.3 s + 2 s at
    // 48000 Hz gives 446400 frames.
    const auto totalFrames = (juce::int64) std::ceil ((juce::jmax (0.0, lastEvent) + juce::jmax (0.0, tailSeconds)) * rate);
    const int channels = getNumChannels();
    juce::AudioBuffer<float> out (channels, (int) juce::jmin<juce::int64> (totalFrames, std::numeric_limits<int>::max()));
    out.clear();

    int next = 0;
    for (juce::int64 position = 0; position < out.getNumSamples(); position += block)
    {
        const int frames = (int) juce::jmin<juce::int64> (block, out.getNumSamples() - position);
        juce::MidiBuffer midi;
        while (next < sequence.getNumEvents())
        {
            const auto& message = sequence.getEventPointer (next)->message;
            // Each event goes to the block containing its nearest frame, at an offset of frame −
            // position within that block. Meta events are skipped but still consumed.
            const auto frame = (juce::int64) std::llround (message.getTimeStamp() * rate);
            if (frame >= position + block)
                break;
            if (! message.isMetaEvent())
                midi.addEvent (message, (int) juce::jmax<juce::int64> (0, frame - position));
            ++next;
        }
        const auto& rendered = renderBlock (midi);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, (int) position, rendered, ch, 0, frames);
    }
    return out;
}

// ---- phrases and files -------------------------------------------------------------------

juce::MidiMessageSequence builtInPhrase()
{
    juce::MidiMessageSequence s;
    auto note = [&s] (double on, double off, int key, int velocity)
    {
        s.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity), on);
        s.addEvent (juce::MidiMessage::noteOff (1, key), off);
    };
    auto pedal = [&s] (double time, bool down)
    {
        s.addEvent (juce::MidiMessage::controllerEvent (1, 64, down ? 127 : 0), time);
    };

    // Four chords, the pedal changed with each (lifted just before, pressed just after).
    const double beat = 1.2;
    const int chords[4][5] = { { 48, 52, 55, 59, 62 },     // C major ninth
                               { 45, 52, 55, 60, 64 },     // A minor seventh
                               { 41, 48, 52, 57, 60 },     // F major seventh
                               { 43, 50, 55, 59, 62 } };   // G major
    const int velocities[4] = { 70, 64, 78, 88 };
    for (int c = 0; c < 4; ++c)
    {
        // Chords fall at 0, 1.2, 2.4 and 3.6 s. Notes are strummed 12 ms apart, and velocity drops
        // by 4 per note, for example 70, 66, 62, 58, 54.
        const double t = c * beat;
        if (c > 0)
            pedal (t - 0.04, false);
        for (int i = 0; i < 5; ++i)
            note (t + 0.012 * i, t + 0.6, chords[c][i], velocities[c] - 4 * i);
        // Lifting 40 ms before a chord releases the previous one. Pressing 50 ms after catches
        // every note of the new strum, whose last note starts at 48 ms.
        pedal (t + 0.05, true);
    }

    // A run up two octaves without the pedal, louder as it climbs.
    const int run[] = { 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 83, 86 };
    const double runStart = 4 * beat;
    pedal (runStart - 0.04, false);
    for (int i = 0; i < (int) (sizeof (run) / sizeof (run[0])); ++i)
        note (runStart + 0.13 * i, runStart + 0.13 * i + 0.12, run[i], 60 + 4 * i);

    // The final chord, held by the pedal, then released.
    const double end = runStart + 13 * 0.13 + 0.25;
    for (const int key : { 36, 48, 55, 60, 64, 67, 72 })
        note (end, end + 1.0, key, 96);
    pedal (end + 0.05, true);
    pedal (end + 2.4, false);

    // Links each note-on to its note-off before the sequence is handed out.
    s.updateMatchedPairs();
    s.sort();
    return s;
}

bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& sequence, juce::String& error)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midi;
    int format = 0;
    // The true argument makes the reader add missing note-offs. A time format of 0 is rejected
    // because ticks could not be converted to seconds.
    if (! midi.readFrom (in, true, &format) || midi.getTimeFormat() == 0)
    {
        error = file.getFullPathName() + " is not a standard MIDI file";
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    sequence.clear();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        sequence.addSequence (*midi.getTrack (t), 0.0);
    sequence.sort();
    return true;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int channels = audio.getNumChannels();
    const auto frames = (juce::uint64) audio.getNumSamples();
    const juce::uint64 dataBytes = frames * (juce::uint64) channels * 4;
    // The header is 80 bytes, so this keeps the RIFF size within 32 bits. The channel count must
    // fit its 16-bit field.
    if (channels < 1 || channels > 65535 || dataBytes + 80 > 0xFFFFFFFFull || sampleRate <= 0.0)
        return false;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // "WAVE" (4), the fmt chunk (8 + 40), the fact chunk (8 + 4) and the data header (8), plus the
    // samples.
    appendU32 (out, (juce::uint32) (4 + 8 + 40 + 8 + 4 + 8 + dataBytes));
    out.write ("WAVE", 4);

    // WAVE_FORMAT_EXTENSIBLE with the IEEE float sub-format; no speaker positions.
    out.write ("fmt ", 4);
    appendU32 (out, 40);
    appendU16 (out, 0xFFFE);
    appendU16 (out, channels);
    appendU32 (out, (juce::uint32) std::lround (sampleRate));
    // Bytes per second; stereo at 48000 Hz gives 384000.
    appendU32 (out, (juce::uint32) std::lround (sampleRate) * (juce::uint32) channels * 4);
    appendU16 (out, channels * 4);
    appendU16 (out, 32);
    appendU16 (out, 22);
    appendU16 (out, 32);
    // A channel mask of 0 gives no speaker positions. It follows the size field of 22, the
    // extension length, and the 32 valid bits.
    appendU32 (out, 0);
    const unsigned char floatSubFormat[16] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    out.write (floatSubFormat, sizeof (floatSubFormat));

    out.write ("fact", 4);
    appendU32 (out, 4);
    appendU32 (out, (juce::uint32) frames);

    out.write ("data", 4);
    appendU32 (out, (juce::uint32) dataBytes);
    // Samples are interleaved frame by frame, with every channel of one frame before the next
    // frame.
    for (juce::uint64 i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeFloat (audio.getSample (ch, (int) i));

    // The whole file is built in memory and written in one call, after its folder has been
    // created.
    return file.getParentDirectory().createDirectory() && file.replaceWithData (out.getData(), out.getDataSize());
}

bool readWavFile (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return false;
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (std::memcmp (data, "RIFF", 4) != 0 || std::memcmp (data + 8, "WAVE", 4) != 0)
        return false;

    int channels = 0, bits = 0, tag = 0;
    size_t position = 12;
    while (position + 8 <= size)
    {
        const auto chunkSize = (size_t) juce::ByteOrder::littleEndianInt (data + position + 4);
        const size_t body = position + 8;
        // Rejects a chunk that claims more bytes than remain in the file.
        if (chunkSize > size - body)
            return false;
        if (std::memcmp (data + position, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            tag = juce::ByteOrder::littleEndianShort (data + body);
            channels = juce::ByteOrder::littleEndianShort (data + body + 2);
            sampleRate = (double) juce::ByteOrder::littleEndianInt (data + body + 4);
            bits = juce::ByteOrder::littleEndianShort (data + body + 14);
            // In an extensible fmt chunk, the real format code is the first two bytes of the
            // sub-format at offset 24; 3 means IEEE float.
            if (tag == 0xFFFE && chunkSize >= 26)
                tag = juce::ByteOrder::littleEndianShort (data + body + 24);
        }
        else if (std::memcmp (data + position, "data", 4) == 0)
        {
            // Requires the fmt chunk to come before data, because tag is still 0 otherwise.
            // sampleRate may already have been set when this fails.
            if (tag != 3 || bits != 32 || channels < 1)
                return false;
            // A trailing partial frame is ignored.
            const size_t frames = chunkSize / ((size_t) channels * 4);
            if (frames > (size_t) std::numeric_limits<int>::max())
                return false;
            audio.setSize (channels, (int) frames);
            for (size_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < channels; ++ch)
                {
                    float value;
                    const auto raw = juce::ByteOrder::littleEndianInt (data + body + (i * (size_t) channels + (size_t) ch) * 4);
                    // Copies the little-endian bits into a float without conversion.
                    std::memcpy (&value, &raw, 4);
                    audio.setSample (ch, (int) i, value);
                }
            return true;
        }
        // RIFF pads odd-sized chunks with one byte; a chunk of size 5 means the next one starts 6
        // bytes after its body begins.
        position = body + chunkSize + (chunkSize & 1);
    }
    // Also reached when no data chunk is found.
    return false;
}

float channelPeak (const juce::AudioBuffer<float>& audio, int channel)
{
    // An invalid channel or an empty buffer counts as silence.
    if (! juce::isPositiveAndBelow (channel, audio.getNumChannels()) || audio.getNumSamples() == 0)
        return 0.0f;
    return audio.getMagnitude (channel, 0, audio.getNumSamples());
}

float peak (const juce::AudioBuffer<float>& audio)
{
    // A buffer with no channels gives 0.
    float result = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        result = juce::jmax (result, channelPeak (audio, ch));
    return result;
}

juce::Array<int> soundingChannels (const juce::AudioBuffer<float>& audio, float threshold)
{
    // Channels whose peak strictly exceeds the threshold, in ascending order.
    juce::Array<int> channels;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        if (channelPeak (audio, ch) > threshold)
            channels.add (ch);
    return channels;
}
} // namespace drnhost
