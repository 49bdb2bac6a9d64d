// The instrument's render beside FluidSynth's, as a yardstick, in one run: the same
// number of sustained, looping voices (32 and 128) from mono and stereo samples,
// 512-frame blocks at 48 kHz.
//   ours mode 2 (optimal 2x)  against  peer 4th-order interpolation
//   ours mode 0 (linear)      against  peer linear interpolation
// Our instrument renders its 32 output channels (as the plug-in does), with filter
// and effects off; the peer renders one stereo pair with reverb and chorus off.
// The idle case, nothing sounding, is measured per frame, ours with 32 and with 2
// channels (and with 32, the filter and the delay, chorus and reverb on), the peer
// with one stereo pair and with 16 pairs (32 channels).
//
// Counters: "voice_sample" is the CPU time per voice and frame, "frame" the time
// per frame; "voices" is the number of voices that sounded in the last block and
// "nonzero" the share of non-zero output samples of the rendered pair, so that a
// figure never comes from silence; the rows with notes starting and ending add "held"
// and "releasing". Every peer row is labelled: the peer computes in double precision,
// and filters every voice. A stereo sample costs the peer two voices (one
// per channel), ours one: "note_sample" is the time per note and frame.
// After the runs, a table gives ours / peer for each pairing, then the same for real
// playing (see "real playing" below), and the share of the peer's cost that one of its
// per-voice filters takes.
//
// On a busy machine, compare within one run with the repetitions interleaved, and the
// fastest repetition of each benchmark stands for it (a busy machine only slows runs):
//   taskset -c N bench_peer_render --benchmark_repetitions=12 --benchmark_min_time=0.05
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "support/SustainedVoices.h"
#include "dsp/WideVectors.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int ourChannels = 32;
constexpr double rate = 48000.0;
constexpr int soundRate = 44100;
constexpr int soundFrames = 20000;
// The loop of our rig's sound, given to the peer's samples too.
constexpr int loopStart = 1000;
constexpr int loopEnd = soundFrames - 1000;
// Preset 2: a mono sample of its own for each of these keys (0, 1, ...).
constexpr int ownSampleCount = 128;
constexpr int ownSampleFrames = 40000;

// ---- a tiny SoundFont, written by hand ------------------------------------------------
// Preset 0: one mono looping sample over every key. Preset 1: a stereo pair (left and
// right samples linked, panned hard) over every key. Root key 60, 44.1 kHz, loop
// 1000..19000, loop mode 1 (continuous), default envelopes (full sustain).

struct Bytes
{
    std::vector<std::uint8_t> data;
    void u8 (std::uint32_t v) { data.push_back ((std::uint8_t) v); }
    void u16 (std::uint32_t v) { u8 (v & 0xFF); u8 (v >> 8); }
    void u32 (std::uint32_t v) { u16 (v & 0xFFFF); u16 (v >> 16); }
    void tag (const char* t) { for (int i = 0; i < 4; ++i) u8 ((std::uint8_t) t[i]); }
    void name (const char* n, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
            u8 (i < std::strlen (n) ? (std::uint8_t) n[i] : 0);
    }
    void append (const Bytes& other) { data.insert (data.end(), other.data.begin(), other.data.end()); }
    void chunk (const char* t, const Bytes& body)
    {
        tag (t);
        u32 ((std::uint32_t) body.data.size());
        append (body);
        if (body.data.size() % 2 != 0)
            u8 (0);
    }
    void list (const char* type, const Bytes& body)
    {
        Bytes inner;
        inner.tag (type);
        inner.append (body);
        chunk ("LIST", inner);
    }
};

