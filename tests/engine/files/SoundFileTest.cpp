/*
 * Tests MWaveFile and MEmbeddedSoundFile by writing files into the fixture's temporary folder,
 * opening them, and comparing their converted frames with reference conversions computed here
 * sample by sample. The WAV tests cover each depth and channel count, reads split into pieces,
 * silence after the end of the data, sampler chunks, unusual chunk layouts, malformed headers,
 * chunk sizes that overstate the file, close and reopen, and two threads reading at once. Embedded
 * records are placed at arbitrary offsets in one container opened through a single FILE*. They are
 * checked in their own sample format, rejected when their header disagrees, and produced by
 * writeEmbedded from a WAV and read back.
 */
#include "files/MEmbeddedSoundFile.h"
#include "files/MWaveFile.h"
#include "files/SampleConversion.h"

#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace testsupport;

namespace
{
// A ramp of distinct values over the full range of a bit depth.
std::vector<std::int32_t> testSamples (int bits, std::size_t count)
{
    // lo and hi are the signed extremes of the depth, built in 64 bits so that 32 bits does not
    // overflow: 8 bits gives -128 and 127, and 32 bits gives -2147483648 and 2147483647.
    const std::int64_t lo = -(std::int64_t (1) << (bits - 1));
    const std::int64_t hi = (std::int64_t (1) << (bits - 1)) - 1;
    std::vector<std::int32_t> s (count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = (std::int32_t) (lo + (std::int64_t) ((double) i / (double) (count - 1) * (double) (hi - lo)));
    // The endpoints are pinned so that each ramp always holds both full-scale values.
    s[0] = (std::int32_t) lo;
    s[count - 1] = (std::int32_t) hi;
    return s;
}

// The reference conversions, sample by sample.
std::int16_t expectedInt16 (std::int32_t s, int bits)
{
    // For 8 bits, -128 * 256 gives -32768. A 32-bit sample has no 16-bit form and expects 0.
    switch (bits)
    {
        case 8:  return (std::int16_t) (s * 256);
        case 16: return (std::int16_t) s;
        // Integer division truncates toward zero, so -257 / 256 gives -1 and -255 / 256 gives 0.
        // The reader must match this exactly.
        case 24: return (std::int16_t) (s / 256);
        default: return 0;
    }
}

float expectedFloat (std::int32_t s, int bits)
{
    // Scales by 2^(bits-1): at 16 bits, -32768 maps to -1.0 and 32767 to about 0.99997.
    return (float) ((double) s / std::ldexp (1.0, bits - 1));
}

// Each test gets its own TempFolder. The write helpers record a failed write with EXPECT but still
// return the path, so the following open reports the failure.
struct WavFixture : ::testing::Test
{
    TempFolder temp;
    std::string write (const WavDescription& wave, const char* name = "t.wav")
    {
        const std::string path = temp.file (name);
        EXPECT_TRUE (writeWav (path, wave));
        return path;
    }
    std::string writeBytes (const Bytes& bytes, const char* name = "t.bin")
    {
        const std::string path = temp.file (name);
        EXPECT_TRUE (writeFileBytes (path, bytes));
        return path;
    }
};
} // namespace

TEST_F (WavFixture, ReadsEveryDepthAndChannelCountIntoBothFormats)
{
    for (int bits : { 8, 16, 24, 32 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << bits << " bits, " << channels << " channels");
            WavDescription wave;
            wave.bits = bits;
            wave.channels = channels;
            wave.sampleRate = 48000;
            // Interleaved samples, 1001 frames times the channel count.
            wave.samples = testSamples (bits, 1001 * (std::size_t) channels);
            const std::string path = write (wave);

            MWaveFile wav;
            ASSERT_TRUE (wav.open (path, nullptr, 0));
            EXPECT_EQ (wav.getSampleRate(), 48000);
            EXPECT_EQ (wav.getNumChannels(), channels);
            EXPECT_EQ (wav.getNumFrames(), 1001);
            EXPECT_EQ (wav.getBytesPerSample(), bits / 8);
            // The byte size equals the whole written file less 8 bytes.
            EXPECT_EQ (wav.getByteSize(), (std::int64_t) wave.bytes().size() - 8);
            EXPECT_FALSE (wav.hasSamplerChunk());

            std::vector<float> flt (wave.samples.size());
            wav.seekFrame (0);
            ASSERT_EQ (wav.readFramesFloat (flt.data(), 1001), 1001u);
            for (std::size_t i = 0; i < flt.size(); ++i)
                ASSERT_EQ (flt[i], expectedFloat (wave.samples[i], bits)) << i;

            // The buffer is prefilled with 7 so the 32-bit case can show it is overwritten with
            // zeros.
            std::vector<std::int16_t> pcm (wave.samples.size(), 7);
            wav.seekFrame (0);
            if (bits == 32)
            {
                // 32-bit files have no 16-bit form: nothing is read, silence is left.
                EXPECT_EQ (wav.readFramesInt16 (pcm.data(), 1001), 0u);
                EXPECT_EQ (pcm, std::vector<std::int16_t> (pcm.size(), 0));
                continue;
            }
            ASSERT_EQ (wav.readFramesInt16 (pcm.data(), 1001), 1001u);
            for (std::size_t i = 0; i < pcm.size(); ++i)
                ASSERT_EQ (pcm[i], expectedInt16 (wave.samples[i], bits)) << i;
        }
}

TEST_F (WavFixture, PiecewiseReadsAreContinuousAcrossPieces)
{
    // 100000 frames of 24-bit stereo go through the scratch in three pieces
    // (44100, 44100, 11800); the result must be one continuous stream.
    WavDescription wave;
    wave.bits = 24;
    wave.samples.resize (200000);
    for (std::size_t i = 0; i < wave.samples.size(); ++i)
        wave.samples[i] = (std::int32_t) ((i * 7919u) % 16777216u) - 8388608;
    const std::string path = write (wave);

    MWaveFile wav;
    ASSERT_TRUE (wav.open (path, nullptr, 0));
    std::vector<float> whole (200000);
    std::vector<std::int16_t> whole16 (200000);
    ASSERT_EQ (wav.readFramesFloat (whole.data(), 100000), 100000u);
    wav.seekFrame (0);
    ASSERT_EQ (wav.readFramesInt16 (whole16.data(), 100000), 100000u);
    for (std::size_t i = 0; i < whole.size(); ++i)
    {
        ASSERT_EQ (whole[i], expectedFloat (wave.samples[i], 24)) << i;
        ASSERT_EQ (whole16[i], expectedInt16 (wave.samples[i], 24)) << i;
    }

    // Consecutive small reads continue where the last one stopped.
    wav.seekFrame (44000);
    std::vector<float> a (400), b (400);
    ASSERT_EQ (wav.readFramesFloat (a.data(), 200), 200u);
    ASSERT_EQ (wav.readFramesFloat (b.data(), 200), 200u);
    EXPECT_TRUE (std::equal (a.begin(), a.end(), whole.begin() + 88000));
    EXPECT_TRUE (std::equal (b.begin(), b.end(), whole.begin() + 88400));
}

TEST_F (WavFixture, ReadsStopAtTheEndOfTheDataAndFillSilence)
{
    WavDescription wave;
    wave.channels = 1;
    wave.samples = { 1000, 2000, 3000, 4000 };
    wave.chunksAfterData = makeChunk ("LIST", Bytes (32, 0x55));   // must not be read as audio
    MWaveFile wav;
    ASSERT_TRUE (wav.open (write (wave), nullptr, 0));

    // Prefilled with 99 so the zeroed tail is visible: from frame 2, only 2 of 4 frames remain and
    // the other 6 slots become 0.
    std::vector<std::int16_t> out (8, 99);
    wav.seekFrame (2);
    EXPECT_EQ (wav.readFramesInt16 (out.data(), 8), 2u);
    EXPECT_EQ (out, (std::vector<std::int16_t> { 3000, 4000, 0, 0, 0, 0, 0, 0 }));

    std::vector<float> f (3, 5.0f);
    wav.seekFrame (1000);   // past the end
    EXPECT_EQ (wav.readFramesFloat (f.data(), 3), 0u);
    EXPECT_EQ (f, std::vector<float> (3, 0.0f));
}

TEST_F (WavFixture, SamplerChunkRootKeyAndFirstLoop)
{
    // Going by the rows: any nonzero declared count reports a loop, even with no loop records, and
    // then the loop points are 0. Only the first record counts, and its points are taken as
    // stored, even when negative.
    struct Case
    {
        const char* what;
        std::vector<WavLoop> loops;
        std::int32_t declaredCount;
        bool hasLoop;
        std::int64_t start, end;
    };
    const Case cases[] = {
        { "no loop", {}, -1, false, 0, 0 },
        { "one loop", { { 10, 90 } }, -1, true, 10, 90 },
        { "two loops: first counts", { { 5, 50 }, { 60, 99 } }, -1, true, 5, 50 },
        { "negative count", {}, -3, true, 0, 0 },
        { "count beyond the chunk", { { 7, 70 } }, 0x7FFFFFFF, true, 7, 70 },
        { "count without records", {}, 1000000, true, 0, 0 },
        { "negative loop points", { { -1, -2 } }, -1, true, -1, -2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        WavDescription wave;
        // 200 samples in the default stereo give the 100 frames checked below.
        wave.samples.assign (200, 0);
        wave.writeSampler = true;
        wave.rootKey = 48;
        wave.loops = c.loops;
        wave.declaredLoopCount = c.declaredCount;
        // With a chunk after the data, the frame count must come from the data chunk's own size.
        wave.chunksAfterData = makeChunk ("LIST", Bytes (4, 0));
        MWaveFile wav;
        ASSERT_TRUE (wav.open (write (wave), nullptr, 0));
        EXPECT_TRUE (wav.hasSamplerChunk());
        EXPECT_EQ (wav.getRootKey(), 48);
        EXPECT_EQ (wav.hasLoop(), c.hasLoop);
        EXPECT_EQ (wav.getLoopStart(), c.start);
        EXPECT_EQ (wav.getLoopEnd(), c.end);
        EXPECT_EQ (wav.getNumFrames(), 100);
    }

    // A sampler chunk cut short is zero-filled: root key and loop count 0.
    WavDescription wave;
    wave.samples.assign (20, 0);
    // Ten bytes are far fewer than the sampler fields. A root key of 0 shows these 0xAA bytes are
    // not used for it.
    Bytes shortSmpl (10, 0xAA);
    wave.chunksBeforeData = makeChunk ("smpl", shortSmpl);
    MWaveFile wav;
    ASSERT_TRUE (wav.open (write (wave), nullptr, 0));
    EXPECT_TRUE (wav.hasSamplerChunk());
    EXPECT_EQ (wav.getRootKey(), 0);
    EXPECT_FALSE (wav.hasLoop());
    EXPECT_EQ (wav.getNumFrames(), 10);
}

// Each layout still has to yield the same 5 mono frames with their values unchanged.
TEST_F (WavFixture, ChunkLayoutsThatMustStillBeFound)
{
    struct Case
    {
        const char* what;
        WavDescription wave;
    };
    std::vector<Case> cases;
    auto base = [] {
        WavDescription s;
        s.channels = 1;
        s.samples = { 100, -100, 200, -200, 300 };
        return s;
    };
    cases.push_back ({ "inst of size 7", base() });
    // An odd size is followed by a pad byte that the chunk walk has to skip.
    cases.back().wave.chunksBeforeData = makeChunk ("inst", Bytes (7, 1));
    cases.push_back ({ "odd-sized LIST is padded", base() });
    cases.back().wave.chunksBeforeData = makeChunk ("LIST", Bytes (3, 0x61));
    cases.push_back ({ "odd chunk before fmt", base() });
    cases.back().wave.chunksBeforeFormat = makeChunk ("junk", Bytes (5, 0x62));
    cases.push_back ({ "fmt of 18 bytes", base() });
    cases.back().wave.fmtExtraBytes = 2;
    cases.push_back ({ "block alignment 0", base() });
    cases.back().wave.blockAlign = 0;
    {
        Bytes cue;
        appendU32 (cue, 1);
        // A cue count of 1 followed by one 24-byte point, so the count matches the body.
        cue.resize (4 + 24, 0);
        cases.push_back ({ "cue with one point", base() });
        cases.back().wave.chunksBeforeData = makeChunk ("cue ", cue);
    }
    {
        Bytes cue;
        appendU32 (cue, 0xFFFFFFFFu);   // a count far beyond the chunk
        cases.push_back ({ "cue count beyond the chunk", base() });
        cases.back().wave.chunksBeforeData = makeChunk ("cue ", cue);
    }
    cases.push_back ({ "RIFF size beyond the file", base() });
    // The declared RIFF size is far larger than the file. The file must still be read from its
    // chunks.
    cases.back().wave.riffSizeOverride = 0xFFFFFFF0u;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MWaveFile wav;
        ASSERT_TRUE (wav.open (write (c.wave), nullptr, 0));
        ASSERT_EQ (wav.getNumFrames(), 5);
        std::vector<std::int16_t> out (5);
        ASSERT_EQ (wav.readFramesInt16 (out.data(), 5), 5u);
        EXPECT_EQ (out, (std::vector<std::int16_t> { 100, -100, 200, -200, 300 }));
    }
}

// Each case must fail to open, leave isOpen false, read 0 frames, and still accept seekFrame and
// close without harm.
TEST_F (WavFixture, MalformedFilesFailCleanly)
{
    auto base = [] {
        WavDescription s;
        s.samples = testSamples (16, 64);
        return s;
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    auto add = [&cases] (const char* what, const WavDescription& s) { cases.push_back ({ what, s.bytes() }); };

    cases.push_back ({ "empty file", {} });
    // An 8-byte RIFF header declaring 4 bytes, with nothing after it.
    cases.push_back ({ "header only", Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0 } });
    {
        Bytes b = base().bytes();
        b[0] = 'X';
        cases.push_back ({ "not RIFF", b });
        b = base().bytes();
        // Offset 8 is the start of the form type that follows the RIFF id and size.
        b[8] = 'A';
        cases.push_back ({ "not WAVE", b });
    }
    WavDescription s = base();
    s.formatTag = 3;
    add ("float format tag", s);
    s = base();
    s.formatTag = 0xFFFE;
    add ("extensible format tag", s);
    s = base();
    s.channels = 0;
    add ("0 channels", s);
    s = base();
    s.channels = 3;
    // 63 samples make 21 whole frames, so only the channel count is wrong.
    s.samples.resize (63);
    add ("3 channels", s);
    for (int bits : { 0, 4, 12, 20, 40, 64 })
    {
        s = base();
        s.bits = bits;
        // blockAlign matches stereo at that depth, so only the depth is wrong. For example, 12
        // bits gives 3.
        s.blockAlign = 2 * bits / 8;
        add ("unsupported bits", s);
    }
    s = base();
    // 16-bit stereo needs 4 bytes per frame. Both 3 and 8 must be rejected.
    s.blockAlign = 3;
    add ("block alignment disagrees", s);
    s = base();
    s.blockAlign = 8;
    add ("block alignment too large", s);
    for (std::uint32_t rate : { 0u, 1u, 0x80000000u, 0xFFFFFFFFu, 10000000u })
    {
        s = base();
        s.sampleRate = rate;
        add ("bad sample rate", s);
    }
    s = base();
    s.dataBeforeFormat = true;
    add ("data before fmt", s);
    s = base();
    s.writeFormat = false;
    add ("data without fmt", s);
    {
        s = base();
        s.writeFormat = false;
        Bytes shortFmt;
        appendU16 (shortFmt, 1);
        appendU16 (shortFmt, 2);
        appendU32 (shortFmt, 44100);
        s.chunksBeforeFormat = makeChunk ("fmt ", shortFmt);
        add ("fmt shorter than 16 bytes", s);
    }
    {
        Bytes b = base().bytes();
        // 12 bytes of RIFF header and form type, the 8-byte fmt header, then only 10 of its 16
        // body bytes.
        b.resize (12 + 8 + 10);   // cut inside the format chunk
        cases.push_back ({ "file ends inside fmt", b });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MWaveFile wav;
        EXPECT_FALSE (wav.open (writeBytes (c.bytes), nullptr, 0));
        EXPECT_FALSE (wav.isOpen());
        std::int16_t out[4] = { 1, 2, 3, 4 };
        EXPECT_EQ (wav.readFramesInt16 (out, 1), 0u);
        wav.seekFrame (5);
        wav.close();
    }

    MWaveFile missing;
    EXPECT_FALSE (missing.open (temp.file ("nope.wav"), nullptr, 0));
    // A folder path and an empty path must fail like a missing file.
    EXPECT_FALSE (missing.open (temp.path(), nullptr, 0));   // a folder
    EXPECT_FALSE (missing.open ("", nullptr, 0));
}

// Here open succeeds. The frame count is limited to what the file holds, reads return that count,
// and the rest of the buffer becomes 0.
TEST_F (WavFixture, LyingChunkSizesNeverReadPastTheFile)
{
    auto base = [] {
        WavDescription s;
        s.channels = 1;
        s.samples = { 1, 2, 3, 4, 5, 6 };
        return s;
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::int64_t frames;
    };
    std::vector<Case> cases;
    {
        // A data chunk that claims more than the file holds: only the frames present.
        Bytes b = base().bytes();
        // The file ends with the data chunk, whose body is 6 mono 16-bit samples, 12 bytes. Its
        // size field therefore starts 12 + 4 bytes before the end.
        const std::size_t dataSizeAt = b.size() - 12 - 4;
        // Little-endian 0x00001000 claims 4096 bytes. The one byte appended below is half a frame,
        // so 6 frames remain.
        b[dataSizeAt] = 0x00, b[dataSizeAt + 1] = 0x10, b[dataSizeAt + 2] = 0, b[dataSizeAt + 3] = 0;
        b.push_back (7);   // half a frame at the end
        cases.push_back ({ "oversized data", b, 6 });
    }
    {
        Bytes b = base().bytes();
        const std::size_t dataSizeAt = b.size() - 12 - 4;
        // 0xFFFFFFFE is -2 when read as a signed 32-bit value. The 6 frames present are still
        // found.
        b[dataSizeAt] = 0xFE, b[dataSizeAt + 1] = 0xFF, b[dataSizeAt + 2] = 0xFF, b[dataSizeAt + 3] = 0xFF;
        cases.push_back ({ "data with a 'negative' size", b, 6 });
    }
    {
        // A chunk before the data whose size runs past the end: the walk stops
        // there and the file has no data.
        WavDescription s = base();
        // The third argument overrides the declared size, so the walk runs past the end and never
        // reaches the data.
        s.chunksBeforeData = makeChunk ("LIST", Bytes (4, 0), 0x7FFFFFFF);
        cases.push_back ({ "oversized chunk before data", s.bytes(), 0 });
        s.chunksBeforeData = makeChunk ("LIST", Bytes (4, 0), 0xFFFFFFF8u);
        cases.push_back ({ "'negative' chunk before data", s.bytes(), 0 });
    }
    {
        WavDescription s = base();
        s.riffSizeOverride = 4;   // RIFF ends before the first chunk
        cases.push_back ({ "tiny RIFF size", s.bytes(), 0 });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MWaveFile wav;
        ASSERT_TRUE (wav.open (writeBytes (c.bytes), nullptr, 0));
        EXPECT_EQ (wav.getNumFrames(), c.frames);
        std::vector<float> out (16 * (std::size_t) wav.getNumChannels(), 9.0f);
        const auto got = wav.readFramesFloat (out.data(), 16);
        EXPECT_EQ ((std::int64_t) got, c.frames);
        // Every slot from the last frame read onward must have been zeroed over the 9.0 fill.
        for (std::size_t i = got * (std::size_t) wav.getNumChannels(); i < out.size(); ++i)
            EXPECT_EQ (out[i], 0.0f);
    }
}

TEST_F (WavFixture, CloseReopenAndFileName)
{
    WavDescription wave;
    wave.channels = 1;
    wave.samples = { 10, 20, 30 };
    const std::string path = write (wave);

    MWaveFile wav;
    // The values expected before any open: an empty name, 44100 Hz and 2 channels.
    EXPECT_EQ (wav.getFileName(), "");
    EXPECT_EQ (wav.getSampleRate(), 44100);
    EXPECT_EQ (wav.getNumChannels(), 2);
    ASSERT_TRUE (wav.open (path, nullptr, 0));
    EXPECT_EQ (wav.getPath(), path);
    // getFileName splits only at a backslash. A path without one gives an empty name.
    if (path.find ('\\') == std::string::npos)
        EXPECT_EQ (wav.getFileName(), "");   // forward slashes are no separator here
    else
        EXPECT_EQ (wav.getFileName(), path.substr (path.rfind ('\\') + 1));   // a Windows path
    wav.close();
    EXPECT_FALSE (wav.isOpen());
    EXPECT_EQ (wav.getNumFrames(), 3);   // format kept after close

    // Block read order: reopen, seek, read, close.
    ASSERT_TRUE (wav.reopen());
    wav.seekFrame (1);
    std::int16_t out[2] = {};
    EXPECT_EQ (wav.readFramesInt16 (out, 2), 2u);
    EXPECT_EQ (out[0], 20);
    EXPECT_EQ (out[1], 30);
    wav.close();

    // getPath is overridden to feed chosen paths to getFileName. The second call returning
    // "kick.wav" shows the name is kept from the first call and not worked out again.
    struct Named : MWaveFile
    {
        std::string p;
        const std::string& getPath() const override { return p; }
    } named;
    named.p = "C:\\Samples\\kick.wav";
    EXPECT_EQ (named.getFileName(), "kick.wav");
    named.p = "D:/other/snare.wav";
    EXPECT_EQ (named.getFileName(), "kick.wav");   // unchanged
}

TEST_F (WavFixture, ThreadsReadingAtOnceGetTheirOwnData)
{
    // Conversion goes through a scratch buffer; two threads converting at
    // the same time must not see each other's data.
    WavDescription a, b;
    a.bits = b.bits = 24;
    // 1000 * 256 at 24 bits converts to 1000 in 16 bits. 120000 stereo samples are 60000 frames,
    // more than one 44100-frame piece.
    a.samples.assign (120000, 1000 * 256);
    b.samples.assign (120000, -2000 * 256);
    const std::string pa = write (a, "a.wav"), pb = write (b, "b.wav");

    // Twenty rounds per thread give the two conversions many chances to overlap. Any stray value
    // fails all_of.
    auto reader = [] (std::string path, std::int16_t expected, bool* ok) {
        MWaveFile wav;
        *ok = wav.open (path, nullptr, 0);
        std::vector<std::int16_t> out (120000);
        for (int round = 0; round < 20 && *ok; ++round)
        {
            wav.seekFrame (0);
            *ok = wav.readFramesInt16 (out.data(), 60000) == 60000u
                  && std::all_of (out.begin(), out.end(), [=] (std::int16_t v) { return v == expected; });
        }
    };
    bool okA = false, okB = false;
    std::thread ta (reader, pa, std::int16_t (1000), &okA);
    std::thread tb (reader, pb, std::int16_t (-2000), &okB);
    ta.join();
    tb.join();
    EXPECT_TRUE (okA);
    EXPECT_TRUE (okB);
}

// ---- embedded sound records ----------------------------------------------------------

namespace
{
// Writes the bytes and opens them for reading. All records in a test share this one FILE*, and the
// destructor closes it only if fopen succeeded.
struct Container
{
    std::FILE* file = nullptr;
    Container (const std::string& path, const Bytes& bytes)
    {
        writeFileBytes (path, bytes);
        file = std::fopen (path.c_str(), "rb");
    }
    ~Container()
    {
        if (file != nullptr)
            std::fclose (file);
    }
};
} // namespace

TEST_F (WavFixture, EmbeddedRecordsReadInTheirOwnFormat)
{
    const std::vector<std::int16_t> pcm = { 1, -1, 32767, -32768, 5, 6 };
    const std::vector<float> flt = { 0.5f, -0.25f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.125f, INFINITY };

    // 13 filler bytes put the first record at an arbitrary offset, so open must seek to the given
    // position.
    Bytes file (13, 0xEE);   // records sit anywhere in the container
    const std::int64_t pos16 = (std::int64_t) file.size();
    // The arguments are type, sample rate, channels, frames and payload. Type 2 carries int16
    // samples and type 4 carries floats, as the reads below show.
    const Bytes r16 = makeEmbeddedRecord (2, 22050, 2, 3, encodeInt16 (pcm));
    file.insert (file.end(), r16.begin(), r16.end());
    const std::int64_t posF = (std::int64_t) file.size();
    const Bytes rF = makeEmbeddedRecord (4, 96000, 1, 6, encodeFloat (flt));
    file.insert (file.end(), rF.begin(), rF.end());
    file.insert (file.end(), 8, 0x77);   // whatever follows must not be read
    Container c (temp.file ("c.kwo"), file);

    MEmbeddedSoundFile s16, sF;
    ASSERT_TRUE (s16.open ("ignored", c.file, pos16));
    ASSERT_TRUE (sF.open ("", c.file, posF));
    EXPECT_EQ (s16.getSampleRate(), 22050);
    EXPECT_EQ (s16.getNumChannels(), 2);
    EXPECT_EQ (s16.getNumFrames(), 3);
    EXPECT_EQ (s16.getBytesPerSample(), 2);
    // The 24-byte header plus 3 frames * 2 channels * 2 bytes gives 36.
    EXPECT_EQ (s16.getByteSize(), 24 + 3 * 2 * 2);
    EXPECT_FALSE (s16.hasSamplerChunk());
    EXPECT_FALSE (s16.hasLoop());
    EXPECT_EQ (s16.getRootKey(), 0);

    // Interleaved reads of two records in one container each find their own data.
    std::vector<std::int16_t> out16 (8, 9);
    std::vector<float> outF (8, 9.0f);
    // Seeks on the two records are interleaved before their reads, so each read must position the
    // shared FILE* itself.
    s16.seekFrame (1);
    sF.seekFrame (0);
    EXPECT_EQ (sF.readFramesFloat (outF.data(), 8), 6u);
    EXPECT_EQ (s16.readFramesInt16 (out16.data(), 4), 2u);
    EXPECT_EQ (out16, (std::vector<std::int16_t> { 32767, -32768, 5, 6, 0, 0, 0, 0 }));
    // NaN and infinity come back as 0. Slots after the 6 mono frames are zero-filled.
    EXPECT_EQ (outF, (std::vector<float> { 0.5f, -0.25f, 1.0f, 0.0f, 0.125f, 0.0f, 0.0f, 0.0f }));

    // The other format delivers nothing.
    s16.seekFrame (0);
    sF.seekFrame (0);
    EXPECT_EQ (s16.readFramesFloat (outF.data(), 1), 0u);
    EXPECT_EQ (sF.readFramesInt16 (out16.data(), 1), 0u);

    // reopen and close change nothing.
    s16.close();
    // close does not close the record, and the container's FILE* stays in use.
    EXPECT_TRUE (s16.isOpen());
    EXPECT_TRUE (s16.reopen());
}

TEST_F (WavFixture, EmbeddedRecordsWhoseHeaderDisagreesDoNotOpen)
{
    const Bytes four = encodeInt16 ({ 1, 2, 3, 4 });
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::int64_t position;
    };
    // Each row changes one header field. The "3 channels" row uses 1 frame so its 3 samples fit in
    // the 4 present, and only the channel count is wrong.
    const Case cases[] = {
        { "type 3", makeEmbeddedRecord (3, 44100, 1, 4, four), 0 },
        { "type 0", makeEmbeddedRecord (0, 44100, 1, 4, four), 0 },
        { "0 channels", makeEmbeddedRecord (2, 44100, 0, 4, four), 0 },
        { "3 channels", makeEmbeddedRecord (2, 44100, 3, 1, four), 0 },
        { "negative channels", makeEmbeddedRecord (2, 44100, -1, 4, four), 0 },
        { "0 frames", makeEmbeddedRecord (2, 44100, 1, 0, four), 0 },
        { "negative frames", makeEmbeddedRecord (2, 44100, 1, -4, four), 0 },
        { "frames beyond the file", makeEmbeddedRecord (2, 44100, 1, 5, four), 0 },
        { "frames that overflow a byte count", makeEmbeddedRecord (4, 44100, 2, std::int64_t (1) << 61, four), 0 },
        { "sample rate 0", makeEmbeddedRecord (2, 0, 1, 4, four), 0 },
        { "negative sample rate", makeEmbeddedRecord (2, -44100, 1, 4, four), 0 },
        { "absurd sample rate", makeEmbeddedRecord (2, 100000000, 1, 4, four), 0 },
        { "header cut short", Bytes (20, 0), 0 },
        { "position past the end", makeEmbeddedRecord (2, 44100, 1, 4, four), 1000 },
        { "negative position", makeEmbeddedRecord (2, 44100, 1, 4, four), -24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Container file (temp.file ("bad.kwo"), c.bytes);
        MEmbeddedSoundFile s;
        EXPECT_FALSE (s.open ("", file.file, c.position));
        EXPECT_FALSE (s.isOpen());
        std::int16_t out[4] = {};
        EXPECT_EQ (s.readFramesInt16 (out, 1), 0u);
    }
    MEmbeddedSoundFile s;
    // A null container FILE* must fail as well.
    EXPECT_FALSE (s.open ("", nullptr, 0));
}

TEST_F (WavFixture, WriteEmbeddedRoundTrip)
{
    WavDescription wave;
    wave.bits = 24;
    // 100000 samples are 50000 stereo frames, more than one write piece.
    wave.samples = testSamples (24, 2 * 50000);   // more than one write piece
    wave.sampleRate = 32000;
    const std::string path = write (wave);

    for (std::int32_t type : { 2, 4 })
    {
        SCOPED_TRACE (type);
        MWaveFile wav;
        ASSERT_TRUE (wav.open (path, nullptr, 0));
        wav.close();   // writeEmbedded opens it for the copy and closes it again

        const std::string recordPath = temp.file ("record.bin");
        std::FILE* out = std::fopen (recordPath.c_str(), "wb");
        // Type 2 writes int16 samples and type 4 writes floats. The readback compares each to the
        // reference conversion of the 24-bit source.
        ASSERT_TRUE (wav.writeEmbedded (out, type));
        std::fclose (out);
        EXPECT_FALSE (wav.isOpen());

        std::FILE* in = std::fopen (recordPath.c_str(), "rb");
        MEmbeddedSoundFile rec;
        ASSERT_TRUE (rec.open ("", in, 0));
        EXPECT_EQ (rec.getSampleRate(), 32000);
        EXPECT_EQ (rec.getNumChannels(), 2);
        EXPECT_EQ (rec.getNumFrames(), 50000);
        if (type == 2)
        {
            std::vector<std::int16_t> got (100000);
            ASSERT_EQ (rec.readFramesInt16 (got.data(), 50000), 50000u);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ (got[i], expectedInt16 (wave.samples[i], 24)) << i;
        }
        else
        {
            std::vector<float> got (100000);
            ASSERT_EQ (rec.readFramesFloat (got.data(), 50000), 50000u);
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ (got[i], expectedFloat (wave.samples[i], 24)) << i;
        }
        std::fclose (in);
    }

    // A sound that cannot be opened, or an unknown type, writes nothing.
    MWaveFile missing;
    // This open fails because the file is missing, so writeEmbedded has nothing to copy.
    missing.open (temp.file ("missing.wav"), nullptr, 0);
    const std::string emptyPath = temp.file ("empty.bin");
    std::FILE* out = std::fopen (emptyPath.c_str(), "wb");
    EXPECT_FALSE (missing.writeEmbedded (out, 2));
    MWaveFile wav;
    ASSERT_TRUE (wav.open (path, nullptr, 0));
    // An unknown type is refused before any write and leaves the open file open.
    EXPECT_FALSE (wav.writeEmbedded (out, 3));
    EXPECT_TRUE (wav.isOpen());
    std::fclose (out);
    std::FILE* check = std::fopen (emptyPath.c_str(), "rb");
    // Neither failed call wrote a byte, so the output file is empty.
    EXPECT_EQ (std::fgetc (check), EOF);
    std::fclose (check);
}
