// Writes a small demo instrument library into a folder:
//   tool_demo_library <folder>
//
// Two instruments of synthesised, looped tones, both with a vendor so that the
// plug-in lists them:
//   "Demo Keys.kwo"  an electric-piano-like tone with its samples embedded in the file;
//   "Demo Pad.kwo"   a soft stereo pad whose samples are WAV files in "Demo Pad Samples".
// "Demo Keys" shows the built-in skin; "Demo Pad" carries a skin of its own: a violet
// panel with envelope faders, level meters, knobs, a voice-mode menu and a keyboard.
// Each has two key zones, a few velocity layers and two round-robin variants per
// layer. Every steady partial has a whole number of cycles per second, so a loop of
// exactly one second joins without a click; the attack's extra partials have died
// away before the loop starts.
#include "DefaultSkin.h"
#include "files/KwoWriter.h"
#include "PngCanvas.h"
#include "TinyFont.h"
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;
constexpr int kLoopFrames = kRate;        // one second: every whole-Hz partial repeats exactly
constexpr int kAttackFrames = kRate / 2;  // the loop starts here
constexpr int kTailFrames = 2048;         // past the loop end, for interpolation
constexpr int kFrames = kAttackFrames + kLoopFrames + kTailFrames;
const char* const kVendor = "Vulmo Audio";

struct Zone
{
    int rootKey;
    int keyLow;
    int keyHigh;
    const char* name;
};
const Zone kZones[] = { { 48, 0, 59, "c3" }, { 72, 60, 127, "c5" } };

struct Layer
{
    int velocityLow;
    int velocityHigh;
    double brightness;   // 0 soft .. 1 hard
    const char* name;
};

// The whole-Hz frequency nearest to a key, and the tuning (cents) that brings it back.
int wholeHz (int key) { return (int) std::lround (440.0 * std::pow (2.0, (key - 69) / 12.0)); }
float tuneCents (int key)
{
    const double exact = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    return (float) (-1200.0 * std::log2 ((double) wholeHz (key) / exact));
}

struct Partial
{
    double hz;          // whole Hz for steady partials
    double amplitude;
    double phase;
};

void addSteady (std::vector<float>& out, int channels, int channel, const std::vector<Partial>& partials)
{
    for (int i = 0; i < kFrames; ++i)
    {
        const double t = (double) i / kRate;
        double v = 0.0;
        for (const auto& p : partials)
            v += p.amplitude * std::sin (2.0 * kPi * p.hz * t + p.phase);
        out[(size_t) (i * channels + channel)] += (float) v;
    }
}

// Partials heard only in the attack: they decay with timeConstant and are faded to
// exactly zero at the loop start.
void addTransient (std::vector<float>& out, int channels, int channel, const std::vector<Partial>& partials,
                   double timeConstant)
{
    for (int i = 0; i < kAttackFrames; ++i)
    {
        const double t = (double) i / kRate;
        const double fade = 0.5 * (1.0 + std::cos (kPi * i / kAttackFrames));
        const double envelope = std::exp (-t / timeConstant) * fade;
        double v = 0.0;
        for (const auto& p : partials)
            v += p.amplitude * std::sin (2.0 * kPi * p.hz * t + p.phase);
        out[(size_t) (i * channels + channel)] += (float) (v * envelope);
    }
}

void normalise (std::vector<float>& samples, float peak)
{
    float largest = 0.0f;
    for (float s : samples)
        largest = std::max (largest, std::fabs (s));
    if (largest > 0.0f)
        for (float& s : samples)
            s *= peak / largest;
}

