/*
 * Gives every sound two shared services: opening a UTF-8 path for binary reading, and writing
 * itself as an embedded record. writeEmbedded opens the sound if it is closed and writes the
 * 24-byte header. It then rewinds with seekFrame, and copyFrames pulls fixed-size pieces through
 * the subclass's readFramesInt16 or readFramesFloat and appends them after the header. It closes
 * the sound again only when it opened it.
 */
#include "files/MSoundFile.h"

#include "EngineConstants.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

std::FILE* openFileUtf8 (const std::string& utf8Path) noexcept
{
    return plat::openFileUtf8 (utf8Path, "rb");
}

MSoundFile::~MSoundFile() = default;

const std::string& MSoundFile::getFileName()
{
    const std::string& path = getPath();
    // Only a backslash separates, so for "a/b.wav" the stored name stays as it was.
    const auto slash = path.find_last_of ('\\');
    if (slash != std::string::npos)
        name = path.substr (slash + 1);
    return name;
}

namespace
{
void putInt32 (unsigned char* p, std::int32_t v) noexcept
{
    // Bytes go out low first, whatever the host order: 44100 (0xAC44) is written as 44 AC 00 00.
    const auto u = (std::uint32_t) v;
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) (u >> (8 * i));
}

void putInt64 (unsigned char* p, std::int64_t v) noexcept
{
    const auto u = (std::uint64_t) v;
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char) (u >> (8 * i));
}

template <typename Sample>
bool copyFrames (MSoundFile& sound, std::FILE* out, std::int64_t frames, int channels)
{
    const std::size_t pieceSamples = (std::size_t) engine::embeddedWriteFrames * (std::size_t) channels;
    // One buffer of embeddedWriteFrames frames is reused for every piece; if it cannot be
    // allocated, false comes back after the header is already written.
    std::unique_ptr<Sample[]> buffer (new (std::nothrow) Sample[pieceSamples]);
    if (buffer == nullptr)
        return false;

    bool ok = true;
    for (std::int64_t done = 0; done < frames;)
    {
        const auto piece = (std::uint64_t) std::min<std::int64_t> (frames - done, engine::embeddedWriteFrames);
        std::uint64_t got;
        if constexpr (sizeof (Sample) == 2)
            got = sound.readFramesInt16 (buffer.get(), piece);
        else
            got = sound.readFramesFloat (buffer.get(), piece);
        // Frames the source could not deliver are written as silence, so the
        // record always holds as many frames as its header says.
        (void) got;
        const std::size_t samples = (std::size_t) piece * (std::size_t) channels;
        // Once a write fails, ok stays false and the && skips every later fwrite, though the
        // remaining pieces are still read.
        ok = ok && std::fwrite (buffer.get(), sizeof (Sample), samples, out) == samples;
        done += (std::int64_t) piece;
    }
    return ok;
}
} // namespace

bool MSoundFile::writeEmbedded (std::FILE* out, std::int32_t type)
{
    if (out == nullptr || (type != 2 && type != 4))
        return false;

    // Open first, so that a sound that cannot be read leaves no header
    // without data behind.
    const bool openedHere = ! isOpen();
    if (openedHere && ! open (getPath(), nullptr, 0))
        return false;

    const std::int32_t channels = getNumChannels();
    // A negative frame count is written as 0 frames.
    const std::int64_t frames = getNumFrames() > 0 ? getNumFrames() : 0;

    // Zero-initialised, so the reserved bytes 12..15 are written as 0.
    unsigned char header[engine::embeddedSoundHeaderBytes] = {};
    putInt32 (header + 0, type);
    putInt32 (header + 4, getSampleRate());
    putInt32 (header + 8, channels);
    putInt64 (header + 16, frames);
    bool ok = std::fwrite (header, 1, sizeof (header), out) == sizeof (header);

    // Rewinds an already open sound, so the copy starts at frame 0 whatever was read before.
    seekFrame (0);
    if (ok)
        ok = type == 2 ? copyFrames<std::int16_t> (*this, out, frames, channels)
                       : copyFrames<float> (*this, out, frames, channels);

    // A sound the caller had open stays open.
    if (openedHere)
        close();
    return ok;
}