std::vector<std::uint8_t> makeSoundFont()
{
    enum { genPan = 17, genInstrument = 41, genKeyRange = 43, genSampleId = 53, genSampleModes = 54 };

    Bytes info;
    { Bytes b; b.u16 (2); b.u16 (1); info.chunk ("ifil", b); }
    { Bytes b; b.name ("EMU8000", 8); info.chunk ("isng", b); }
    { Bytes b; b.name ("bench", 6); info.chunk ("INAM", b); }

    // Three samples (mono, left, right), then one of its own per key of preset 2
    // (the signal shifted as our rig shifts it), each followed by 46 zero frames.
    constexpr int sampleCount = 3 + ownSampleCount;
    Bytes smpl;
    std::uint32_t starts[sampleCount], lengths[sampleCount];
    std::uint32_t at = 0;
    for (int s = 0; s < sampleCount; ++s)
    {
        starts[s] = at;
        const int channel = s == 2 ? 1 : 0;
        const int frames = s < 3 ? soundFrames : ownSampleFrames;
        const int shift = s < 3 ? 0 : 977 * (s - 3);
        lengths[s] = (std::uint32_t) frames;
        for (int i = 0; i < frames; ++i)
            smpl.u16 ((std::uint16_t) benchsupport::loopSignal (channel, i + shift));
        for (int i = 0; i < 46; ++i)
            smpl.u16 (0);
        at += (std::uint32_t) frames + 46;
    }
    Bytes sdta;
    sdta.chunk ("smpl", smpl);

    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    // Presets: each one zone that selects instrument 0 or 1.
    for (int p = 0; p < 3; ++p)
    {
        phdr.name (p == 0 ? "mono" : (p == 1 ? "stereo" : "own"), 20);
        phdr.u16 ((std::uint32_t) p); phdr.u16 (0); phdr.u16 ((std::uint32_t) p);
        phdr.u32 (0); phdr.u32 (0); phdr.u32 (0);
        pbag.u16 ((std::uint32_t) p); pbag.u16 (0);
        pgen.u16 (genInstrument); pgen.u16 ((std::uint32_t) p);
    }
    phdr.name ("EOP", 20); phdr.u16 (0); phdr.u16 (0); phdr.u16 (3); phdr.u32 (0); phdr.u32 (0); phdr.u32 (0);
    pbag.u16 (3); pbag.u16 (0);
    pmod.name ("", 10);
    pgen.u16 (0); pgen.u16 (0);

    // Instruments: "mono" with one zone; "stereo" with a left and a right zone.
    int zone = 0, gen = 0;
    auto addZone = [&] (int sampleId, int pan, int lowKey = 0, int highKey = 127)
    {
        ibag.u16 ((std::uint32_t) gen); ibag.u16 (0);
        igen.u16 (genKeyRange); igen.u8 ((std::uint32_t) lowKey); igen.u8 ((std::uint32_t) highKey); ++gen;
        if (pan != 0) { igen.u16 (genPan); igen.u16 ((std::uint16_t) (std::int16_t) pan); ++gen; }
        igen.u16 (genSampleModes); igen.u16 (1); ++gen;
        igen.u16 (genSampleId); igen.u16 ((std::uint32_t) sampleId); ++gen;
        ++zone;
    };
    inst.name ("mono", 20); inst.u16 ((std::uint32_t) zone);
    addZone (0, 0);
    inst.name ("stereo", 20); inst.u16 ((std::uint32_t) zone);
    addZone (1, -500);
    addZone (2, 500);
    inst.name ("own", 20); inst.u16 ((std::uint32_t) zone);
    for (int k = 0; k < ownSampleCount; ++k)
        addZone (3 + k, 0, k, k);
    inst.name ("EOI", 20); inst.u16 ((std::uint32_t) zone);
    ibag.u16 ((std::uint32_t) gen); ibag.u16 (0);
    imod.name ("", 10);
    igen.u16 (0); igen.u16 (0);

    const char* names[3] = { "mono", "left", "right" };
    const std::uint32_t links[3] = { 0, 2, 1 };
    const std::uint32_t types[3] = { 1, 4, 2 };
    for (int s = 0; s < sampleCount; ++s)
    {
        shdr.name (s < 3 ? names[s] : "own", 20);
        shdr.u32 (starts[s]); shdr.u32 (starts[s] + lengths[s]);
        shdr.u32 (starts[s] + loopStart); shdr.u32 (starts[s] + lengths[s] - 1000);
        shdr.u32 (soundRate); shdr.u8 (60); shdr.u8 (0);
        shdr.u16 (s < 3 ? links[s] : 0); shdr.u16 (s < 3 ? types[s] : 1);
    }
    shdr.name ("EOS", 20);
    for (int i = 0; i < 5; ++i) shdr.u32 (0);
    shdr.u8 (0); shdr.u8 (0); shdr.u16 (0); shdr.u16 (0);

    Bytes pdta;
    pdta.chunk ("phdr", phdr); pdta.chunk ("pbag", pbag); pdta.chunk ("pmod", pmod); pdta.chunk ("pgen", pgen);
    pdta.chunk ("inst", inst); pdta.chunk ("ibag", ibag); pdta.chunk ("imod", imod); pdta.chunk ("igen", igen);
    pdta.chunk ("shdr", shdr);

    Bytes body;
    body.tag ("sfbk");
    { Bytes l; l.list ("INFO", info); body.append (l); }
    { Bytes l; l.list ("sdta", sdta); body.append (l); }
    { Bytes l; l.list ("pdta", pdta); body.append (l); }
    Bytes file;
    file.chunk ("RIFF", body);
    return file.data;
}

// The SoundFont lives in a temporary file for the whole run.
struct SoundFontFile
{
    SoundFontFile()
    {
        char name[] = "/tmp/drn-peer-XXXXXX.sf2";
        const int fd = mkstemps (name, 4);
        if (fd < 0)
            return;
        const auto bytes = makeSoundFont();
        const bool written = write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
        close (fd);
        path = name;
        ok = written;
    }
    ~SoundFontFile()
    {
        if (! path.empty())
            unlink (path.c_str());
    }
    std::string path;
    bool ok = false;
};

const SoundFontFile& soundFont()
{
    static SoundFontFile file;
    return file;
}

double nonzeroShare (const float* left, const float* right, int frames)
{
    int n = 0;
    for (int i = 0; i < frames; ++i)
        n += (left[i] != 0.0f) + (right[i] != 0.0f);
    return (double) n / (2.0 * frames);
}

// ---- our instrument -------------------------------------------------------------------

// notes keys on a mono (channels 1) or stereo (2) sound; outputs channels rendered.
benchsupport::SustainedVoicesSetup oursSetup (int notes, int channels, int interpolation, int outputs)
{
    benchsupport::SustainedVoicesSetup setup;
    setup.notes = notes;
    setup.soundChannels = channels;
    setup.soundFrames = soundFrames;
    setup.soundRate = soundRate;
    setup.interpolation = interpolation;
    setup.outputs = outputs;
    setup.blockSize = blockSize;
    setup.sampleRate = (float) rate;
    return setup;
}

// ---- the peer -------------------------------------------------------------------------

