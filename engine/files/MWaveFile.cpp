#include "files/MWaveFile.h"

#include "EngineConstants.h"
#include "files/LittleEndian.h"
#include "files/SampleConversion.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace
{
using le::getU16;
using le::getU32;

bool readExactly (std::FILE* f, void* dest, std::size_t bytes) noexcept
{
    return std::fread (dest, 1, bytes, f) == bytes;
}

// The conversion scratch of the calling thread. The loading jobs of several
// instruments and the streaming thread read at the same time, so each thread
// converts in a buffer of its own. Null when it cannot be allocated.
unsigned char* conversionScratch() noexcept
{
    thread_local std::unique_ptr<unsigned char[]> scratch;
    if (scratch == nullptr)
        scratch.reset (new (std::nothrow) unsigned char[engine::soundScratchBytes]);
    return scratch.get();
}
} // namespace

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::open (const std::string& newPath, std::FILE*, std::int64_t)
{
    close();
    path = newPath;
    file = openFileUtf8 (path);
    if (file == nullptr)
        return false;

    if (! parse())
    {
        std::fclose (file);
        file = nullptr;
        return false;
    }
    openFlag = true;
    seekFrame (0);
    return true;
}

bool MWaveFile::parse()
{
    sampleRate = 44100;
    channels = 2;
    samplerChunk = loop = false;
    bytesPerSample = 0;
    loopStart = loopEnd = 0;
    frameSize = 0;
    riffSize = 0;
    frames = 0;
    rootKey = 0;
    dataOffset = 0;
    dataBytes = 0;
    nextFrame = 0;

    const std::int64_t fileBytes = plat::fileSize (file);
    unsigned char header[12];
    if (fileBytes < 12 || ! plat::fileSeek (file, 0, SEEK_SET) || ! readExactly (file, header, 12))
        return false;
    if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return false;
    riffSize = getU32 (header + 4);

    // Chunks are walked up to the end of the RIFF data or of the file,
    // whichever comes first; no size moves the walk backwards or past it.
    const std::int64_t end = std::min<std::int64_t> (fileBytes, 8 + (std::int64_t) riffSize);
    bool haveData = false;

    for (std::int64_t cursor = 12; cursor + 8 <= end;)
    {
        unsigned char chunk[8];
        if (! plat::fileSeek (file, cursor, SEEK_SET) || ! readExactly (file, chunk, 8))
            return false;
        const std::int64_t size = getU32 (chunk + 4);
        const std::int64_t content = cursor + 8;
        const std::int64_t present = std::min (size, end - content);

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            unsigned char fmt[16];
            if (present < 16 || ! readExactly (file, fmt, 16))
                return false;
            const std::uint16_t formatTag = getU16 (fmt);
            const std::uint16_t numChannels = getU16 (fmt + 2);
            const std::uint32_t rate = getU32 (fmt + 4);
            const std::uint16_t blockAlign = getU16 (fmt + 12);
            const std::uint16_t bits = getU16 (fmt + 14);
            const int bytes = bits / 8;

            if (formatTag != 1 || numChannels < 1 || numChannels > 2)
                return false;
            if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                return false;
            if (rate < (std::uint32_t) engine::minSoundSampleRate || rate > (std::uint32_t) engine::maxSoundSampleRate)
                return false;
            // A block alignment of 0 stands for the computed frame size.
            if (blockAlign != 0 && blockAlign != numChannels * bytes)
                return false;

            channels = numChannels;
            sampleRate = (std::int32_t) rate;
            bytesPerSample = bytes;
            frameSize = numChannels * bytes;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (frameSize <= 0)
                return false;   // no usable format before the data
            haveData = true;
            dataOffset = content;
            dataBytes = present;
        }
        else if (std::memcmp (chunk, "smpl", 4) == 0)
        {
            // The first 36 bytes, zero-filled where the chunk ends.
            unsigned char smpl[36] = {};
            const auto head = (std::size_t) std::min<std::int64_t> (present, 36);
            if (! readExactly (file, smpl, head))
                return false;
            samplerChunk = true;
            rootKey = smpl[12];
            const auto loopCount = (std::int32_t) getU32 (smpl + 28);
            loop = loopCount != 0;
            // Only the first loop record is used; it counts only when the
            // chunk really holds it.
            if (loopCount > 0 && present >= 36 + 24)
            {
                unsigned char record[24];
                if (! readExactly (file, record, 24))
                    return false;
                loopStart = (std::int32_t) getU32 (record + 8);
                loopEnd = (std::int32_t) getU32 (record + 12);
            }
        }
        // "cue ", "inst" and any other chunk are skipped.

        if (size > end - content)
            break;   // the chunk runs past the end: nothing follows it
        cursor = content + size + (size & 1);   // RIFF pads odd chunks to even
    }

    if (haveData)
        frames = dataBytes / frameSize;
    return true;
}