// Electric-piano-like: a harmonic body with a slightly detuned partner (a slow
// beat), and a bell-like strike whose strength follows the layer.
std::vector<float> keysTone (int key, const Layer& layer, int variant)
{
    std::mt19937 random ((unsigned) (key * 131 + layer.velocityLow * 7 + variant));
    std::uniform_real_distribution<double> phase (0.0, 2.0 * kPi);
    const int f0 = wholeHz (key);
    const double rolloff = 2.6 - 1.2 * layer.brightness;

    std::vector<Partial> steady;
    for (int k = 1; k * f0 < 9000 && k <= 12; ++k)
        steady.push_back ({ (double) (k * f0), std::pow ((double) k, -rolloff), phase (random) });
    const int beat = variant == 0 ? 1 : -1;
    steady.push_back ({ (double) (f0 + beat), 0.3, phase (random) });
    steady.push_back ({ (double) (2 * (f0 + beat)), 0.3 * std::pow (2.0, -rolloff), phase (random) });

    std::vector<Partial> strike;
    const double bell = 0.15 + 0.6 * layer.brightness;
    for (const double ratio : { 4.0, 7.0 + 0.01 * variant, 11.0 })
        if (ratio * f0 < 15000.0)
            strike.push_back ({ ratio * f0, bell / ratio * 2.0, phase (random) });

    std::vector<float> samples ((size_t) kFrames, 0.0f);
    addSteady (samples, 1, 0, steady);
    addTransient (samples, 1, 0, strike, 0.05 + 0.05 * (1.0 - layer.brightness));
    normalise (samples, 0.5f);
    return samples;
}

// A soft stereo pad: a few detuned copies of a mellow harmonic tone, spread over the
// two channels.
std::vector<float> padTone (int key, const Layer& layer, int variant)
{
    std::mt19937 random ((unsigned) (key * 977 + layer.velocityLow * 13 + variant));
    std::uniform_real_distribution<double> phase (0.0, 2.0 * kPi);
    const int f0 = wholeHz (key);
    const double rolloff = 2.4 - 0.8 * layer.brightness;
    const int detunes[2][3] = { { 0, 1, -2 }, { 0, -1, 2 } };

    std::vector<float> samples ((size_t) kFrames * 2, 0.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<Partial> partials;
        for (int copy = 0; copy < 3; ++copy)
        {
            const int f = f0 + detunes[variant][copy] * (channel == 0 ? 1 : -1);
            for (int k = 1; k * f < 7000 && k <= 10; ++k)
                partials.push_back ({ (double) (k * f), std::pow ((double) k, -rolloff) / 3.0, phase (random) });
        }
        addSteady (samples, 2, channel, partials);
    }
    normalise (samples, 0.45f);
    return samples;
}

MRegionSettings loopedRegion (const Zone& zone, const Layer& layer, int frames)
{
    auto s = testsupport::makeRegionSettings (zone.keyLow, zone.keyHigh, layer.velocityLow, layer.velocityHigh);
    s.rootKey = zone.rootKey;
    s.tune = tuneCents (zone.rootKey);
    s.loopMode = 2;
    s.start = 0;
    s.end = (std::uint64_t) frames - 1;
    s.loopStart = kAttackFrames;
    s.loopEnd = kAttackFrames + kLoopFrames;
    return s;
}

void commonSettings (testsupport::KwoInstrument& instrument, std::int32_t colour)
{
    instrument.vendor = kVendor;
    auto& s = instrument.settings;
    // Small samples: kept in memory rather than streamed.
    s.streaming = s.storedStreaming = 0;
    s.colour = colour;
    // Headroom for pedalled chords of many voices.
    s.volume = -10.0f;
    s.reverbOn = 1;
    s.reverbSize = 0.5f;
    s.reverbMix = 0.2f;
}

// ---- the pad's skin --------------------------------------------------------------------

constexpr int kSkinWidth = 620;
constexpr int kSkinHeight = 300;
const int kFaderX[] = { 30, 80, 130, 180 };
constexpr int kFaderY = 110;
constexpr int kFaderHeight = 110;
const int kKnobX[] = { 250, 320 };
constexpr int kKnobY = 128;

