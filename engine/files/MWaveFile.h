// A sample in a separate WAVE file: integer PCM of 8, 16, 24 or 32 bits, one
// or two channels, with the root key and first loop of a "smpl" chunk.
#pragma once

#include "files/MSoundFile.h"
#include "platform/Platform.h"

class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    // Opens and parses the WAVE file at `path`. A file that is no RIFF/WAVE,
    // whose format is not 1- or 2-channel integer PCM of 8/16/24/32 bits with
    // a matching block alignment and a plausible sample rate, or whose "data"
    // chunk comes before any format, fails to open. Chunk sizes are bounded by
    // the end of the file; the pad byte after an odd-sized chunk is skipped.
    bool open (const std::string& path, std::FILE* container, std::int64_t position) override;
    bool reopen() override;
    void close() override;

    // 16-bit output converts 8/16/24-bit files (32-bit delivers 0 frames);
    // float output converts all four sizes. Reads stop at the end of the
    // "data" chunk.
    std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t frames) override;
    std::uint64_t readFramesFloat (float* out, std::uint64_t frames) override;
    void seekFrame (std::uint64_t frame) override;

    bool isOpen() const override { return openFlag; }
    std::int32_t getSampleRate() const override { return sampleRate; }
    std::int32_t getNumChannels() const override { return channels; }
    std::int64_t getNumFrames() const override { return frames; }
    std::int64_t getByteSize() const override { return (std::int64_t) riffSize; }
    std::int32_t getBytesPerSample() const override { return bytesPerSample; }
    const std::string& getPath() const override { return path; }

    bool hasSamplerChunk() const override { return samplerChunk; }
    bool hasLoop() const override { return loop; }
    std::int64_t getLoopStart() const override { return loopStart; }
    std::int64_t getLoopEnd() const override { return loopEnd; }
    std::uint8_t getRootKey() const override { return rootKey; }

    // The identity of the file while it is open (see plat::fileIdentity): the
    // same for every path that names this file. False while closed.
    bool getFileIdentity (plat::FileIdentity& identity) const noexcept;

private:
    bool parse();
    template <typename Sample>
    std::uint64_t readFrames (Sample* out, std::uint64_t frames);

    std::FILE* file = nullptr;
    std::int64_t dataOffset = 0;
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 2;
    bool openFlag = false;
    bool samplerChunk = false;
    bool loop = false;
    std::int32_t bytesPerSample = 0;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    std::int64_t frameSize = 0;
    std::uint64_t riffSize = 0;
    std::int64_t frames = 0;
    std::uint8_t rootKey = 0;
    std::string path;

    std::int64_t dataBytes = 0;        // content of the "data" chunk present in the file
    std::uint64_t nextFrame = 0;       // frame of the next read
};
