// Writes the seed corpus of fuzz_render into the folder given as the only
// argument: a 64-byte performance followed by an instrument file. The
// instruments name the WAVE files that the target writes beside them, or carry
// embedded records, some of them with values at the edge of what plays.
#include "files/KwoWriter.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
// Sample rate index, then triples of operation, data, data (see the target).
std::vector<std::uint8_t> performance (int variant)
{
    std::vector<std::uint8_t> s (64, 0);
    s[0] = (std::uint8_t) variant;
    const std::uint8_t steps[][3] = {
        { 0x00, 60, 100 }, { 0x01, 64, 90 }, { 0x04, 127, 1 },      // notes, bend range 127
        { 0x03, 127, 127 }, { 0x05 | 0x10, 0, 0 }, { 0x00, 72, 127 }, // wheel up, pedal down
        { 0x04, 127, 0 }, { 0x02, 60, 0 }, { 0x03, 0, 0 },          // mod wheel, note off, wheel down
        { 0x85, 0, 0 }, { 0x07, 120, 7 }, { 0x06, 91, 127 },
    };
    for (std::size_t i = 0; i < sizeof (steps) / sizeof (steps[0]); ++i)
        for (int k = 0; k < 3; ++k)
            s[1 + 3 * i + (std::size_t) k] = steps[i][k];
    return s;
}

KwoRegion region (const std::string& path, int frames, int channels, int keyLow, int keyHigh)
{
    KwoRegion r;
    r.samplePath = path;
    r.settings = makeRegionSettings (keyLow, keyHigh);
    r.settings.loopMode = 2;
    r.settings.loopStart = 5;
    r.sound.channels = channels;
    for (int i = 0; i < frames * channels; ++i)
        r.sound.samples.push_back (0.5f * std::sin ((float) i * 0.03f));
    return r;
}

KwoInstrument instrument (bool embedded, bool sixteenBit, bool streaming)
{
    KwoInstrument k;
    k.embedded = embedded;
    k.settings.storedSample16Bit = sixteenBit ? 1 : 0;
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedStreamFrames = 4096;
    k.settings.storedVoiceCount = 6;
    k.settings.filterType = 2;
    k.settings.distortionOn = k.settings.cabinetOn = k.settings.delayOn = 1;
    k.settings.chorusOn = k.settings.reverbOn = 1;
    KwoGroup g;
    g.name = "One";
    g.settings.active = 1;
    if (embedded)
        g.regions = { region ("x", 300, 1, 0, 63), region ("x", 300, 1, 64, 90), region ("", 200, 2, 91, 127) };
    else
        g.regions = { region ("a.wav", 0, 1, 0, 50), region ("b.wav", 0, 1, 51, 90), region ("c.wav", 0, 2, 91, 127) };
    k.groups = { g };
    return k;
}

bool writeSeed (const std::string& path, int variant, const KwoInstrument& k)
{
    std::vector<std::uint8_t> bytes = performance (variant);
    const std::vector<std::uint8_t> file = buildKwo (k);
    bytes.insert (bytes.end(), file.begin(), file.end());
    return writeBytes (path, bytes);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    int failures = 0;
    failures += ! writeSeed (folder + "/wav-memory.bin", 0, instrument (false, true, false));
    failures += ! writeSeed (folder + "/wav-stream-float.bin", 1, instrument (false, false, true));
    failures += ! writeSeed (folder + "/embedded16-stream.bin", 2, instrument (true, true, true));

    KwoInstrument huge = instrument (true, false, false);
    for (auto& r : huge.groups[0].regions)
        for (auto& v : r.sound.samples)
            v = v > 0.0f ? 3.0e38f : -3.0e38f;
    failures += ! writeSeed (folder + "/embedded-huge-floats.bin", 3, huge);

    KwoInstrument tuned = instrument (true, false, true);
    for (auto& r : tuned.groups[0].regions)
        r.settings.tune = 153500.0f;
    failures += ! writeSeed (folder + "/embedded-huge-tune.bin", 0, tuned);
    return failures == 0 ? 0 : 1;
}
