// Image files built byte by byte for the hostile-skin tests and the skin reader's
// benchmark: PNGs with ancillary chunks that would inflate hugely, JPEGs with large
// application and comment markers, GIFs with many extension blocks, and the largest
// images the skin budgets allow. Header-only, on the framework's core alone.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <jpeglib.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <string>

namespace hostileimages
{
inline std::uint32_t crc32 (const std::string& bytes, size_t from = 0)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (size_t i = from; i < bytes.size(); ++i)
        c = table[(c ^ (std::uint8_t) bytes[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

inline void appendBig32 (std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((char) ((v >> shift) & 0xff));
}

// One PNG chunk: length, type, data, CRC.
inline std::string pngChunk (const char* type, const std::string& data)
{
    std::string chunk;
    appendBig32 (chunk, (std::uint32_t) data.size());
    chunk += std::string (type, 4) + data;
    appendBig32 (chunk, crc32 (chunk, 4));
    return chunk;
}

// A zlib stream of the given bytes.
inline std::string deflated (const void* data, size_t size, int level = 9)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip (out, level);
        zip.write (data, size);
    }
    return std::string ((const char*) out.getData(), out.getDataSize());
}

// A zlib stream that inflates to `size` zero bytes, made in pieces.
inline std::string deflatedZeros (size_t size, int level = 9)
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip (out, level);
        const std::string zeros (1u << 20, '\0');
        for (size_t done = 0; done < size;)
        {
            const auto n = juce::jmin (zeros.size(), size - done);
            zip.write (zeros.data(), n);
            done += n;
        }
    }
    return std::string ((const char*) out.getData(), out.getDataSize());
}

inline const std::string pngSignature ("\x89PNG\r\n\x1a\n", 8);

// IHDR of an 8-bit RGBA image.
inline std::string pngHeader (std::uint32_t width, std::uint32_t height)
{
    std::string ihdr;
    appendBig32 (ihdr, width);
    appendBig32 (ihdr, height);
    ihdr += std::string ("\x08\x06\x00\x00\x00", 5);
    return pngChunk ("IHDR", ihdr);
}

// An 8-bit RGBA PNG of the given size, all pixels transparent black, with the
// ancillary chunks given placed before its image data. With keepRows below the
// height, the image data stops after that many rows (no end chunk): the file is
// damaged near its end.
inline std::string png (std::uint32_t width, std::uint32_t height, const std::string& ancillary = {}, std::uint32_t keepRows = 0xffffffffu)
{
    const auto rowBytes = (size_t) width * 4 + 1;
    auto data = deflatedZeros (rowBytes * height, 1);
    std::string file = pngSignature + pngHeader (width, height) + ancillary;
    if (keepRows < height)
    {
        // The zlib stream cut short: the rows before the cut decode, the rest are missing.
        data.resize (juce::jmax<size_t> (2, (size_t) ((double) data.size() * keepRows / height)));
        return file + pngChunk ("IDAT", data);
    }
    return file + pngChunk ("IDAT", data) + pngChunk ("IEND", {});
}

// An 8-bit RGBA PNG of random pixels, stored without compression (deflate level 0):
// its file is as large as its pixels.
inline std::string noisyPng (std::uint32_t width, std::uint32_t height)
{
    const auto rowBytes = (size_t) width * 4 + 1;
    std::string rows (rowBytes * height, '\0');
    juce::Random random (1);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = i % rowBytes == 0 ? '\0' : (char) random.nextInt (256);
    return pngSignature + pngHeader (width, height) + pngChunk ("IDAT", deflated (rows.data(), rows.size(), 0)) + pngChunk ("IEND", {});
}

// A 1 x 1 opaque red PNG.
inline std::string tinyPng (const std::string& ancillary = {})
{
    const std::string row ("\x00\xff\x00\x00\xff", 5);
    return pngSignature + pngHeader (1, 1) + ancillary + pngChunk ("IDAT", deflated (row.data(), row.size())) + pngChunk ("IEND", {});
}

