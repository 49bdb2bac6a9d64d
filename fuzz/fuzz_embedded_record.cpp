// libFuzzer target: read arbitrary bytes as an instrument file that holds an
// embedded sound record; the first byte chooses the record's position.
#include "files/MEmbeddedSoundFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The process id keeps the scratch file apart when several fuzzing processes share one temporary
// folder.
std::string scratchPath()
{
    return "/tmp/drn-fuzz-record-" + std::to_string ((long) getpid()) + ".bin";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Static, so the path is built once per process and every input overwrites the same file.
    static const std::string path = scratchPath();
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite (data, 1, size, f);
    std::fclose (f);

    std::FILE* container = std::fopen (path.c_str(), "rb");
    if (container == nullptr)
        return 0;

    MEmbeddedSoundFile sound;
    // The offset runs from -8 to 247, so negative positions are tried too; the choosing byte stays
    // in the file.
    if (sound.open ("", container, (std::int64_t) data[0] - 8))
    {
        const auto channels = (std::size_t) sound.getNumChannels();
        const std::uint64_t piece = 1024;
        std::vector<std::int16_t> pcm (piece * channels);
        std::vector<float> flt (piece * channels);
        sound.seekFrame (0);
        // Each loop stops at the first short read; both the integer and float readers start from
        // frame 0.
        while (sound.readFramesInt16 (pcm.data(), piece) == piece) {}
        sound.seekFrame (0);
        while (sound.readFramesFloat (flt.data(), piece) == piece) {}
        (void) sound.getByteSize();
    }
    std::fclose (container);
    return 0;
}
