// An in-memory sound for tests: interleaved 16-bit sample values with a chosen
// rate, channel count, loop and root key. Float reads give value / 32768, so
// 16-bit and float sample memory hold the same signal.
#pragma once

#include "files/MSoundFile.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
// Serves frames from the public samples vector, so a test controls exactly what a reader sees, can
// make opens fail through opens and can count closes.
class MemorySound : public MSoundFile
{
public:
    // frames counts whole frames only: 7 values with 2 channels give 3 frames and the last value
    // is never read. Zero channels give zero frames.
    MemorySound (std::vector<std::int16_t> interleaved, int channelCount, std::int32_t rate)
        : samples (std::move (interleaved)), channels (channelCount), sampleRate (rate)
    {
        frames = channels > 0 ? (std::int64_t) samples.size() / channels : 0;
    }

    // Ignores path, file and offset. The opens flag decides success, and open rewinds to frame 0
    // while reopen keeps the position.
    bool open (const std::string&, std::FILE*, std::int64_t) override { openFlag = opens; next = 0; return openFlag; }
    bool reopen() override { openFlag = opens; return openFlag; }
    void close() override { openFlag = false; ++closeCount; }

    std::uint64_t readFramesInt16 (std::int16_t* out, std::uint64_t count) override { return read (out, count, [] (std::int16_t v) { return v; }); }
    std::uint64_t readFramesFloat (float* out, std::uint64_t count) override { return read (out, count, [] (std::int16_t v) { return (float) v / 32768.0f; }); }
    // Seeks only while open. A seek past the end is accepted, and later reads then return 0
    // frames.
    void seekFrame (std::uint64_t frame) override { if (openFlag) next = frame; }

    bool isOpen() const override { return openFlag; }
    std::int32_t getSampleRate() const override { return sampleRate; }
    std::int32_t getNumChannels() const override { return channels; }
    std::int64_t getNumFrames() const override { return frames; }
    // Two bytes for each stored 16-bit value, across all channels.
    std::int64_t getByteSize() const override { return (std::int64_t) samples.size() * 2; }
    std::int32_t getBytesPerSample() const override { return 2; }
    const std::string& getPath() const override { return name; }
    bool hasSamplerChunk() const override { return sampler; }
    bool hasLoop() const override { return loop; }
    std::int64_t getLoopStart() const override { return loopStart; }
    std::int64_t getLoopEnd() const override { return loopEnd; }
    std::uint8_t getRootKey() const override { return rootKey; }

    std::vector<std::int16_t> samples;
    int channels;
    std::int32_t sampleRate;
    std::int64_t frames = 0;
    bool opens = true;
    bool openFlag = false;
    bool sampler = false, loop = false;
    std::int64_t loopStart = 0, loopEnd = 0;
    std::uint8_t rootKey = 0;
    std::uint64_t next = 0;
    int closeCount = 0;

private:
    template <typename T, typename Convert>
    std::uint64_t read (T* out, std::uint64_t count, Convert convert)
    {
        if (! openFlag)
            return 0;
        // Frames left from next; a read returns at most these.
        const std::uint64_t available = next < (std::uint64_t) frames ? (std::uint64_t) frames - next : 0;
        const std::uint64_t n = std::min (count, available);
        for (std::uint64_t i = 0; i < n * (std::uint64_t) channels; ++i)
            out[i] = convert (samples[(size_t) (next * (std::uint64_t) channels + i)]);
        // Pads the rest of the requested count with zeros. Asking 5 stereo frames with 3 left
        // writes 6 values, then 4 zeros, and returns 3.
        for (std::uint64_t i = n * (std::uint64_t) channels; i < count * (std::uint64_t) channels; ++i)
            out[i] = T();
        next += n;
        return n;
    }
};
} // namespace testsupport