// The SoundFont defaults of the volume envelope's generators (timecents, centibels).
// A generator the peer is given per channel (fluid_synth_set_gen) is added to the
// zone's value as an offset, not put in its place: the offsets below are computed
// from these defaults, which the bench's zones keep.
constexpr float sf2DefaultDecay = -12000.0f, sf2DefaultSustain = 0.0f, sf2DefaultRelease = -12000.0f;

// The peer computes its voices in double precision (its sample type, as Debian builds
// it) and runs a filter on every voice (its standard low-pass, always on); ours
// computes in single precision with the filter off. Every peer row says so.
constexpr const char* peerLabel = "peer: double precision, per-voice filter";

struct Peer
{
    // notes keys on preset 0 (mono) or 1 (stereo); pairs stereo output pairs.
    // Volume envelope generators as absolute values (timecents, centibels), set on
    // every channel before the notes start.
    struct Options
    {
        bool envelope = false;   // false: the SoundFont's own envelope (full sustain, 1 ms release)
        float decay = sf2DefaultDecay, sustain = sf2DefaultSustain, release = sf2DefaultRelease;
        bool secondFilter = false;   // the custom low-pass filter on, beside the standard one
        // > 0: every note a key of its own on channel 0, from a ring of this many keys,
        // as ours then plays them.
        int keyRing = 0;
    };

    Peer (int notes, int preset, int interpolation, int pairs) : Peer (notes, preset, interpolation, pairs, Options {}) {}

