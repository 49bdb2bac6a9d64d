// Fixture writers for sound files: WAVE files of any channel count, bit depth
// and rate, with an optional "smpl" chunk and raw chunks injected anywhere,
// and embedded sound records. Everything is built as bytes first, so a test can
// also damage the bytes before writing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
using Bytes = std::vector<std::uint8_t>;

// Little-endian appenders.
void appendU16 (Bytes& b, std::uint16_t v);
void appendU32 (Bytes& b, std::uint32_t v);
void appendU64 (Bytes& b, std::uint64_t v);
void appendText (Bytes& b, const char* text);   // without the terminating zero

// A chunk: 4-character id, 32-bit size and payload, plus the pad byte after an
// odd payload. `declaredSize` (when >= 0) is written instead of the payload's
// size, to make chunks that lie about their size.
Bytes makeChunk (const char id[4], const Bytes& payload, std::int64_t declaredSize = -1, bool pad = true);

struct WavLoop
{
    std::int32_t start = 0;
    std::int32_t end = 0;
};

struct WavDescription
{
    int channels = 2;
    int bits = 16;                 // 8, 16, 24 or 32 (any value for malformed files)
    std::uint32_t sampleRate = 44100;
    std::uint16_t formatTag = 1;
    int blockAlign = -1;           // -1: channels x bits / 8
    int fmtExtraBytes = 0;         // zero bytes after the 16 format bytes

    // Interleaved samples as signed values of the bit depth (8-bit samples
    // -128..127 are stored offset by 128 as the format requires).
    std::vector<std::int32_t> samples;

    bool writeSampler = false;     // a "smpl" chunk with rootKey and loops
    std::uint8_t rootKey = 60;
    std::vector<WavLoop> loops;
    std::int32_t declaredLoopCount = -1;   // any value but -1 is written instead of loops.size()

    bool writeFormat = true;
    bool dataBeforeFormat = false;
    Bytes chunksBeforeFormat;      // raw chunk bytes placed as they stand
    Bytes chunksBeforeData;
    Bytes chunksAfterData;
    std::int64_t riffSizeOverride = -1;

    Bytes bytes() const;
};

// The raw little-endian sample bytes of `samples` at a bit depth.
Bytes encodeSamples (const std::vector<std::int32_t>& samples, int bits);

// An embedded sound record: the 24-byte header, then `data` as it stands.
Bytes makeEmbeddedRecord (std::int32_t type, std::int32_t sampleRate, std::int32_t channels, std::int64_t frames,
                          const Bytes& data);
Bytes encodeInt16 (const std::vector<std::int16_t>& samples);
Bytes encodeFloat (const std::vector<float>& samples);

bool writeFileBytes (const std::string& path, const Bytes& bytes);
inline bool writeWav (const std::string& path, const WavDescription& wave) { return writeFileBytes (path, wave.bytes()); }
} // namespace testsupport
