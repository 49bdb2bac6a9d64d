// A sample stored inside the instrument file as an embedded sound record: a
// 24-byte header followed by interleaved little-endian samples.
//
//   offset  size  field
//   0       4     type: 2 = 16-bit signed integer, 4 = 32-bit float (bytes per sample)
//   4       4     sample rate in Hz
//   8       4     channels, 1 or 2
//   12      4     reserved
//   16      8     frames
//   24      ...   frames x channels x type bytes of samples
#pragma once

#include "EngineConstants.h"
#include "files/MSoundFile.h"

struct MEmbeddedSoundHeader
{
    std::int32_t type = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t reserved = 0;
    std::int64_t frames = 0;
};

class MEmbeddedSoundFile : public MSoundFile
{
public:
    MEmbeddedSoundFile() = default;
    ~MEmbeddedSoundFile() override;

    // Reads the record header at `position` in `container` (the instrument
    // file's stream, which stays open and is not owned). Opens only when the
    // header is plausible and the whole record lies inside the container:
    // type 2 or 4, 1 or 2 channels, at least one frame, a sample rate in range.
    bool open (const std::string& path, std::FILE* container, std::int64_t position) override;
    bool reopen() override { return openFlag; }
    void close() override {}

    // 16-bit output for type 2 records, float output for type 4 records;
    // the other combination delivers 0 frames. Reads stop at the record's end.
    std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t frames) override;
    std::uint64_t readFramesFloat (float* out, std::uint64_t frames) override;
    void seekFrame (std::uint64_t frame) override;

    bool isOpen() const override { return openFlag; }
    std::int32_t getSampleRate() const override { return header.sampleRate; }
    std::int32_t getNumChannels() const override { return header.channels; }
    std::int64_t getNumFrames() const override { return header.frames; }
    std::int64_t getByteSize() const override;
    std::int32_t getBytesPerSample() const override { return header.type; }
    const std::string& getPath() const override { return name; }

    bool hasSamplerChunk() const override { return false; }
    bool hasLoop() const override { return false; }
    std::int64_t getLoopStart() const override { return 0; }
    std::int64_t getLoopEnd() const override { return 0; }
    std::uint8_t getRootKey() const override { return 0; }

    // Reads and checks a header; `bytesAfterHeader` is what the container
    // holds after it. Exposed for the instrument file reader and for tests.
    static bool parseHeader (const unsigned char (&bytes)[engine::embeddedSoundHeaderBytes], std::int64_t bytesAfterHeader,
                             MEmbeddedSoundHeader& result) noexcept;

private:
    template <typename Sample>
    std::uint64_t readFrames (Sample* out, std::uint64_t frames, std::int32_t typeWanted);

    std::FILE* container = nullptr;
    std::int64_t recordPosition = 0;
    bool openFlag = false;
    MEmbeddedSoundHeader header;

    std::uint64_t nextFrame = 0;   // frame of the next read
};
