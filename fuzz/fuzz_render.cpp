// libFuzzer target: loads an instrument from the input and plays it. The first
// 64 bytes are a performance (sample rate, notes, controllers, pitch bend,
// sustain pedal, block sizes); the rest is the instrument file, written beside
// real WAVE files that its regions may name ("a.wav", "b.wav", "c.wav"). Every
// rendered sample must be finite, and a normal instrument loaded afterwards
// must still play finite, audible output.
//
// Inputs of several megabytes are useful (long embedded records): run with
// -max_len (fuzz/run_all_fuzzers.sh does).
#include "files/LittleEndian.h"
#include "instrument/MInstrument.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::size_t scriptBytes = 64;

struct QuietDelegate : KWODelegate
{
    bool reportLoadProgress (float, const std::string&, const std::string&) override { return true; }
    bool spareQuery() override { return true; }
    void groupsChanged() override {}
    void locateMissingFile (const std::string&, char*) override {}
    void parametersChanged() override {}
    void spareNotice() override {}
};

void put16 (std::vector<std::uint8_t>& b, std::uint32_t v) { le::Writer (b).u16 ((std::uint16_t) v); }
void put32 (std::vector<std::uint8_t>& b, std::uint32_t v) { le::Writer (b).u32 (v); }
void putTag (std::vector<std::uint8_t>& b, const char* t) { b.insert (b.end(), t, t + 4); }

// A PCM WAVE file of a sine, with a sampler loop when loopEnd > 0.
std::vector<std::uint8_t> makeWave (int channels, int bits, int frames, std::uint32_t rate, int loopStart, int loopEnd)
{
    std::vector<std::uint8_t> data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const double v = 0.6 * std::sin ((double) i * 0.07 * (c + 1));
            if (bits == 8)
                data.push_back ((std::uint8_t) (128 + (int) std::lrint (v * 127.0)));
            else
            {
                const auto s = (std::int32_t) std::lrint (v * (double) ((1u << (bits - 1)) - 1));
                for (int k = 0; k < bits / 8; ++k)
                    data.push_back ((std::uint8_t) ((std::uint32_t) s >> (8 * k)));
            }
        }

    std::vector<std::uint8_t> chunks;
    putTag (chunks, "fmt ");
    put32 (chunks, 16);
    put16 (chunks, 1);
    put16 (chunks, (std::uint32_t) channels);
    put32 (chunks, rate);
    put32 (chunks, rate * (std::uint32_t) (channels * bits / 8));
    put16 (chunks, (std::uint32_t) (channels * bits / 8));
    put16 (chunks, (std::uint32_t) bits);
    if (loopEnd > 0)
    {
        putTag (chunks, "smpl");
        put32 (chunks, 36 + 24);
        for (int i = 0; i < 3; ++i)
            put32 (chunks, 0);
        put32 (chunks, 60);   // unity note
        for (int i = 0; i < 3; ++i)
            put32 (chunks, 0);
        put32 (chunks, 1);    // one loop
        put32 (chunks, 0);
        for (std::uint32_t v : { 0u, 0u, (std::uint32_t) loopStart, (std::uint32_t) loopEnd, 0u, 0u })
            put32 (chunks, v);
    }
    putTag (chunks, "data");
    put32 (chunks, (std::uint32_t) data.size());
    chunks.insert (chunks.end(), data.begin(), data.end());
    if (data.size() % 2 != 0)
        chunks.push_back (0);

    std::vector<std::uint8_t> file;
    putTag (file, "RIFF");
    put32 (file, (std::uint32_t) (4 + chunks.size()));
    putTag (file, "WAVE");
    file.insert (file.end(), chunks.begin(), chunks.end());
    return file;
}

bool writeFile (const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (data, 1, size, f) == size;
    return std::fclose (f) == 0 && ok;
}

const std::string& workFolder()
{
    static std::string folder;
    if (folder.empty())
    {
        const char* tmp = std::getenv ("TMPDIR");
        folder = std::string (tmp != nullptr ? tmp : "/tmp") + "/fuzz-render-" + std::to_string (getpid());
        mkdir (folder.c_str(), 0700);
        const auto a = makeWave (2, 16, 3000, 44100, 500, 2500);
        const auto b = makeWave (1, 8, 800, 22050, 0, 0);
        const auto c = makeWave (2, 24, 5000, 96000, 10, 4000);
        writeFile (folder + "/a.wav", a.data(), a.size());
        writeFile (folder + "/b.wav", b.data(), b.size());
        writeFile (folder + "/c.wav", c.data(), c.size());
    }
    return folder;
}

