// Writes the seed corpus of fuzz_instrument_file into the folder given as the
// only argument: small instruments with embedded 16-bit and float samples,
// shared and empty sample paths, WAV paths, skins and several groups.
#include "files/KwoWriter.h"

#include <cstdio>
#include <string>

using namespace testsupport;

namespace
{
// Samples cycle through 17 values in steps of 1/8: (i % 17 - 8) / 8 gives -1 for i = 0 and +1 for
// i = 16. The loop runs from frame 1 to frames - 1, and the key range is key to key + 2.
KwoRegion region (const std::string& path, int frames, int channels, int key)
{
    KwoRegion r;
    r.samplePath = path;
    r.settings = makeRegionSettings (key, key + 2);
    r.settings.loopMode = 2;
    r.settings.loopStart = 1;
    // With 12 frames, as in the two-channel region, the loop ends at frame 11.
    r.settings.loopEnd = (std::uint64_t) frames - 1;
    r.sound.channels = channels;
    // Samples are interleaved, so there are frames * channels values.
    for (int i = 0; i < frames * channels; ++i)
        r.sound.samples.push_back ((float) ((i % 17) - 8) / 8.0f);
    return r;
}

KwoInstrument instrument (bool embedded, bool sixteenBit, bool streaming)
{
    KwoInstrument k;
    k.embedded = embedded;
    k.settings.storedSample16Bit = sixteenBit ? 1 : 0;
    k.settings.storedStreaming = streaming ? 1 : 0;
    k.settings.storedStreamFrames = 4096;
    k.settings.storedVoiceCount = 4;
    k.skinImage = { 1, 2, 3 };
    k.strings = { "a", "bc" };
    KwoGroup g;
    g.name = "One";
    g.settings.active = 1;
    // The first two regions share one sample path and the third has an empty one. Keys 60, 63 and
    // 66 give the ranges 60–62, 63–65 and 66–68.
    g.regions = { region ("s\\a.wav", 40, 1, 60), region ("s\\a.wav", 40, 1, 63), region ("", 12, 2, 66) };
    KwoGroup h;
    h.name = "Two";
    h.settings.rule = 2;
    h.regions = { region ("../b.wav", 20, 2, 40) };
    k.groups = { g, h };
    return k;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    int failures = 0;
    // Each false from writeKwo adds 1 here. The program exits with 1 if any file failed and with 2
    // if the argument count is wrong.
    failures += ! writeKwo (folder + "/embedded16-memory.kwo", instrument (true, true, false));
    failures += ! writeKwo (folder + "/embedded16-stream.kwo", instrument (true, true, true));
    failures += ! writeKwo (folder + "/embeddedfloat-memory.kwo", instrument (true, false, false));
    failures += ! writeKwo (folder + "/wav-paths.kwo", instrument (false, true, true));
    // A default KwoInstrument, with no groups at all.
    failures += ! writeKwo (folder + "/no-groups.kwo", KwoInstrument());
    return failures == 0 ? 0 : 1;
}