std::vector<std::uint8_t> padBackground()
{
    using namespace pngcanvas;
    Canvas c (kSkinWidth, kSkinHeight);
    c.fill (0, 0, (float) kSkinWidth, (float) kSkinHeight, [] (float, float) { return true; },
            [] (float x, float y)
            {
                auto base = mix (rgb (0x3a2a5a), rgb (0x150f24), y / (float) kSkinHeight);
                const float g = (grain ((int) x, (int) y, 3) - 0.5f) * 0.03f;
                base.r += g; base.g += g; base.b += g;
                return base;
            });
    for (int x = 0; x < kSkinWidth; ++x)
    {
        c.blend (x, 0, rgb (0xb0a0e0), 0.4f);
        c.blend (x, kSkinHeight - 1, rgb (0x000000), 0.6f);
    }
    drawText (c, 20, 12, "DEMO PAD", rgb (0xe0d8ff, 0.85f), 2);
    drawText (c, 420, 16, "SAMPLE PLAYER", rgb (0xe0d8ff, 0.45f));

    // Name display.
    c.fillRoundedRect (19, 39, 361, 93, 5, rgb (0xb0a0e0, 0.18f));
    c.fillRoundedRect (20, 40, 360, 92, 5, [] (float, float y) { return mix (rgb (0x07050c), rgb (0x120c1e), (y - 40) / 52.0f); });

    // Envelope fader slots with a caption under each.
    const char* faderNames[] = { "ATTACK", "DECAY", "SUSTAIN", "RELEASE" };
    drawTextCentred (c, 120, 100, "ENVELOPE", rgb (0xe0d8ff, 0.6f));
    for (int i = 0; i < 4; ++i)
    {
        const float cx = (float) kFaderX[i] + 15.5f;
        c.fillRoundedRect (cx - 2.5f, (float) kFaderY + 10, cx + 2.5f, (float) (kFaderY + kFaderHeight - 10), 2.5f, rgb (0x000000, 0.75f));
        for (int t = 0; t <= 4; ++t)
        {
            const float y = (float) kFaderY + 17.0f + (float) t * (kFaderHeight - 34) / 4.0f;
            c.line (cx - 12, y, cx - 7, y, 1.0f, rgb (0xe0d8ff, 0.4f));
            c.line (cx + 7, y, cx + 12, y, 1.0f, rgb (0xe0d8ff, 0.4f));
        }
        drawTextCentred (c, (int) cx, kFaderY + kFaderHeight + 4, faderNames[i], rgb (0xe0d8ff, 0.8f));
    }

    // Knob wells.
    const char* knobNames[] = { "VOLUME", "PAN" };
    for (int i = 0; i < 2; ++i)
    {
        const float cx = (float) kKnobX[i] + 25.0f, cy = (float) kKnobY + 25.0f;
        c.fillCircle (cx, cy, 31.0f, rgb (0x000000, 0.45f));
        c.fillCircle (cx, cy, 29.5f, [&] (float, float y) { return mix (rgb (0x100a1c), rgb (0x2a1f40), (y - cy + 29) / 58.0f); });
        drawTextCentred (c, (int) cx, kKnobY + 62, knobNames[i], rgb (0xe0d8ff, 0.8f));
    }

    // Meter bezels and the mode section.
    drawTextCentred (c, 450, 138, "LEFT", rgb (0xe0d8ff, 0.6f));
    drawTextCentred (c, 555, 138, "RIGHT", rgb (0xe0d8ff, 0.6f));
    drawText (c, 400, 165, "VOICE MODE", rgb (0xe0d8ff, 0.8f));
    drawText (c, 400, 210, "GROUP", rgb (0xe0d8ff, 0.8f));

    // Keyboard recess.
    c.fillRoundedRect (6, 232, (float) kSkinWidth - 6, (float) kSkinHeight + 4, 4, rgb (0x000000, 0.7f));
    return encodePng (c);
}

// A knob drawn as a filmstrip: 64 frames of 50 x 50 from top to bottom, the pointer
// turning from 135 degrees left of up to 135 degrees right.
std::vector<std::uint8_t> padKnobStrip()
{
    using namespace pngcanvas;
    constexpr int frames = 64, size = 50;
    constexpr float pi = 3.14159265f;
    Canvas c (size, size * frames);
    for (int f = 0; f < frames; ++f)
    {
        const float cx = 25.0f, cy = (float) (f * size) + 25.0f;
        const float angle = -0.75f * pi + 1.5f * pi * (float) f / (float) (frames - 1);
        // Value arc behind the cap.
        c.arc (cx, cy, 20.0f, 23.0f, -0.75f * pi, 0.75f * pi, rgb (0x000000, 0.5f));
        if (f > 0)
            c.arc (cx, cy, 20.5f, 22.5f, -0.75f * pi, angle, rgb (0xb8a8f0));
        c.fillCircle (cx + 0.8f, cy + 1.2f, 17.0f, rgb (0x000000, 0.5f));
        c.fillCircle (cx, cy, 17.0f, [&] (float x, float y) { return mix (rgb (0x8a80a8), rgb (0x2a2440), ((x - cx) + (y - cy)) / 34.0f + 0.5f); });
        c.fillCircle (cx, cy, 14.0f, [&] (float, float y) { return mix (rgb (0x5a5278), rgb (0x3a3454), (y - cy + 14.0f) / 28.0f); });
        c.line (cx + 5.0f * std::sin (angle), cy - 5.0f * std::cos (angle),
                cx + 13.0f * std::sin (angle), cy - 13.0f * std::cos (angle), 2.5f, rgb (0xf4f0ff));
    }
    return encodePng (c);
}

