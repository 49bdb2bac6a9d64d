/*
 * Builds the instrument and MIDI stream the real-time tests play. writeScenarioInstrument turns
 * the fixed group plans into an instrument file, with tones either embedded in it or written as
 * WAV files beside it. scenarioEvents refills a caller's vector with one block's events, derived
 * from the block number alone, so every run sees the same stream. scenarioConfigs lists the
 * variants to run. The same tone function feeds the WAV files and the embedded sounds, so the
 * signal is identical either way.
 */
#include "RealtimeScenario.h"

#include "files/KwoWriter.h"
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace testsupport
{
namespace
{
// Length of every tone in frames; the regions' loop points 1000 and 40000 fall inside it.
constexpr int sampleFrames = 48000;

// Interleaved frames in which channel c is a sine of amplitude 0.5 advancing (c + 1) × step
// radians per frame, so the two stereo channels differ.
std::vector<float> tone (int channels, double step)
{
    std::vector<float> samples;
    samples.reserve ((size_t) (sampleFrames * channels));
    for (int i = 0; i < sampleFrames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back ((float) (0.5 * std::sin ((double) i * step * (c + 1))));
    return samples;
}

// Scales to 16-bit by 32767 with rounding, so a value of 0.5 becomes lround(16383.5) = 16384.
bool writeToneWav (const std::string& path, int channels, double step)
{
    WavDescription wave;
    wave.channels = channels;
    wave.bits = 16;
    for (float v : tone (channels, step))
        wave.samples.push_back ((std::int32_t) std::lround (v * 32767.0f));
    return writeWav (path, wave);
}

struct RegionPlan
{
    int keyLow, keyHigh, loopMode, chokeGroup, channels;
};

struct GroupPlan
{
    const char* name;
    int rule, channel, keyswitch, controller, program, releaseTrigger, outputPair;
    std::vector<RegionPlan> regions;
};

// Every activation rule; groups on several output pairs (the last pair too);
// looped, once and one-shot regions; a choke group; a release-trigger group.
const std::vector<GroupPlan>& groupPlans()
{
    // Row fields follow GroupPlan's order, then regions follow RegionPlan's: "Switch A" is rule 2,
    // key switch 24 and output pair 1, with one looped region over keys 0 to 127. Only "Always"
    // has two regions, split at key 64. "Program" goes to pair 15, the last one.
    static const std::vector<GroupPlan> plans = {
        { "Always",     0, 0, 0,  1,  0, 0, 0,  { { 0, 63, 2, 1, 2 }, { 64, 127, 0, 0, 1 } } },
        { "Switch A",   2, 0, 24, 1,  0, 0, 1,  { { 0, 127, 2, 0, 1 } } },
        { "Switch B",   2, 0, 25, 1,  0, 0, 1,  { { 0, 127, 1, 0, 2 } } },
        { "Controller", 3, 0, 0,  20, 0, 0, 2,  { { 30, 100, 2, 1, 1 } } },
        { "Program",    4, 0, 0,  1,  3, 0, 15, { { 0, 127, 2, 0, 2 } } },
        { "Manual",     5, 0, 0,  1,  0, 0, 0,  { { 40, 90, 2, 0, 1 } } },
        { "Release",    0, 0, 0,  1,  0, 1, 3,  { { 0, 127, 0, 0, 1 } } },
        { "Channel",    1, 1, 0,  1,  0, 0, 0,  { { 0, 127, 2, 0, 2 } } },
    };
    return plans;
}
} // namespace

const std::vector<ScenarioConfig>& scenarioConfigs()
{
    // The first string of each entry names the variant in failure traces.
    static const std::vector<ScenarioConfig> configs = {
        { "streamed WAV files, 16-bit, poly",       false, true,  true,  0, 2 },
        { "streamed embedded floats, legato",       true,  true,  false, 2, 1 },
        { "resident embedded 16-bit, mono",         true,  false, true,  1, 0 },
    };
    return configs;
}

// Returns the written file's path, or an empty string when a WAV file or the instrument file
// cannot be written.
std::string writeScenarioInstrument (const std::string& folder, const ScenarioConfig& config)
{
    KwoInstrument k;
    k.embedded = config.embedded;
    k.name = "Scenario";

    auto& s = k.settings;
    s.storedStreaming = config.streaming ? 1 : 0;
    s.storedStreamFrames = 4096;
    s.storedSample16Bit = config.sixteenBit ? 1 : 0;
    s.storedVoiceCount = 24;
    s.interpolation = config.interpolation;
    s.voiceMode = config.voiceMode;
    s.glideTime = 40.0f;
    s.volume = -6.0f;
    s.lfoShape = 1;
    s.lfoDestination = 1;
    s.modulationSource = 1;
    s.lfoRate = 5.0f;
    s.lfoDepth = 0.3f;
    s.filterType = 1;
    s.filterCutoff = 0.6f;
    s.hardClip = 1;
    s.distortionOn = 1;
    s.distortionDrive = 0.3f;
    s.distortionGain = 0.8f;
    s.distortionMix = 0.5f;
    s.cabinetOn = 1;
    s.delayOn = 1;
    s.delayTime = 0.2f;
    s.delaySyncLeft = 3;
    s.delaySyncRight = 0;
    s.delayFeedback = 0.4f;
    s.delayMix = 0.3f;
    s.chorusOn = 1;
    s.chorusRate = 0.7f;
    s.chorusDepth = 0.3f;
    s.chorusMix = 0.4f;
    s.reverbOn = 1;
    s.reverbSize = 0.7f;
    s.reverbDamping = 0.4f;
    s.reverbWidth = 1.0f;
    s.reverbMix = 0.3f;

    const std::string samples = folder + "/samples";
    if (! config.embedded)
    {
        std::error_code ec;
        // The directory error is kept in ec and not checked, so a failure shows up only as the WAV
        // write failing.
        std::filesystem::create_directory (samples, ec);
        if (! writeToneWav (samples + "/mono.wav", 1, 0.031) || ! writeToneWav (samples + "/stereo.wav", 2, 0.017))
            return {};
    }

    for (const auto& plan : groupPlans())
    {
        KwoGroup g;
        g.name = plan.name;
        g.settings.rule = plan.rule;
        g.settings.channel = plan.channel;
        g.settings.keyswitchNote = plan.keyswitch;
        g.settings.controller = plan.controller;
        g.settings.controllerLow = 64;
        g.settings.controllerHigh = 127;
        g.settings.program = plan.program;
        g.settings.releaseTrigger = plan.releaseTrigger;
        g.settings.releaseDecay = 400.0f;
        g.settings.outputPair = plan.outputPair;
        // Groups with rule 0 start active and all others start inactive.
        g.settings.active = plan.rule == 0 ? 1 : 0;

        for (const auto& r : plan.regions)
        {
            KwoRegion region;
            // Every region gets both a sample path and its sound data. Stereo regions use the
            // 0.017 tone and mono regions the 0.031 one, matching the WAV files.
            region.samplePath = r.channels == 2 ? "samples\\stereo.wav" : "samples\\mono.wav";
            region.settings = makeRegionSettings (r.keyLow, r.keyHigh);
            region.settings.loopMode = r.loopMode;
            region.settings.loopStart = 1000;
            region.settings.loopEnd = 40000;
            region.settings.chokeGroup = r.chokeGroup;
            region.settings.attack = 5.0f;
            region.settings.release = 80.0f;
            region.sound.channels = r.channels;
            region.sound.samples = tone (r.channels, r.channels == 2 ? 0.017 : 0.031);
            g.regions.push_back (region);
        }
        k.groups.push_back (g);
    }

    const std::string path = folder + "/scenario.kwo";
    return writeKwo (path, k) ? path : std::string();
}

void scenarioEvents (int block, std::vector<ScenarioEvent>& events)
{
    events.clear();
    // Only block decides the events, so every config receives the same stream.
    const int n = block;
    // A size of 2 marks a two-byte message; its third byte is still written.
    auto add = [&events] (int offset, int size, int b0, int b1, int b2)
    {
        ScenarioEvent e;
        e.bytes[0] = (std::uint8_t) b0;
        e.bytes[1] = (std::uint8_t) b1;
        e.bytes[2] = (std::uint8_t) b2;
        e.size = size;
        e.offset = offset;
        events.push_back (e);
    };

    // Switches channel every 8 blocks: blocks 0 to 7 use status nibble 0 and blocks 8 to 15 use
    // nibble 1.
    const int channel = (n / 8) % 2;           // the Channel group hears channel 2
    const int noteOn = 0x90 | channel, noteOff = 0x80 | channel, cc = 0xB0 | channel;

    // Key switches first, so the notes of the block land in the switched group.
    if (n % 16 == 5)
    {
        // Key 24 or 25, alternating every 16 blocks, struck at offset 0 and released at 1. Block 5
        // sends 24 and block 21 sends 25.
        const int key = 24 + (n / 16) % 2;
        add (0, 3, noteOn, key, 100);
        add (1, 3, noteOff, key, 0);
    }

    // Chords that overlap and steal (24 voices, several groups per note).
    if (n % 3 == 0)
        for (int v = 0; v < 3; ++v)
            add (8 + v, 3, noteOn, 36 + (n * 7 + v * 5) % 60, 30 + (n * 13 + v * 31) % 97);
    // Releases the chord struck two blocks earlier by recomputing its keys from n - 2. Block 5
    // releases block 3's keys: 36 + (21, 26, 31) % 60 gives 57, 62 and 67.
    if (n % 3 == 2 && n >= 3)
        for (int v = 0; v < 3; ++v)
            add (60 + v, 3, noteOff, 36 + ((n - 2) * 7 + v * 5) % 60, 64);
    if (n % 11 == 4)
        add (100, 3, noteOn, 36 + (n * 7) % 60, 0);   // note-on with velocity 0 releases

    // A controller (or two) per block: every parameter the controllers change.
    struct Controller { int number, value; };
    static const Controller controllers[] = {
        { 1, 90 }, { 7, 100 }, { 10, 20 }, { 11, 110 }, { 74, 70 }, { 91, 50 }, { 20, 100 },
        { 72, 80 }, { 73, 30 }, { 75, 90 }, { 76, 60 }, { 6, 12 }, { 8, 100 }, { 20, 10 },
        { 1, 0 }, { 7, 127 }, { 74, 127 }, { 10, 64 }, { 6, 2 }, { 91, 0 }, { 11, 127 },
    };
    // Cycles through the table one entry per block, with the value offset by n and wrapped to 0 to
    // 127. Block 23 picks entry 2, {10, 20}, and sends 43.
    const auto& c = controllers[(size_t) n % (sizeof (controllers) / sizeof (controllers[0]))];
    add (120, 3, cc, c.number, (c.value + n) % 128);

    if (n % 20 == 0)
        add (130, 3, cc, 64, 127);   // sustain on
    if (n % 20 == 12)
        add (130, 3, cc, 64, 0);     // sustain off releases the held notes
    if (n % 32 == 7)
        add (140, 2, 0xC0 | channel, (n / 32) % 5, 0);   // program change (the Program group wants 3)
    if (n % 9 == 2)
        add (150, 3, 0xA0 | channel, 60, (n * 5) % 128); // poly pressure
    if (n % 13 == 6)
        add (155, 2, 0xD0 | channel, (n * 3) % 128, 0);  // channel pressure
    if (n % 50 == 49)
        add (160, 3, cc, 123, 0);    // all notes off
    if (n % 90 == 89)
        add (165, 3, cc, 121, 0);    // reset all controllers
    if (n % 70 == 35)
        add (170, 3, cc, 120, 0);    // all sound off

    // Pitch bend sweeping up and down, twice per block.
    for (int half = 0; half < 2; ++half)
    {
        // The value sweeps 8192 ± 8000, inside the 14-bit range, and is sent low 7 bits first. At
        // n = 0 and half 0 it is 8192, sent as 0 and 64.
        const int value = (int) (8192 + 8000 * std::sin ((n * 2 + half) * 0.05));
        add (half == 0 ? 30 : 200, 3, 0xE0 | channel, value & 0x7F, (value >> 7) & 0x7F);
    }

    // stable_sort orders the events by offset and keeps any events sharing an offset in the order
    // they were added.
    std::stable_sort (events.begin(), events.end(),
                      [] (const ScenarioEvent& a, const ScenarioEvent& b) { return a.offset < b.offset; });
}
} // namespace testsupport
