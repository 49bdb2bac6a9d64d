// libFuzzer target: parse arbitrary bytes as a WAVE file and read all of it
// in both memory formats.
#include "files/MWaveFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Each process gets its own path through its process id, so fuzzing processes running side by side
// on one machine never write over each other's file.
std::string scratchPath()
{
    return "/tmp/drn-fuzz-wave-" + std::to_string ((long) getpid()) + ".wav";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The path is built on the first input and then reused; each input replaces the file's
    // contents, because "wb" truncates it.
    static const std::string path = scratchPath();
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite (data, 1, size, f);
    std::fclose (f);

    MWaveFile wav;
    if (! wav.open (path, nullptr, 0))
        return 0;

    const auto channels = (std::size_t) wav.getNumChannels();
    const std::uint64_t piece = 4096;
    std::vector<std::int16_t> pcm (piece * channels);
    std::vector<float> flt (piece * channels);
    wav.seekFrame (0);
    // Reads 4096 frames at a time until a read comes back short, which ends the pass at the end of
    // the data or on a failure.
    while (wav.readFramesFloat (flt.data(), piece) == piece) {}
    wav.close();
    if (wav.reopen())
    {
        // Starting one frame in puts every 16-bit piece at a different offset from the float pass.
        wav.seekFrame (1);
        while (wav.readFramesInt16 (pcm.data(), piece) == piece) {}
        // Seeking five frames past the end and then reading tries the reader at a position outside
        // the data.
        wav.seekFrame ((std::uint64_t) wav.getNumFrames() + 5);
        wav.readFramesInt16 (pcm.data(), piece);
    }
    (void) wav.getLoopStart();
    (void) wav.getLoopEnd();
    (void) wav.getRootKey();
    return 0;
}