// `count` compressed text chunks, each inflating to `inflatedSize` bytes.
inline std::string zTxtChunks (int count, size_t inflatedSize)
{
    const auto chunk = pngChunk ("zTXt", std::string ("Comment\0\0", 9) + deflatedZeros (inflatedSize));
    std::string all;
    all.reserve (chunk.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        all += chunk;
    return all;
}

// A 16 x 16 grey baseline JPEG with `count` markers of the given type (0xe1 an
// application marker, 0xfe a comment), each of `length` bytes (at most 65,533), after
// its start marker.
inline std::string jpegWithMarkers (int count, int marker, int length)
{
    juce::Image image (juce::Image::RGB, 16, 16, true);
    image.clear (image.getBounds(), juce::Colours::grey);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    const std::string file ((const char*) out.getData(), out.getDataSize());

    std::string segment;
    segment.push_back ((char) 0xff);
    segment.push_back ((char) marker);
    segment.push_back ((char) (((length + 2) >> 8) & 0xff));
    segment.push_back ((char) ((length + 2) & 0xff));
    segment += std::string ((size_t) length, 'x');
    std::string markers;
    markers.reserve (segment.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        markers += segment;
    return file.substr (0, 2) + markers + file.substr (2);
}

// A progressive JPEG of 16 x 16 whose last scan (with the tables before it) is
// repeated to give the file extraScans more scans.
inline std::string progressiveJpeg (int extraScans)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    c.err = jpeg_std_error (&e);
    jpeg_create_compress (&c);
    jpeg_mem_dest (&c, &buffer, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults (&c);
    jpeg_simple_progression (&c);
    jpeg_start_compress (&c, TRUE);
    unsigned char row[48];
    for (int i = 0; i < 48; i += 3)
    {
        row[i] = 250;
        row[i + 1] = 120;
        row[i + 2] = 10;
    }
    JSAMPROW rows = row;
    while (c.next_scanline < 16)
        jpeg_write_scanlines (&c, &rows, 1);
    jpeg_finish_compress (&c);
    jpeg_destroy_compress (&c);
    const std::string file ((const char*) buffer, size);
    std::free (buffer);

    const auto lastScan = file.rfind ("\xff\xda");
    const auto tables = file.rfind ("\xff\xc4", lastScan);
    const auto start = tables != std::string::npos ? tables : lastScan;
    const auto end = file.size() - 2;   // the end marker
    std::string out = file.substr (0, end);
    for (int i = 0; i < extraScans; ++i)
        out += file.substr (start, end - start);
    return out + file.substr (end);
}

// The JPEG with its frame header changed to claim the given size: the scans stay as
// they were, so the decoder passes over the whole claimed frame on each of them.
inline std::string withFrameSize (std::string file, int width, int height)
{
    for (size_t i = 2; i + 9 < file.size(); ++i)
    {
        const auto marker = (std::uint8_t) file[i + 1];
        if ((std::uint8_t) file[i] == 0xff && (marker == 0xc0 || marker == 0xc1 || marker == 0xc2))
        {
            file[i + 5] = (char) (height >> 8); file[i + 6] = (char) height;
            file[i + 7] = (char) (width >> 8);  file[i + 8] = (char) width;
            break;
        }
    }
    return file;
}

// A GIF whose screen and single frame are width x height, all pixels colour 0 (the
// codes stop after one pixel), preceded by `count` comment extensions, each of
// `subBlocks` full sub-blocks of 255 bytes.
inline std::string gifWithExtensions (int width, int height, int count, int subBlocks)
{
    std::string out ("GIF89a", 6);
    auto word = [&out] (int v) { out.push_back ((char) (v & 0xff)); out.push_back ((char) ((v >> 8) & 0xff)); };
    word (width);
    word (height);
    out += std::string ("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
    std::string comment ("\x21\xfe", 2);
    for (int i = 0; i < subBlocks; ++i)
        comment += (char) 0xff + std::string (255, 'c');
    comment.push_back ('\0');
    out.reserve (out.size() + comment.size() * (size_t) count + 32);
    for (int i = 0; i < count; ++i)
        out += comment;
    out.push_back (0x2c);
    word (0);
    word (0);
    word (width);
    word (height);
    out += std::string ("\x00\x02\x02\x44\x01\x00\x3b", 7);
    return out;
}

// An image element of a skin: <N>base-64</N>.
inline std::string imageElement (int number, const std::string& bytes)
{
    const auto tag = juce::String (number);
    return ("<" + tag + ">" + juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding() + "</" + tag + ">").toStdString();
}
} // namespace hostileimages