// The framework's base-64 form of a skin image: the byte count, a dot, then six bits
// per character, lowest bits first.
std::string frameworkBase64 (const std::vector<std::uint8_t>& bytes)
{
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string (bytes.size()) + ".";
    const size_t bits = bytes.size() * 8;
    for (size_t bit = 0; bit < bits; bit += 6)
    {
        int v = 0;
        for (int i = 0; i < 6 && bit + (size_t) i < bits; ++i)
            if ((bytes[(bit + (size_t) i) >> 3] >> ((bit + (size_t) i) & 7)) & 1)
                v |= 1 << i;
        text += alphabet[v];
    }
    return text;
}

std::string padSkin()
{
    std::string skin = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<player width=\"" + std::to_string (kSkinWidth) + "\" height=\"" + std::to_string (kSkinHeight) + "\">\n"
                       "<images><1>" + frameworkBase64 (padKnobStrip()) + "</1></images>\n"
                       "<label x=\"30\" y=\"45\" width=\"320\" height=\"22\" 2=\"1\" 7=\"17\" 16777957=\"fff0ecff\"/>\n"
                       "<label x=\"30\" y=\"67\" width=\"320\" height=\"20\" 2=\"2\" 7=\"13\" 16777957=\"ffb8a8f0\"/>\n";
    for (int i = 0; i < 4; ++i)
        skin += "<fader x=\"" + std::to_string (kFaderX[i]) + "\" y=\"" + std::to_string (kFaderY) + "\" width=\"31\" height=\""
              + std::to_string (kFaderHeight) + "\" 2=\"" + std::to_string (101 + i) + "\"/>\n";
    for (int i = 0; i < 2; ++i)
        skin += "<knob x=\"" + std::to_string (kKnobX[i]) + "\" y=\"" + std::to_string (kKnobY) + "\" width=\"50\" height=\"50\" 1=\"1\" 2=\""
              + std::to_string (2 + i) + "\"/>\n";
    skin += "<vu x=\"400\" y=\"30\" width=\"100\" height=\"100\" 2=\"33\"/>\n"
            "<vu x=\"505\" y=\"30\" width=\"100\" height=\"100\" 2=\"34\"/>\n"
            "<combo x=\"400\" y=\"178\" width=\"130\" height=\"22\" 2=\"3\"/>\n"
            "<button x=\"545\" y=\"178\" width=\"24\" height=\"22\" 2=\"9\" 1=\"0\"/>\n"
            "<label x=\"440\" y=\"205\" width=\"170\" height=\"18\" 2=\"2\" 7=\"12\" 16777957=\"ffe0d8ff\"/>\n"
            "<keyboard x=\"10\" y=\"236\" width=\"600\" height=\"60\" 4=\"36,96\" 16797796=\"fff4f0ff\"/>\n"
            "</player>\n";
    return skin;
}

