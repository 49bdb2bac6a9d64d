/*
 * Builds WAVE files and embedded sound records as little-endian byte vectors, with switches for
 * making them malformed. WavDescription::bytes encodes the samples and builds the fmt, optional
 * smpl and data chunks with makeChunk. It orders them by the description's flags around the
 * injected raw chunks, then wraps the body in a RIFF header. writeFileBytes puts any byte vector
 * on disk unchanged.
 */
#include "WavWriter.h"

#include "files/LittleEndian.h"

#include <cstdio>
#include <cstring>

namespace testsupport
{
void appendU16 (Bytes& b, std::uint16_t v) { le::Writer (b).u16 (v); }
void appendU32 (Bytes& b, std::uint32_t v) { le::Writer (b).u32 (v); }
void appendU64 (Bytes& b, std::uint64_t v) { le::Writer (b).u64 (v); }

void appendText (Bytes& b, const char* text)
{
    b.insert (b.end(), text, text + std::strlen (text));
}

Bytes makeChunk (const char id[4], const Bytes& payload, std::int64_t declaredSize, bool pad)
{
    Bytes b;
    b.insert (b.end(), id, id + 4);
    // A negative declaredSize means the real payload size. The pad byte added below is never
    // counted in it.
    appendU32 (b, (std::uint32_t) (declaredSize >= 0 ? declaredSize : (std::int64_t) payload.size()));
    b.insert (b.end(), payload.begin(), payload.end());
    if (pad && (payload.size() & 1))
        b.push_back (0);
    return b;
}

Bytes encodeSamples (const std::vector<std::int32_t>& samples, int bits)
{
    Bytes b;
    const int bytes = bits / 8;
    for (std::int32_t s : samples)
    {
        // 8-bit data is unsigned, so -128..127 becomes 0..255. Other depths keep the low bits / 8
        // bytes of the two's-complement value, low byte first; e.g. -2 at 24 bits gives FE FF FF.
        const std::uint64_t u = bits == 8 ? (std::uint64_t) (s + 128) : (std::uint64_t) (std::int64_t) s;
        for (int i = 0; i < bytes; ++i)
            b.push_back ((std::uint8_t) (u >> (8 * i)));
    }
    return b;
}

Bytes WavDescription::bytes() const
{
    Bytes fmt;
    appendU16 (fmt, formatTag);
    appendU16 (fmt, (std::uint16_t) channels);
    appendU32 (fmt, sampleRate);
    // By default this is bytes per frame: 2 channels at 24 bits gives 6, so the byte rate is 44100
    // x 6 = 264600. An override changes both fields.
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    appendU32 (fmt, sampleRate * (std::uint32_t) align);
    appendU16 (fmt, (std::uint16_t) align);
    appendU16 (fmt, (std::uint16_t) bits);
    fmt.insert (fmt.end(), (std::size_t) fmtExtraBytes, 0);

    const Bytes data = makeChunk ("data", encodeSamples (samples, bits));
    const Bytes fmtChunk = writeFormat ? makeChunk ("fmt ", fmt) : Bytes {};

    Bytes body;
    appendText (body, "WAVE");
    body.insert (body.end(), chunksBeforeFormat.begin(), chunksBeforeFormat.end());
    if (dataBeforeFormat)
        body.insert (body.end(), data.begin(), data.end());
    body.insert (body.end(), fmtChunk.begin(), fmtChunk.end());
    if (writeSampler)
    {
        // Seven zeroed 32-bit fields, of which only the fourth carries a value: the root key.
        Bytes smpl (28, 0);
        smpl[12] = rootKey;   // MIDI unity note (low byte of a 32-bit field)
        // The written count may disagree with the loop records that follow, so readers can be
        // tested against a count that lies.
        appendU32 (smpl, (std::uint32_t) (declaredLoopCount != -1 ? declaredLoopCount : (std::int32_t) loops.size()));
        appendU32 (smpl, 0);  // sampler data
        // Each loop record is six 32-bit fields, 24 bytes.
        for (std::size_t i = 0; i < loops.size(); ++i)
        {
            appendU32 (smpl, (std::uint32_t) i);     // cue point id
            appendU32 (smpl, 0);                     // loop type
            appendU32 (smpl, (std::uint32_t) loops[i].start);
            appendU32 (smpl, (std::uint32_t) loops[i].end);
            appendU32 (smpl, 0);                     // fraction
            appendU32 (smpl, 0);                     // play count
        }
        const Bytes chunk = makeChunk ("smpl", smpl);
        body.insert (body.end(), chunk.begin(), chunk.end());
    }
    body.insert (body.end(), chunksBeforeData.begin(), chunksBeforeData.end());
    // Default order: fmt, smpl, chunksBeforeData, data. With dataBeforeFormat, data instead comes
    // right after chunksBeforeFormat.
    if (! dataBeforeFormat)
        body.insert (body.end(), data.begin(), data.end());
    body.insert (body.end(), chunksAfterData.begin(), chunksAfterData.end());

    Bytes file;
    appendText (file, "RIFF");
    // The RIFF size counts everything after it, starting at "WAVE".
    appendU32 (file, (std::uint32_t) (riffSizeOverride >= 0 ? riffSizeOverride : (std::int64_t) body.size()));
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

Bytes makeEmbeddedRecord (std::int32_t type, std::int32_t sampleRate, std::int32_t channels, std::int64_t frames,
                          const Bytes& data)
{
    Bytes b;
    appendU32 (b, (std::uint32_t) type);
    appendU32 (b, (std::uint32_t) sampleRate);
    appendU32 (b, (std::uint32_t) channels);
    // Header: type, rate, channels, a zero 32-bit field, then the 64-bit frame count, 24 bytes in
    // all.
    appendU32 (b, 0);
    appendU64 (b, (std::uint64_t) frames);
    b.insert (b.end(), data.begin(), data.end());
    return b;
}

Bytes encodeInt16 (const std::vector<std::int16_t>& samples)
{
    Bytes b;
    for (std::int16_t s : samples)
        appendU16 (b, (std::uint16_t) s);
    return b;
}

Bytes encodeFloat (const std::vector<float>& samples)
{
    Bytes b;
    for (float f : samples)
    {
        std::uint32_t u;
        // Copies the float's bit pattern into an integer so it can be stored little-endian.
        std::memcpy (&u, &f, 4);
        appendU32 (b, u);
    }
    return b;
}

bool writeFileBytes (const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // An empty vector skips fwrite and still yields an empty file. The result is false if either
    // the write or the close fails.
    const bool ok = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}
} // namespace testsupport