    Peer (int notes, int preset, int interpolation, int pairs, const Options& options)
    {
        fluid_set_log_function (FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function (FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function (FLUID_DBG, nullptr, nullptr);
        settings = new_fluid_settings();
        fluid_settings_setnum (settings, "synth.sample-rate", rate);
        fluid_settings_setint (settings, "synth.reverb.active", 0);
        fluid_settings_setint (settings, "synth.chorus.active", 0);
        fluid_settings_setint (settings, "synth.polyphony", 512);
        fluid_settings_setint (settings, "synth.cpu-cores", 1);
        fluid_settings_setint (settings, "synth.threadsafe-api", 0);
        fluid_settings_setint (settings, "synth.audio-channels", pairs);
        fluid_settings_setint (settings, "synth.audio-groups", pairs);
        synth = new_fluid_synth (settings);
        outputPairs = pairs;
        if (synth == nullptr || ! soundFont().ok)
            return;
        const int id = fluid_synth_sfload (synth, soundFont().path.c_str(), 1);
        if (id == FLUID_FAILED)
            return;
        fluid_synth_set_interp_method (synth, -1, interpolation);
        if (options.secondFilter)
            fluid_synth_set_custom_filter (synth, FLUID_IIR_LOWPASS, 0);
        for (int channel = 0; channel < 16; ++channel)
        {
            fluid_synth_program_select (synth, channel, id, 0, preset);
            if (options.envelope)
            {
                fluid_synth_set_gen (synth, channel, GEN_VOLENVDECAY, options.decay - sf2DefaultDecay);
                fluid_synth_set_gen (synth, channel, GEN_VOLENVSUSTAIN, options.sustain - sf2DefaultSustain);
                fluid_synth_set_gen (synth, channel, GEN_VOLENVRELEASE, options.release - sf2DefaultRelease);
            }
            if (options.secondFilter)
                fluid_synth_set_gen (synth, channel, GEN_CUSTOM_FILTERFC, 13500.0f);
        }
        ownKeys = preset == 2;
        keyRing = options.keyRing;
        // Distinct keys: a key struck again on its channel would release the first.
        for (int v = 0; v < notes; ++v)
            fluid_synth_noteon (synth, channelOf (v), keyOf (v), 100);

        for (auto& c : buffers)
            c.assign (blockSize, 0.0f);
        for (int c = 0; c < 2 * pairs; ++c)
            pointers[c] = buffers[c].data();
        ready = true;
        render();
    }

    ~Peer()
    {
        if (synth != nullptr)
            delete_fluid_synth (synth);
        delete_fluid_settings (settings);
    }

    void render()
    {
        if (outputPairs == 1)
        {
            fluid_synth_write_float (synth, blockSize, pointers[0], 0, 1, pointers[1], 0, 1);
        }
        else
        {
            for (int c = 0; c < 2 * outputPairs; ++c)
                std::memset (pointers[c], 0, sizeof (float) * blockSize);
            fluid_synth_process (synth, blockSize, 0, nullptr, 2 * outputPairs, pointers);
        }
    }

    int sounding() const { return fluid_synth_get_active_voice_count (synth); }
    // Voices sounding whose key is still held (not released).
    int held() const
    {
        fluid_voice_t* list[512] = {};
        fluid_synth_get_voicelist (synth, list, 512, -1);
        int n = 0;
        for (auto* voice : list)
            n += voice != nullptr && fluid_voice_is_on (voice) ? 1 : 0;
        return n;
    }
    int channelOf (int v) const { return ownKeys || keyRing > 0 ? 0 : v / 64; }
    int keyOf (int v) const
    {
        if (keyRing > 0)
            return benchsupport::SustainedVoices::ringKey (keyRing, v);
        return ownKeys ? v % 128 : 30 + v % 64;
    }
    bool ownKeys = false;
    int keyRing = 0;

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    bool ready = false;
    int outputPairs = 1;
    std::vector<float> buffers[32];
    float* pointers[32] = {};
};

// ---- the benchmarks -------------------------------------------------------------------

void setCounters (benchmark::State& state, int voices, int notes, int frames, double nonzero)
{
    using C = benchmark::Counter;
    const double perIteration = (double) frames;
    if (voices > 0)
    {
        state.counters["voice_sample"] = C (perIteration * voices, C::kIsIterationInvariantRate | C::kInvert);
        state.counters["note_sample"] = C (perIteration * notes, C::kIsIterationInvariantRate | C::kInvert);
    }
    state.counters["frame"] = C (perIteration, C::kIsIterationInvariantRate | C::kInvert);
    state.counters["voices"] = voices;
    state.counters["nonzero"] = nonzero;
}

// Renders sustained voices block after block, after checking that each of them
// sounds, and reports per voice-sample, per note-sample and per frame.
template <typename Rig>
void timeSustainedVoices (benchmark::State& state, Rig& rig, int voices, int notes)
{
    if (rig.sounding() != voices)
        state.SkipWithError ("not every voice sounds");
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double nonzero = nonzeroShare (rig.pointers[0], rig.pointers[1], blockSize);
    if (nonzero < 0.9)
        state.SkipWithError ("the output is silent");
    setCounters (state, rig.sounding(), notes, blockSize, nonzero);
}

// range(0): voices; range(1): 1 mono, 2 stereo; range(2): our interpolation mode.
void ours (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int channels = (int) state.range (1);
    benchsupport::SustainedVoices rig (oursSetup (voices, channels, (int) state.range (2), ourChannels));
    timeSustainedVoices (state, rig, voices, voices);
}

// range(0): voices; range(1): 1 mono, 2 stereo; range(2): the peer's interpolation.
// A stereo note takes two of the peer's voices.
void peer (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int channels = (int) state.range (1);
    const int notes = voices / channels;
    Peer rig (notes, channels == 1 ? 0 : 1, (int) state.range (2), 1);
    if (! rig.ready)
    {
        state.SkipWithError ("the peer could not load its SoundFont");
        return;
    }
    timeSustainedVoices (state, rig, voices, notes);
    state.SetLabel (peerLabel);
}

// ---- real playing --------------------------------------------------------------------
// The sustained voices of above, mode 2 against the peer's 4th order, set in motion:
//   still      as above
//   vibrato    mod wheel at 64 (our LFO on the pitch by default; the peer's default
//              modulator takes the wheel to its vibrato LFO)
//   bend       the pitch bend changed every block (+-1/4 of its range, alternately)
//   glide      ours only: every voice glides (legato, 100 ms) 2 semitones up or back,
//              every 10 blocks; beside the peer's still voices
//   decay      a decay to a -12 dB sustain: ours with a time constant of 2 s, the peer
//              (linear in dB) reaching the sustain after 5 s, which follows ours within
//              about a decibel throughout; measured on both sides before the runs
//   notes      notes starting and ending: of the row's voices, 16 are kept free for
//              releasing notes (the plug-in's 128 voices at most, ours never steals);
//              every block the oldest note is released and a new one struck (a stereo
//              note of the peer's every other block). Every note has a key of its own,
//              from a ring of as many keys as the row's voices, so a note-off releases
//              exactly one note and a note is struck only on a key that has fallen
//              silent (whatever either side does with a key struck twice). A released
//              note sounds for 100 ms on both sides, measured before the runs; at the
//              end of the timed loop both hold every held note and the releasing voices
//              that the release time gives ("held", "releasing"), or the row fails
//   own        each note its own (mono) sample, 128 of 40000 frames (10 MB of 16-bit data)
//   still, vibrato (128-bit)   ours with the 256- and 512-bit forms off (SSE2 only)
//   still (two filters)        the peer with its custom low-pass filter on as well,
//              a second per-voice filter like its standard one: the difference to
//              "still" is what one such filter costs it
enum Scenario
{
    still, vibrato, bendMoving, glide, decaying, notesComeAndGo, ownSamples, stillNarrow, vibratoNarrow, twoFilters,
    scenarioCount
};
const char* const scenarioNames[scenarioCount] = { "still", "vibrato", "bend moving", "glide", "decay", "notes start/end",
                                                   "own samples", "still, 128-bit", "vibrato, 128-bit", "two filters" };

struct NarrowVectors
{
    explicit NarrowVectors (bool on)
    {
        if (on)
        {
            widevectors::allow (false);
            widevectors::allow512 (false);
        }
    }
    ~NarrowVectors()
    {
        widevectors::allow (true);
        widevectors::allow512 (true);
    }
};

// ---- the envelopes of "decay" and "notes", measured on both sides ----------------------

constexpr float decayTimeMs = 2000.0f;     // ours: the decay's time constant
constexpr float sustainDb = -12.0f;
constexpr double peerDecaySeconds = 5.0;   // the peer: the time it takes to reach the sustain
constexpr float releaseMs = 100.0f;        // ours; the peer's release is set to end its voice as late
constexpr int releaseRoom = 16;            // voices of a "notes" row kept for releasing notes

// The peer's envelope falls linearly in dB over 96 dB (its envelope value from 1 to 0
// over the generator's time), and its sustain generator s (cB) holds the value at
// 1 - s / 1000: a level of sustainDb needs s = -sustainDb x 1000 / 96, reached after
// the fraction s / 1000 of the decay's time. A released voice of full level sounds
// for the release generator's time, as ours does for its release.
Peer::Options peerEnvelope (bool decay)
{
    Peer::Options options;
    options.envelope = true;
    if (decay)
    {
        options.sustain = -sustainDb * 1000.0f / 96.0f;
        const double fullDecay = peerDecaySeconds * 1000.0 / options.sustain;
        options.decay = (float) (1200.0 * std::log2 (fullDecay));
    }
    options.release = (float) (1200.0 * std::log2 (releaseMs / 1000.0));
    return options;
}

constexpr double decayPoints[] = { 0.5, 1.0, 2.0, 4.0, 6.0, 8.0 };   // seconds
constexpr int decayPointCount = (int) (sizeof (decayPoints) / sizeof (decayPoints[0]));
constexpr int levelWindowBlocks = 4;

struct EnvelopeCheck
{
    double ours[decayPointCount] = {}, peer[decayPointCount] = {};   // dB against the start
    int oursReleaseFrames = 0, peerReleaseFrames = 0;               // note-off to the voice's end
    bool decayMatches = false, releaseMatches = false;
};

// One note alone: its level over windows of a few blocks, in dB against the first.
template <typename Rig>
void decayLevels (Rig& rig, double* levels)
{
    const int lastBlock = (int) std::ceil (decayPoints[decayPointCount - 1] * rate / blockSize) + levelWindowBlocks;
    std::vector<double> power ((size_t) lastBlock, 0.0);
    for (int b = 0; b < lastBlock; ++b)
    {
        rig.render();
        for (int i = 0; i < blockSize; ++i)
            power[(size_t) b] += (double) rig.pointers[0][i] * rig.pointers[0][i];
    }
    auto windowDb = [&power] (int first)
    {
        double sum = 0.0;
        for (int b = first; b < first + levelWindowBlocks; ++b)
            sum += power[(size_t) b];
        return 10.0 * std::log10 (sum + 1e-30);
    };
    const double reference = windowDb (1);
    for (int k = 0; k < decayPointCount; ++k)
        levels[k] = windowDb ((int) std::lround (decayPoints[k] * rate / blockSize)) - reference;
}

// One note alone, released after a few blocks: the frames from its note-off to its last
// sound; -1 when it never ends.
template <typename Rig, typename NoteOff>
int releaseFrames (Rig& rig, NoteOff&& noteOff)
{
    for (int b = 0; b < 4; ++b)
        rig.render();
    noteOff();
    int lastSounding = -1;
    for (int b = 0; b < 200 && rig.sounding() > 0; ++b)
    {
        rig.render();
        for (int i = 0; i < blockSize; ++i)
            if (rig.pointers[0][i] != 0.0f)
                lastSounding = b * blockSize + i;
    }
    return rig.sounding() > 0 ? -1 : lastSounding + 1;
}

const EnvelopeCheck& envelopeCheck()
{
    static const EnvelopeCheck check = []
    {
        EnvelopeCheck c;
        auto setup = oursSetup (1, 1, 2, 2);
        setup.release = releaseMs;
        {
            benchsupport::SustainedVoices ours (setup);
            const auto key = benchsupport::SustainedVoices::keyOf (setup, 0);
            c.oursReleaseFrames = releaseFrames (ours, [&] { ours.instrument.queueMidiEvent (0x80, 0, key, 0, 0); });
        }
        setup.decay = decayTimeMs;
        setup.sustain = sustainDb;
        {
            benchsupport::SustainedVoices ours (setup);
            decayLevels (ours, c.ours);
        }

        Peer releasing (1, 0, FLUID_INTERP_4THORDER, 1, peerEnvelope (false));
        Peer decaying (1, 0, FLUID_INTERP_4THORDER, 1, peerEnvelope (true));
        if (! releasing.ready || ! decaying.ready)
            return c;
        c.peerReleaseFrames = releaseFrames (releasing, [&]
        {
            fluid_synth_noteoff (releasing.synth, releasing.channelOf (0), releasing.keyOf (0));
        });
        decayLevels (decaying, c.peer);

        c.decayMatches = true;
        for (int k = 0; k < decayPointCount; ++k)
            c.decayMatches = c.decayMatches && std::fabs (c.ours[k] - c.peer[k]) <= 1.5;
        // Both still decaying at 2 s, and near the sustain by 8 s.
        c.decayMatches = c.decayMatches && c.peer[2] < -1.0 && c.peer[2] > sustainDb + 3.0
                         && std::fabs (c.peer[decayPointCount - 1] - sustainDb) <= 1.5
                         && std::fabs (c.ours[decayPointCount - 1] - sustainDb) <= 1.5;
        // The same release time within 5 %.
        c.releaseMatches = c.oursReleaseFrames > 0 && c.peerReleaseFrames > 0
                           && std::abs (c.oursReleaseFrames - c.peerReleaseFrames) <= c.oursReleaseFrames / 20;
        return c;
    }();
    return check;
}

// Releasing voices a "notes" row holds at the end of a block: one released per block,
// each sounding for the measured release time.
int expectedReleasing()
{
    const int frames = envelopeCheck().oursReleaseFrames;
    return frames > 0 ? (frames - 1) / blockSize : 0;
}

void checkEnvelopes (benchmark::State& state, Scenario scenario)
{
    const auto& c = envelopeCheck();
    if (scenario == decaying && ! c.decayMatches)
        state.SkipWithError ("the two decays differ");
    if (scenario == notesComeAndGo && ! c.releaseMatches)
        state.SkipWithError ("the two releases differ");
}

// Held and releasing voices at the end of a "notes" row's timed loop of some blocks:
// every held note sounds, and the releasing voices are those the release time gives (within tolerance:
// one of ours, one stereo note of the peer's, struck every other block).
void checkNotesVoices (benchmark::State& state, int held, int releasing, int expectedHeld, int tolerance, int blocks)
{
    state.counters["held"] = held;
    state.counters["releasing"] = releasing;
    if (held != expectedHeld)
        state.SkipWithError ("not every held note sounds");
    else if (std::abs (releasing - std::min (blocks, expectedReleasing())) > tolerance)
        state.SkipWithError ("the releasing voices are not those the release time gives");
}

// range(0): voices; range(1): 1 mono, 2 stereo; range(2): scenario.
void oursPlaying (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int channels = (int) state.range (1);
    const auto scenario = (Scenario) state.range (2);
    auto setup = oursSetup (voices, channels, 2, ourChannels);
    if (scenario == decaying)
    {
        setup.decay = decayTimeMs;
        setup.sustain = sustainDb;
    }
    if (scenario == notesComeAndGo)
    {
        // The row's voices in all (the plug-in's limit for 128), some kept for releases.
        setup.notes = voices - releaseRoom;
        setup.spareVoices = releaseRoom;
        setup.distinctKeys = true;
        setup.release = releaseMs;
    }
    if (scenario == ownSamples)
    {
        setup.ownSamples = true;
        setup.soundFrames = ownSampleFrames;
    }
    const NarrowVectors narrow (scenario == stillNarrow || scenario == vibratoNarrow);
    benchsupport::SustainedVoices rig (setup);
    MInstrument& in = rig.instrument;
    if (scenario == vibrato || scenario == vibratoNarrow)
    {
        in.settings.modulationSource = 1;
        in.queueMidiEvent (0xB0, 0, 1, 64, 0);
        rig.render();
    }
    if (scenario == glide)
    {
        in.settings.voiceMode = voiceModeLegato;
        in.settings.glideTime = 100.0f;
    }
    checkEnvelopes (state, scenario);
    if (rig.sounding() != setup.notes)
        state.SkipWithError ("not every voice sounds");

    int block = 0, next = 0;
    for (auto _ : state)
    {
        if (scenario == bendMoving)
            in.queueMidiEvent (0xE0, 0, 0, (std::uint8_t) (block % 2 == 0 ? 80 : 48), 0);
        else if (scenario == notesComeAndGo)
        {
            // The oldest note ends; a key that has not sounded for a while starts.
            in.queueMidiEvent (0x80, 0, benchsupport::SustainedVoices::keyOf (setup, next), 0, 0);
            in.queueMidiEvent (0x90, 0, benchsupport::SustainedVoices::keyOf (setup, next + setup.notes), 100, 0);
            next = (next + 1) % (setup.notes + setup.spareVoices);
        }
        else if (scenario == glide && block % 10 == 0)
        {
            const int up = (block / 10) % 2 == 0 ? 2 : 0;
            for (int v = 0; v < (int) in.voiceArray.size(); ++v)
                if (MVoice* voice = in.voiceArray[(size_t) v]; voice->isPlaying())
                    voice->start (voice->getRegion(), (std::uint8_t) (benchsupport::SustainedVoices::keyOf (setup, v) + up), 100, 0);
        }
        ++block;
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double nonzero = nonzeroShare (rig.pointers[0], rig.pointers[1], blockSize);
    if (nonzero < 0.9)
        state.SkipWithError ("the output is silent");
    if (scenario == notesComeAndGo)
    {
        int held = 0;
        for (auto* voice : in.voiceArray)
            held += voice->isPlaying() && ! voice->isReleasing() ? 1 : 0;
        checkNotesVoices (state, held, rig.sounding() - held, setup.notes, 1, block);
    }
    setCounters (state, rig.sounding(), rig.sounding(), blockSize, nonzero);
}

// range(0): voices; range(1): 1 mono, 2 stereo; range(2): scenario.
void peerPlaying (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int channels = (int) state.range (1);
    const auto scenario = (Scenario) state.range (2);
    int notes = voices / channels;
    Peer::Options options;
    if (scenario == decaying)
        options = peerEnvelope (true);
    if (scenario == notesComeAndGo)
    {
        options = peerEnvelope (false);
        options.keyRing = voices / channels;
        notes = (voices - releaseRoom) / channels;
    }
    options.secondFilter = scenario == twoFilters;
    const int preset = scenario == ownSamples ? 2 : (channels == 1 ? 0 : 1);
    Peer rig (notes, preset, FLUID_INTERP_4THORDER, 1, options);
    if (! rig.ready)
    {
        state.SkipWithError ("the peer could not load its SoundFont");
        return;
    }
    const int usedChannels = scenario == ownSamples ? 1 : (notes + 63) / 64;
    if (scenario == vibrato)
    {
        for (int c = 0; c < usedChannels; ++c)
            fluid_synth_cc (rig.synth, c, 1, 64);
        rig.render();
    }
    checkEnvelopes (state, scenario);
    if (rig.sounding() != notes * channels)
        state.SkipWithError ("not every voice sounds");

    int block = 0, next = 0;
    for (auto _ : state)
    {
        if (scenario == bendMoving)
            for (int c = 0; c < usedChannels; ++c)
                fluid_synth_pitch_bend (rig.synth, c, block % 2 == 0 ? 8192 + 2048 : 8192 - 2048);
        else if (scenario == notesComeAndGo && block % channels == 0)
        {
            // A stereo note is two of the peer's voices: one every other block, so that
            // voices start and end at ours' rate.
            fluid_synth_noteoff (rig.synth, rig.channelOf (next), rig.keyOf (next));
            fluid_synth_noteon (rig.synth, rig.channelOf (next + notes), rig.keyOf (next + notes), 100);
            next = (next + 1) % (voices / channels);
        }
        ++block;
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double nonzero = nonzeroShare (rig.pointers[0], rig.pointers[1], blockSize);
    if (nonzero < 0.9)
        state.SkipWithError ("the output is silent");
    if (scenario == notesComeAndGo)
    {
        const int held = rig.held();
        checkNotesVoices (state, held, rig.sounding() - held, notes * channels, channels, block);
    }
    setCounters (state, rig.sounding(), rig.sounding() / channels, blockSize, nonzero);
    state.SetLabel (peerLabel);
}

void playingArgs (benchmark::internal::Benchmark* b, bool isPeer)
{
    for (int s = 0; s < scenarioCount; ++s)
    {
        const bool oursOnly = s == glide || s == stillNarrow || s == vibratoNarrow;
        if ((isPeer && oursOnly) || (! isPeer && s == twoFilters))
            continue;
        for (int channels : { 1, 2 })
        {
            if (s == ownSamples && channels == 2)
                continue;
            for (int voices : { 32, 128 })
                b->Args ({ voices, channels, s });
        }
    }
}

// range(0): output channels; range(1): 1 with the filter, delay, chorus and reverb
// on (never having sounded, so the filter rests and the stages sleep).
void oursIdle (benchmark::State& state)
{
    benchsupport::SustainedVoices rig (oursSetup (0, 2, 2, (int) state.range (0)));
    if (state.range (1) != 0)
    {
        auto& s = rig.instrument.settings;
        s.filterType = 1;
        s.filterCutoff = 0.5f;
        s.delayOn = s.chorusOn = s.reverbOn = 1;
        rig.instrument.updateParameters();
        rig.render();
        const auto& rack = rig.instrument.effectRack;
        if (! (rack.isDelayAsleep() && rack.isChorusAsleep() && rack.isReverbAsleep()))
            state.SkipWithError ("the effect stages do not sleep");
    }
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    setCounters (state, rig.sounding(), 0, blockSize, nonzeroShare (rig.pointers[0], rig.pointers[1], blockSize));
}

void peerIdle (benchmark::State& state)
{
    Peer rig (0, 1, FLUID_INTERP_4THORDER, (int) state.range (0) / 2);
    if (! rig.ready)
    {
        state.SkipWithError ("the peer could not load its SoundFont");
        return;
    }
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize (rig.buffers[0].data());
        benchmark::ClobberMemory();
    }
    setCounters (state, rig.sounding(), 0, blockSize, nonzeroShare (rig.pointers[0], rig.pointers[1], blockSize));
    state.SetLabel (peerLabel);
}

double fastest (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element (v.begin(), v.end());
}

void voiceArgs (benchmark::internal::Benchmark* b, int ourMode, int peerMode, bool isPeer)
{
    for (int channels : { 1, 2 })
        for (int voices : { 32, 128 })
            b->Args ({ voices, channels, isPeer ? peerMode : ourMode });
}
} // namespace

BENCHMARK (ours)->Name ("ours_mode2")->Apply ([] (auto* b) { voiceArgs (b, 2, 0, false); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (peer)->Name ("peer_4th_order")->Apply ([] (auto* b) { voiceArgs (b, 0, FLUID_INTERP_4THORDER, true); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (ours)->Name ("ours_mode0")->Apply ([] (auto* b) { voiceArgs (b, 0, 0, false); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (peer)->Name ("peer_linear")->Apply ([] (auto* b) { voiceArgs (b, 0, FLUID_INTERP_LINEAR, true); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (oursPlaying)->Name ("ours_playing")->Apply ([] (auto* b) { playingArgs (b, false); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (peerPlaying)->Name ("peer_playing")->Apply ([] (auto* b) { playingArgs (b, true); })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (oursIdle)->Name ("ours_idle")->Args ({ 32, 0 })->Args ({ 2, 0 })->Args ({ 32, 1 })->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
BENCHMARK (peerIdle)->Name ("peer_idle")->Arg (2)->Arg (32)->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);

namespace
{
// Collects the per-voice and per-frame figures and prints ours / peer after the runs.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // With repetitions, the fastest repetition stands for the benchmark:
            // a busy machine only ever slows a run down.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && ! median))
                continue;
            const std::string name = run.run_name.str();
            if (! median && medians.count (name) != 0)
                continue;
            if (median)
                medians.insert (name);
            const bool voices = run.counters.count ("voice_sample") != 0;
            const auto it = run.counters.find (voices ? "voice_sample" : "frame");
            const auto note = run.counters.find (voices ? "note_sample" : "frame");
            if (it != run.counters.end() && note != run.counters.end())
                figures[name] = { it->second.value * 1e9, note->second.value * 1e9 };
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nns per voice-sample (idle: ns per frame); ratio = ours / peer. A stereo note is one\n"
                     "voice of ours and two of the peer's: for stereo, per note-sample in brackets.\n"
                     "The peer computes in double precision and filters every voice (its standard low-pass,\n"
                     "always on; its cost is given below); ours computes in single precision, filter off.\n");
        struct Pairing { const char* ours; int ourMode; const char* peer; int peerMode; };
        const Pairing pairings[] = { { "ours_mode2", 2, "peer_4th_order", FLUID_INTERP_4THORDER },
                                     { "ours_mode0", 0, "peer_linear", FLUID_INTERP_LINEAR } };
        for (const auto& p : pairings)
            for (int channels : { 1, 2 })
                for (int voices : { 32, 128 })
                {
                    const std::string args = "/" + std::to_string (voices) + "/" + std::to_string (channels) + "/";
                    row (p.ours + args + std::to_string (p.ourMode), p.peer + args + std::to_string (p.peerMode),
                         std::string (channels == 1 ? "mono  " : "stereo") + " " + std::to_string (voices) + " voices, " + p.ours + " vs " + p.peer);
                }
        std::printf ("\nReal playing, mode 2 against the peer's 4th order (ratio = ours / peer; \"own\" = ours\n"
                     "against our own still case, same voices and channels; the 128-bit vibrato against\n"
                     "the 128-bit still case):\n");
        for (int s = 0; s < scenarioCount; ++s)
            for (int channels : { 1, 2 })
                for (int voices : { 32, 128 })
                {
                    if (s == twoFilters)
                        continue;
                    const std::string args = "/" + std::to_string (voices) + "/" + std::to_string (channels) + "/";
                    const bool oursOnly = s == glide || s == stillNarrow || s == vibratoNarrow;
                    const int peerScenario = oursOnly ? (s == vibratoNarrow ? (int) vibrato : (int) still) : s;
                    const std::string label = std::string (channels == 1 ? "mono  " : "stereo") + " " + std::to_string (voices)
                                              + " voices, " + scenarioNames[s] + (oursOnly && s != vibratoNarrow ? " (peer still)" : "")
                                              + (s == notesComeAndGo ? " (" + std::to_string (voices - releaseRoom) + " held)" : "");
                    const int ownStill = s == vibratoNarrow ? (int) stillNarrow : (int) still;
                    row ("ours_playing" + args + std::to_string (s), "peer_playing" + args + std::to_string (peerScenario), label,
                         "ours_playing" + args + std::to_string (ownStill));
                }
        const auto& e = envelopeCheck();
        std::printf ("\nThe envelopes, one note alone on each side (level in dB against its start):\n  decay at");
        for (double t : decayPoints)
            std::printf (" %5.1f s", t);
        std::printf ("\n  ours    ");
        for (double v : e.ours)
            std::printf (" %7.2f", v);
        std::printf ("\n  peer    ");
        for (double v : e.peer)
            std::printf (" %7.2f", v);
        std::printf ("\n  %s; release from the note-off to the last sound: ours %.1f ms, peer %.1f ms%s\n",
                     e.decayMatches ? "the decays agree within 1.5 dB" : "THE DECAYS DIFFER (their rows are skipped)",
                     e.oursReleaseFrames * 1000.0 / rate, e.peerReleaseFrames * 1000.0 / rate,
                     e.releaseMatches ? "" : " (DIFFERENT: the notes rows are skipped)");
        std::printf ("\nThe peer's per-voice filter: its still case with a second filter of the same kind on\n");
        for (int channels : { 1, 2 })
            for (int voices : { 32, 128 })
            {
                const std::string args = "/" + std::to_string (voices) + "/" + std::to_string (channels) + "/";
                const auto one = figures.find ("peer_playing" + args + std::to_string ((int) still));
                const auto two = figures.find ("peer_playing" + args + std::to_string ((int) twoFilters));
                if (one == figures.end() || two == figures.end() || two->second.first <= 0.0)
                    continue;
                const double filter = two->second.first - one->second.first;
                std::printf ("  %s %3d voices: one filter %6.3f ns per voice-sample, %4.1f%% of the peer's still case\n",
                             channels == 1 ? "mono  " : "stereo", voices, filter, 100.0 * filter / one->second.first);
            }
        std::printf ("\n");
        row ("ours_idle/32/0", "peer_idle/32", "idle, 32 channels");
        row ("ours_idle/2/0", "peer_idle/2", "idle, 2 channels");
        row ("ours_idle/32/0", "peer_idle/2", "idle, ours 32 channels vs peer 2");
        row ("ours_idle/32/1", "peer_idle/2", "idle, ours 32 with filter+delay+chorus+reverb vs peer 2");
    }

private:
    void row (const std::string& ourName, const std::string& peerName, const std::string& label,
              const std::string& ourStill = std::string())
    {
        const auto a = figures.find (ourName), b = figures.find (peerName);
        if (a == figures.end() || b == figures.end() || b->second.first <= 0.0 || b->second.second <= 0.0)
            return;
        std::printf ("  %-58s ours %7.3f  peer %7.3f  ratio %.2f", label.c_str(), a->second.first, b->second.first,
                     a->second.first / b->second.first);
        const auto still = ourStill.empty() ? figures.end() : figures.find (ourStill);
        if (still != figures.end() && still->second.first > 0.0)
            std::printf ("  own %.2f", a->second.first / still->second.first);
        if (a->second.second != a->second.first || b->second.second != b->second.first)
            std::printf ("   (per note: ours %.3f  peer %.3f  ratio %.2f)", a->second.second, b->second.second,
                         a->second.second / b->second.second);
        std::printf ("\n");
    }

    std::map<std::string, std::pair<double, double>> figures;   // per voice, per note
    std::set<std::string> medians;   // the benchmarks whose fastest repetition has been taken
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