bool writeKeys (const std::filesystem::path& folder)
{
    testsupport::KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = "Demo Keys";
    commonSettings (instrument, (std::int32_t) 0xFF3A7BD5);
    instrument.skinXml.assign (defaultSkinXml, defaultSkinXmlSize);

    const Layer layers[] = { { 0, 63, 0.1, "soft" }, { 64, 100, 0.5, "medium" }, { 101, 127, 1.0, "hard" } };
    testsupport::KwoGroup group;
    group.name = "Keys";
    group.settings.pickMode = 1;   // round robin between the variants
    group.settings.active = 1;
    for (const auto& zone : kZones)
        for (const auto& layer : layers)
            for (int variant = 0; variant < 2; ++variant)
            {
                testsupport::KwoRegion region;
                region.samplePath = std::string ("keys_") + zone.name + "_" + layer.name + "_" + (variant == 0 ? "a" : "b");
                region.sound.sampleRate = kRate;
                region.sound.channels = 1;
                region.sound.samples = keysTone (zone.rootKey, layer, variant);
                region.settings = loopedRegion (zone, layer, kFrames);
                region.settings.attack = 1.0f;
                region.settings.decay = 2500.0f;
                region.settings.sustain = -16.0f;
                region.settings.release = 400.0f;
                group.regions.push_back (region);
            }
    instrument.groups.push_back (group);

    const auto path = folder / "Demo Keys.kwo";
    if (! testsupport::writeKwo (path.string(), instrument))
        return false;
    std::printf ("  %s (%zu embedded samples)\n", path.string().c_str(), group.regions.size());
    return true;
}

bool writePad (const std::filesystem::path& folder)
{
    const std::string sampleFolderName = "Demo Pad Samples";
    std::error_code error;
    std::filesystem::create_directories (folder / sampleFolderName, error);
    if (error)
        return false;

    testsupport::KwoInstrument instrument;
    instrument.embedded = false;
    instrument.name = "Demo Pad";
    commonSettings (instrument, (std::int32_t) 0xFF8E5BC8);
    instrument.skinXml = padSkin();
    instrument.skinImage = padBackground();
    if (instrument.skinImage.empty())
        return false;

    const Layer layers[] = { { 0, 80, 0.2, "soft" }, { 81, 127, 0.8, "bright" } };
    testsupport::KwoGroup group;
    group.name = "Pad";
    group.settings.pickMode = 1;
    group.settings.active = 1;
    for (const auto& zone : kZones)
        for (const auto& layer : layers)
            for (int variant = 0; variant < 2; ++variant)
            {
                const std::string fileName = std::string ("pad_") + zone.name + "_" + layer.name + "_"
                                           + (variant == 0 ? "a" : "b") + ".wav";
                const auto samples = padTone (zone.rootKey, layer, variant);

                testsupport::WavDescription wav;
                wav.channels = 2;
                wav.bits = 16;
                wav.sampleRate = kRate;
                wav.samples.reserve (samples.size());
                for (float x : samples)
                    wav.samples.push_back ((std::int32_t) std::clamp (std::lround (x * 32767.0), -32768L, 32767L));
                wav.writeSampler = true;
                wav.rootKey = (std::uint8_t) zone.rootKey;
                // Loop end as the engine reads it from the sampler chunk: the frame after
                // the loop, so that the WAV files loop seamlessly on their own too.
                wav.loops.push_back ({ kAttackFrames, kAttackFrames + kLoopFrames });
                if (! testsupport::writeWav ((folder / sampleFolderName / fileName).string(), wav))
                    return false;

                testsupport::KwoRegion region;
                region.samplePath = sampleFolderName + "/" + fileName;
                region.settings = loopedRegion (zone, layer, kFrames);
                region.settings.attack = 180.0f;
                region.settings.decay = 1500.0f;
                region.settings.sustain = -4.0f;
                region.settings.release = 900.0f;
                group.regions.push_back (region);
            }
    instrument.groups.push_back (group);

    const auto path = folder / "Demo Pad.kwo";
    if (! testsupport::writeKwo (path.string(), instrument))
        return false;
    std::printf ("  %s (%zu WAV samples in \"%s\")\n", path.string().c_str(), group.regions.size(),
                 sampleFolderName.c_str());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0')
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "tool_demo_library");
        return 2;
    }

    const std::filesystem::path folder (argv[1]);
    std::error_code error;
    std::filesystem::create_directories (folder, error);
    if (error)
    {
        std::fprintf (stderr, "cannot create %s: %s\n", folder.string().c_str(), error.message().c_str());
        return 1;
    }

    std::printf ("Demo library in %s:\n", folder.string().c_str());
    if (! writeKeys (folder) || ! writePad (folder))
    {
        std::fprintf (stderr, "cannot write the demo library into %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
