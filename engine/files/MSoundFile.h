// A sample file: a WAVE file named by path (MWaveFile) or a sound record
// embedded in an instrument file (MEmbeddedSoundFile). Its region learns the
// sample's format from it and reads its frames as interleaved 16-bit integers
// (full scale 32768) or floats (full scale 1.0).
//
// A block read is: reopen(), seekFrame(), one or more reads, close(). One sound
// object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Opens a file whose path is UTF-8 text for binary reading. Null on failure.
std::FILE* openFileUtf8 (const std::string& utf8Path) noexcept;

class MSoundFile
{
public:
    MSoundFile() = default;
    virtual ~MSoundFile();
    MSoundFile (const MSoundFile&) = delete;
    MSoundFile& operator= (const MSoundFile&) = delete;

    // A WAVE file opens and parses `path` (container and position unused); an
    // embedded record reads its header at `position` in `container`.
    virtual bool open (const std::string& path, std::FILE* container, std::int64_t position) = 0;
    // Opens again on the stored path when closed. Returns isOpen() afterwards.
    virtual bool reopen() = 0;
    virtual void close() = 0;

    // Writes the sound as an embedded record (type 2: 16-bit integer, type 4:
    // float) into `out`: the 24-byte header, then frames x channels samples.
    // Returns false, writing nothing, when the type is neither 2 nor 4 or the
    // sound cannot be opened; false also when a write fails.
    virtual bool writeEmbedded (std::FILE* out, std::int32_t type);

    // Read up to `frames` frames from the current position into `out`, which
    // has room for frames x channels samples. Return the frames delivered;
    // the rest of `out` (frames the sound does not have) is set to silence.
    virtual std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t frames) = 0;
    virtual std::uint64_t readFramesFloat (float* out, std::uint64_t frames) = 0;
    // Sets the position of the next read; frames past the end read nothing.
    // Does nothing while the sound is not open.
    virtual void seekFrame (std::uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual std::int32_t getSampleRate() const = 0;
    virtual std::int32_t getNumChannels() const = 0;
    virtual std::int64_t getNumFrames() const = 0;
    virtual std::int64_t getByteSize() const = 0;
    virtual std::int32_t getBytesPerSample() const = 0;
    virtual const std::string& getPath() const = 0;
    // The text after the last backslash of getPath(); without a backslash the
    // name is left as it was (empty for a new object).
    virtual const std::string& getFileName();

    virtual bool hasSamplerChunk() const = 0;
    virtual bool hasLoop() const = 0;
    virtual std::int64_t getLoopStart() const = 0;
    virtual std::int64_t getLoopEnd() const = 0;
    virtual std::uint8_t getRootKey() const = 0;

protected:
    std::string name;
};