bool MWaveFile::getFileIdentity (plat::FileIdentity& identity) const noexcept
{
    return file != nullptr && plat::fileIdentity (file, identity);
}

bool MWaveFile::reopen()
{
    if (! openFlag)
        open (path, nullptr, 0);
    return openFlag;
}

void MWaveFile::close()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
    openFlag = false;
}

void MWaveFile::seekFrame (std::uint64_t frame)
{
    if (! openFlag)
        return;
    nextFrame = std::min (frame, (std::uint64_t) frames);
    plat::fileSeek (file, dataOffset + (std::int64_t) nextFrame * frameSize, SEEK_SET);
}

template <typename Sample>
std::uint64_t MWaveFile::readFrames (Sample* out, std::uint64_t wanted)
{
    if (out == nullptr)
        return 0;
    if (! openFlag)
    {
        // Callers size their buffers by the frames they ask for: a closed
        // sound delivers silence rather than leaving the buffer as it was.
        std::fill (out, out + wanted * (std::uint64_t) std::max (channels, 0), Sample {});
        return 0;
    }

    const bool toInt16 = std::is_same<Sample, std::int16_t>::value;
    const auto samplesPerFrame = (std::size_t) channels;
    const std::uint64_t remaining = (std::uint64_t) frames - std::min (nextFrame, (std::uint64_t) frames);
    std::uint64_t toRead = std::min (wanted, remaining);
    std::uint64_t done = 0;

    if (! (toInt16 ? canConvertToInt16 (bytesPerSample) : canConvertToFloat (bytesPerSample)))
        toRead = 0;

    if (toInt16 && bytesPerSample == 2)
    {
        // 16-bit data into 16-bit memory: straight into the output.
        done = std::fread (out, (std::size_t) frameSize, (std::size_t) toRead, file);
    }
    else if (toRead > 0)
    {
        unsigned char* scratch = conversionScratch();
        const auto pieceLimit = (std::uint64_t) (engine::soundScratchBytes / frameSize);
        while (scratch != nullptr && done < toRead)
        {
            const std::uint64_t piece = std::min (toRead - done, pieceLimit);
            const std::size_t got = std::fread (scratch, (std::size_t) frameSize, (std::size_t) piece, file);
            Sample* dest = out + done * samplesPerFrame;
            if constexpr (std::is_same<Sample, std::int16_t>::value)
                convertPcmToInt16 (scratch, dest, got * samplesPerFrame, bytesPerSample);
            else
                convertPcmToFloat (scratch, dest, got * samplesPerFrame, bytesPerSample);
            done += got;
            if (got < piece)
                break;
        }
    }

    nextFrame += done;
    std::fill (out + done * samplesPerFrame, out + wanted * samplesPerFrame, Sample {});
    return done;
}

std::uint64_t MWaveFile::readFramesInt16 (std::int16_t* out, std::uint64_t wanted)
{
    return readFrames (out, wanted);
}

std::uint64_t MWaveFile::readFramesFloat (float* out, std::uint64_t wanted)
{
    return readFrames (out, wanted);
}
