#include "files/MEmbeddedSoundFile.h"

#include "files/LittleEndian.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>

MEmbeddedSoundFile::~MEmbeddedSoundFile() = default;

bool MEmbeddedSoundFile::parseHeader (const unsigned char (&bytes)[engine::embeddedSoundHeaderBytes], std::int64_t bytesAfterHeader,
                                      MEmbeddedSoundHeader& result) noexcept
{
    le::Reader in (bytes, sizeof (bytes));
    MEmbeddedSoundHeader h;
    h.type = in.i32();
    h.sampleRate = in.i32();
    h.channels = in.i32();
    h.reserved = in.i32();
    const std::uint64_t frames = in.u64();

    if (h.type != 2 && h.type != 4)
        return false;
    if (h.channels < 1 || h.channels > 2)
        return false;
    if (h.sampleRate < engine::minSoundSampleRate || h.sampleRate > engine::maxSoundSampleRate)
        return false;
    // At least one frame, and every frame inside the container (the division
    // keeps the product from overflowing).
    const std::int64_t frameBytes = (std::int64_t) h.channels * h.type;
    if (frames < 1 || bytesAfterHeader < frameBytes || frames > (std::uint64_t) (bytesAfterHeader / frameBytes))
        return false;

    h.frames = (std::int64_t) frames;
    result = h;
    return true;
}

bool MEmbeddedSoundFile::open (const std::string&, std::FILE* newContainer, std::int64_t position)
{
    openFlag = false;
    nextFrame = 0;
    if (newContainer == nullptr || position < 0)
        return false;
    container = newContainer;
    recordPosition = position;

    const std::int64_t size = plat::fileSize (container);
    if (size < 0 || position > size - engine::embeddedSoundHeaderBytes)
        return false;

    unsigned char bytes[engine::embeddedSoundHeaderBytes];
    if (! plat::fileSeek (container, position, SEEK_SET)
        || std::fread (bytes, 1, sizeof (bytes), container) != sizeof (bytes))
        return false;

    MEmbeddedSoundHeader parsed;
    if (! parseHeader (bytes, size - position - engine::embeddedSoundHeaderBytes, parsed))
        return false;

    header = parsed;
    openFlag = true;
    return true;
}

std::int64_t MEmbeddedSoundFile::getByteSize() const
{
    return engine::embeddedSoundHeaderBytes + header.frames * header.channels * header.type;
}

void MEmbeddedSoundFile::seekFrame (std::uint64_t frame)
{
    if (! openFlag)
        return;
    nextFrame = std::min (frame, (std::uint64_t) header.frames);
    plat::fileSeek (container, recordPosition + engine::embeddedSoundHeaderBytes
                                   + (std::int64_t) nextFrame * header.channels * header.type, SEEK_SET);
}

template <typename Sample>
std::uint64_t MEmbeddedSoundFile::readFrames (Sample* out, std::uint64_t wanted, std::int32_t typeWanted)
{
    if (out == nullptr)
        return 0;

    const auto samplesPerFrame = (std::size_t) header.channels;
    if (! openFlag)
    {
        // Callers size their buffers by the frames they ask for: a closed
        // sound delivers silence rather than leaving the buffer as it was.
        std::fill (out, out + wanted * samplesPerFrame, Sample {});
        return 0;
    }
    std::uint64_t done = 0;
    if (header.type == typeWanted)
    {
        // The container is shared by every region of the instrument: read
        // from this sound's own position, not from wherever the last read
        // of another region left it.
        const std::uint64_t toRead = std::min (wanted, (std::uint64_t) header.frames - nextFrame);
        const std::int64_t frameBytes = (std::int64_t) header.channels * header.type;
        if (toRead > 0 && plat::fileSeek (container, recordPosition + engine::embeddedSoundHeaderBytes + (std::int64_t) nextFrame * frameBytes, SEEK_SET))
            done = std::fread (out, (std::size_t) frameBytes, (std::size_t) toRead, container);
        nextFrame += done;

        // Float records come from outside: a NaN or infinity would poison
        // every mix and effect tail downstream, so it is read as silence; a
        // finite but huge value would overflow in interpolation and gain, so
        // it is limited to a range far above full scale.
        if constexpr (std::is_same<Sample, float>::value)
            for (std::size_t i = 0, n = (std::size_t) done * samplesPerFrame; i < n; ++i)
            {
                const float v = out[i];
                out[i] = ! std::isfinite (v) ? 0.0f
                       : std::clamp (v, -engine::maxFloatSampleMagnitude, engine::maxFloatSampleMagnitude);
            }
    }
    std::fill (out + done * samplesPerFrame, out + wanted * samplesPerFrame, Sample {});
    return done;
}

std::uint64_t MEmbeddedSoundFile::readFramesInt16 (std::int16_t* out, std::uint64_t wanted)
{
    return readFrames (out, wanted, 2);
}

std::uint64_t MEmbeddedSoundFile::readFramesFloat (float* out, std::uint64_t wanted)
{
    return readFrames (out, wanted, 4);
}