// A tiny normal instrument: one region over a.wav on every key.
const std::string& normalInstrument()
{
    static std::string path;
    if (path.empty())
    {
        path = workFolder() + "/normal.kwo";
        std::vector<std::uint8_t> k;
        putTag (k, "KWO ");
        put32 (k, 200);
        k.push_back (0);                 // samples in WAVE files
        k.push_back (0);                 // name
        k.push_back (0);                 // vendor
        MInstrumentSettings s;
        setInstrumentSettingsDefaults (s);
        s.filterType = 1;
        s.filterCutoff = 0.7f;
        s.reverbOn = s.delayOn = s.chorusOn = 1;
        const auto* sb = reinterpret_cast<const std::uint8_t*> (&s);
        k.insert (k.end(), sb, sb + sizeof (s));
        k.push_back (0);                 // extra text
        put32 (k, 0);                    // no skin image
        k.push_back (0);                 // skin layout
        put32 (k, 0);                    // strings
        put32 (k, 1);                    // one group
        k.push_back (0);
        MGroupSettings g;
        setGroupSettingsDefaults (g);
        g.active = 1;
        const auto* gb = reinterpret_cast<const std::uint8_t*> (&g);
        k.insert (k.end(), gb, gb + sizeof (g));
        put32 (k, 1);                    // one region
        k.insert (k.end(), { 'a', '.', 'w', 'a', 'v', 0 });
        MRegionSettings r;
        std::memset (&r, 0, sizeof (r));
        r.rootKey = 60;
        r.keyHigh = 127;
        r.velocityHigh = 127;
        r.end = r.loopEnd = ~std::uint64_t (0) >> 1;
        r.loopMode = 2;
        r.loopStart = 500;
        r.release = 50.0f;
        const auto* rb = reinterpret_cast<const std::uint8_t*> (&r);
        k.insert (k.end(), rb, rb + sizeof (r));
        writeFile (path, k.data(), k.size());
    }
    return path;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "fuzz_render: %s\n", what);
    std::abort();
}

// Plays the script; aborts on a sample that is not finite. Returns the peak.
float perform (MInstrument& instrument, const std::uint8_t* script)
{
    // Mod wheel, bend range (data entry), volume, pan, expression, pedal,
    // effect depth, all sound off.
    static const std::uint8_t controllers[8] = { 1, 6, 7, 10, 11, 64, 91, 120 };
    std::vector<float> buffers (4 * 1024);
    float* channels[4] = { buffers.data(), buffers.data() + 1024, buffers.data() + 2048, buffers.data() + 3072 };
    float peak = 0.0f;

    for (std::size_t step = 1; step + 3 <= scriptBytes; step += 3)
    {
        const std::uint8_t op = script[step], x = script[step + 1] & 0x7f, y = script[step + 2] & 0x7f;
        switch (op % 8)
        {
            case 0: case 1: instrument.queueMidiEvent (0x90, op >> 4, x, y == 0 ? 1 : y, 0); break;
            case 2: instrument.queueMidiEvent (0x80, op >> 4, x, y, 0); break;
            case 3: instrument.queueMidiEvent (0xE0, 0, x, y, 0); break;                         // pitch bend
            case 4: instrument.queueMidiEvent (0xB0, 0, controllers[y % 8], x, 0); break;
            case 5: instrument.queueMidiEvent (0xB0, 0, 64, (op & 0x10) ? 127 : 0, 0); break;    // pedal
            case 6: instrument.queueMidiEvent (0xB0, 0, x, y, 0); break;                         // any controller
            default: break;
        }

        const int samples = 1 + (int) (((unsigned) x * 8 + y) % 1024);
        const int numChannels = (op & 0x80) ? 4 : 2;
        instrument.renderInstrument (channels, numChannels, samples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < samples; ++i)
            {
                const float v = channels[c][i];
                if (! std::isfinite (v))
                    fail ("the render gave a value that is not finite");
                peak = std::max (peak, std::fabs (v));
            }
    }
    return peak;
}

void load (MInstrument& instrument, const std::string& path)
{
    instrument.setSuspended (true);
    instrument.loadInstrumentFile (path);
    instrument.setSuspended (false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static QuietDelegate delegate;
    static MInstrument instrument;
    static const std::string path = workFolder() + "/input.kwo";

    std::uint8_t script[scriptBytes] = {};
    std::memcpy (script, data, std::min (size, scriptBytes));
    const std::uint8_t* file = size > scriptBytes ? data + scriptBytes : data + size;
    const std::size_t fileSize = size > scriptBytes ? size - scriptBytes : 0;

    instrument.setDelegate (&delegate);
    // Streaming voices wait for their refills, so a run does not depend on timing.
    instrument.setRenderingOffline (true);
    static const float rates[] = { 44100.0f, 48000.0f, 96000.0f, 22050.0f };
    instrument.setSampleRate (rates[script[0] % 4]);

    unlink (path.c_str());
    if (! writeFile (path, file, fileSize))
        return 0;
    load (instrument, path);
    perform (instrument, script);

    // Whatever the input left behind, a normal instrument plays clean.
    load (instrument, normalInstrument());
    static const std::uint8_t chord[scriptBytes] = { 0, 0, 60, 100, 0, 64, 100, 0, 67, 100, 7, 100, 100, 7, 100, 100 };
    if (! (perform (instrument, chord) > 0.0f))
        fail ("a normal instrument stayed silent after the input");
    unlink (path.c_str());
    return 0;
}
