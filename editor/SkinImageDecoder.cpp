#include "SkinImageDecoder.h"

#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace skin
{
namespace
{
// Index of a base-64 character, or -1 for a character outside the alphabet.
int base64Value (juce::juce_wchar c) noexcept
{
    if (c == '.')
        return 0;
    if (c >= 'A' && c <= 'Z')
        return 1 + (int) (c - 'A');
    if (c >= 'a' && c <= 'z')
        return 27 + (int) (c - 'a');
    if (c >= '0' && c <= '9')
        return 53 + (int) (c - '0');
    if (c == '+')
        return 63;
    return -1;
}

std::uint32_t big16 (const std::uint8_t* p) noexcept { return ((std::uint32_t) p[0] << 8) | p[1]; }
std::uint32_t big32 (const std::uint8_t* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}
} // namespace

bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out, size_t maxBytes)
{
    out.reset();
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return false;

    // The count: blanks, then decimal digits only (no sign), then blanks up to the dot.
    const auto countText = text.substring (0, dot).trim();
    if (countText.isEmpty() || ! countText.containsOnly ("0123456789"))
        return false;
    if (countText.length() > 18)
        return false;
    const auto declared = (std::uint64_t) countText.getLargeIntValue();

    // Characters that carry bits. The text is walked as its UTF-8 bytes: every
    // character of the alphabet is one byte, and a character outside it, of one byte
    // or several (each of 0x80 or more), is skipped either way.
    static const auto values = []
    {
        std::array<std::int8_t, 256> table {};
        for (int c = 0; c < 256; ++c)
            table[(size_t) c] = (std::int8_t) base64Value ((juce::juce_wchar) c);
        return table;
    }();
    const auto* const start = reinterpret_cast<const std::uint8_t*> ((text.getCharPointer() + dot + 1).getAddress());
    std::uint64_t characters = 0;
    for (const auto* p = start; *p != 0; ++p)
        if (values[*p] >= 0)
            ++characters;

    if (declared > (characters * 6) / 8 || declared > (std::uint64_t) maxBytes)
        return false;

    // Six bits per character, the lowest first.
    out.setSize ((size_t) declared, true);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    std::uint32_t bits = 0;
    int bitCount = 0;
    size_t written = 0;
    for (const auto* p = start; *p != 0 && written < (size_t) declared; ++p)
    {
        const int v = values[*p];
        if (v < 0)
            continue;
        bits |= (std::uint32_t) v << bitCount;
        bitCount += 6;
        if (bitCount >= 8)
        {
            bytes[written++] = (std::uint8_t) (bits & 0xff);
            bits >>= 8;
            bitCount -= 8;
        }
    }
    return true;
}

bool readImageDimensions (const void* data, size_t size, int& width, int& height) noexcept
{
    width = height = 0;
    const auto* p = static_cast<const std::uint8_t*> (data);
    if (p == nullptr)
        return false;

    // PNG: signature, then the IHDR chunk's width and height.
    static const std::uint8_t pngSignature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (size >= 24 && std::memcmp (p, pngSignature, 8) == 0)
    {
        if (std::memcmp (p + 12, "IHDR", 4) != 0)
            return false;
        const auto w = big32 (p + 16), h = big32 (p + 20);
        if (w > 0x7fffffffu || h > 0x7fffffffu)
            return false;
        width = (int) w;
        height = (int) h;
        return true;
    }

    // GIF: the logical screen size after the six-byte signature.
    if (size >= 10 && (std::memcmp (p, "GIF87a", 6) == 0 || std::memcmp (p, "GIF89a", 6) == 0))
    {
        width = (int) (p[6] | (p[7] << 8));
        height = (int) (p[8] | (p[9] << 8));
        return true;
    }

    // JPEG: walk the marker segments to the first frame header.
    if (size >= 4 && p[0] == 0xff && p[1] == 0xd8)
    {
        size_t i = 2;
        while (i + 4 <= size)
        {
            if (p[i] != 0xff)
                return false;
            const std::uint8_t marker = p[i + 1];
            if (marker == 0xff) { ++i; continue; }   // fill byte
            if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { i += 2; continue; }
            if (marker == 0xd9 || marker == 0xda)
                return false;   // end of image or scan data before any frame header
            const size_t length = big16 (p + i + 2);
            if (length < 2)
                return false;
            const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frameHeader)
            {
                if (i + 9 > size || length < 7)
                    return false;
                height = (int) big16 (p + i + 5);
                width = (int) big16 (p + i + 7);
                return true;
            }
            i += 2 + length;
        }
        return false;
    }
    return false;
}

std::uint64_t imageBytes (const juce::Image& image) noexcept
{
    return image.isValid() ? (std::uint64_t) image.getWidth() * (std::uint64_t) image.getHeight() * 4u : 0u;
}

namespace
{
using Status = DecodedImage::Status;

DecodedImage failed (Status status) { DecodedImage d; d.status = status; return d; }

// Not an image after all, once the decoding has started: what it cost is kept.
DecodedImage failedAfter (const DecodedImage& started)
{
    auto d = failed (Status::notAnImage);
    d.attemptedBytes = started.attemptedBytes;
    d.inputBytes = started.inputBytes;
    return d;
}

bool sideInRange (std::uint64_t side) noexcept { return side > 0 && side <= (std::uint64_t) maxImageSide; }

std::uint64_t pixelBytes (std::uint64_t width, std::uint64_t height) noexcept { return width * height * 4u; }

// A framework image whose pixels were really allocated (the framework's allocation
// reports a failure only by leaving the pixels null).
bool allocate (juce::Image& image, juce::Image::PixelFormat format, int width, int height, bool clear)
{
    image = juce::Image (format, width, height, clear);
    if (! image.isValid())
        return false;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    if (pixels.data == nullptr)
    {
        image = {};
        return false;
    }
    return true;
}

// The PNG file without the chunks the library is not to read, in `kept`; false when
// every chunk is kept (the file can be read as it is). A chunk that runs past the end
// of the file ends the walk, kept or left out like a whole chunk of its type; nothing
// after the end chunk is kept.
bool withoutAncillaryChunks (const std::uint8_t* data, size_t size, std::vector<std::uint8_t>& kept)
{
    auto walk = [data, size] (auto&& visit)
    {
        size_t pos = 8;
        while (pos + 8 <= size)
        {
            const auto length = (std::uint64_t) big32 (data + pos);
            const auto end = (size_t) juce::jmin<std::uint64_t> (size, pos + 12 + length);
            const auto* type = reinterpret_cast<const char*> (data + pos + 4);
            if (! visit (pos, end, type))
                return;
            if (std::memcmp (type, "IEND", 4) == 0)
                return;
            pos = end;
        }
    };

    bool anyLeftOut = false;
    size_t keptSize = 8;
    walk ([&] (size_t from, size_t to, const char* type)
    {
        if (isPngChunkDecoded (type))
            keptSize += to - from;
        else
            anyLeftOut = true;
        return true;
    });
    if (! anyLeftOut)
        return false;

    kept.clear();
    kept.reserve (keptSize);
    kept.insert (kept.end(), data, data + 8);
    walk ([&] (size_t from, size_t to, const char* type)
    {
        if (isPngChunkDecoded (type))
            kept.insert (kept.end(), data + from, data + to);
        return true;
    });
    return true;
}

// PNG through the reference library's simplified interface, which reports every
// damage as a failed call. (The framework's PNG reader returns from the library's
// error handler, after which the library crashes on damaged data.) The rows are
// decoded straight into the framework image, in its byte order, and premultiplied
// there: the decoder needs no buffer of its own beyond a row.
//
// The library inflates compressed text and colour profiles, and keeps every text,
// while it reads the headers: those chunks are taken out of the file first.
DecodedImage decodePng (const void* file, size_t fileSize, std::uint64_t budget)
{
    std::vector<std::uint8_t> kept;
    const void* data = file;
    size_t size = fileSize;
    if (withoutAncillaryChunks (static_cast<const std::uint8_t*> (file), fileSize, kept))
    {
        data = kept.data();
        size = kept.size();
    }

    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (! png_image_begin_read_from_memory (&png, data, size))
        return failed (Status::notAnImage);
    if (! sideInRange (png.width) || ! sideInRange (png.height))
    {
        png_image_free (&png);
        return failed (Status::notAnImage);
    }
    if (pixelBytes (png.width, png.height) > budget)
    {
        png_image_free (&png);
        return failed (Status::overBudget);
    }

    const auto width = (int) png.width, height = (int) png.height;
    DecodedImage result;
    result.inputBytes = size;
    if (! allocate (result.image, juce::Image::ARGB, width, height, false))
    {
        png_image_free (&png);
        return failed (Status::notAnImage);
    }
    result.attemptedBytes = pixelBytes (png.width, png.height);
    {
        const juce::Image::BitmapData out (result.image, juce::Image::BitmapData::readWrite);
        if (out.pixelStride != 4)
        {
            png_image_free (&png);
            return failedAfter (result);
        }
        // The framework keeps a pixel as blue, green, red, alpha in memory on a
        // little-endian machine, and alpha, red, green, blue on a big-endian one.
       #if JUCE_BIG_ENDIAN
        png.format = PNG_FORMAT_ARGB;
       #else
        png.format = PNG_FORMAT_BGRA;
       #endif
        if (! png_image_finish_read (&png, nullptr, out.data, (png_int_32) out.lineStride, nullptr))
            return failedAfter (result);   // the library has freed its state

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (x, y))->premultiply();
    }
    result.status = Status::ok;
    return result;
}

// JPEG through the reference library with an error handler that leaves by a long
// jump, as the library requires. (The framework's reader returns from it instead.)
struct JpegError
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFail (j_common_ptr info) { std::longjmp (reinterpret_cast<JpegError*> (info->err)->jump, 1); }

// Called by the library as it decodes: a file past the scan limit fails.
void jpegProgress (j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > engine::skinMaxJpegScans)
        jpegFail (info);
}
void jpegQuiet (j_common_ptr) {}
void jpegQuietLevel (j_common_ptr, int) {}

struct JpegHeader
{
    int width = 0, height = 0;
    std::uint64_t decoderBytes = 0;   // what the library allocates beyond the image
};

// Memory the library takes for a frame: a file of several scans (progressive, or
// one scan per component) is held as coefficients of the whole frame, 128 bytes per
// block of 8 x 8 samples of every component; any file needs a few rows of samples.
std::uint64_t jpegDecoderBytes (const jpeg_decompress_struct& info, bool multipleScans) noexcept
{
    const auto components = (std::uint64_t) juce::jmax (1, info.num_components);
    const std::uint64_t blocksAcross = (info.image_width + 7u) / 8u + 4u, blocksDown = (info.image_height + 7u) / 8u + 4u;
    std::uint64_t bytes = components * blocksAcross * 8u * 64u * 4u;   // row groups of every component
    if (multipleScans)
        bytes += components * blocksAcross * blocksDown * 128u;
    return bytes + 1024u * 1024u;
}

// Plain data only between the jump's set and its use in these two functions.
bool readJpegHeader (const std::uint8_t* data, size_t size, JpegHeader* header)
{
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.output_message = jpegQuiet;
    error.manager.emit_message = jpegQuietLevel;

    if (setjmp (error.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, const_cast<unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || ! sideInRange (info.image_width) || ! sideInRange (info.image_height))
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    header->width = (int) info.image_width;
    header->height = (int) info.image_height;
    header->decoderBytes = jpegDecoderBytes (info, jpeg_has_multiple_scans (&info) != 0);
    jpeg_destroy_decompress (&info);
    return true;
}

// Decodes rows of blue, green, red bytes into the given pixels, which hold the frame
// of the header read before. The library's own memory is capped at memoryLimit.
bool decodeJpegInto (const std::uint8_t* data, size_t size, const JpegHeader* header,
                     unsigned char* pixels, size_t lineStride, std::uint64_t memoryLimit)
{
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress {};
    progress.progress_monitor = jpegProgress;
    info.err = jpeg_std_error (&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.output_message = jpegQuiet;
    error.manager.emit_message = jpegQuietLevel;

    if (setjmp (error.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    info.progress = &progress;
    info.mem->max_memory_to_use = (long) juce::jmin<std::uint64_t> (memoryLimit, (std::uint64_t) std::numeric_limits<long>::max());
    jpeg_mem_src (&info, const_cast<unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK
        || (int) info.image_width != header->width || (int) info.image_height != header->height
        || jpegDecoderBytes (info, jpeg_has_multiple_scans (&info) != 0) > header->decoderBytes)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
   #if JUCE_MAC
    info.out_color_space = JCS_EXT_RGB;   // the framework's RGB pixel order there
   #else
    info.out_color_space = JCS_EXT_BGR;
   #endif
    jpeg_start_decompress (&info);
    if (info.output_components != 3 || (int) info.output_width != header->width || (int) info.output_height != header->height)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels + lineStride * info.output_scanline;
        if (jpeg_read_scanlines (&info, &row, 1) != 1)
            break;
    }
    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

DecodedImage decodeJpeg (const void* data, size_t size, std::uint64_t budget)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    JpegHeader header;
    if (! readJpegHeader (bytes, size, &header))
        return failed (Status::notAnImage);
    const auto imageBytes = pixelBytes ((std::uint64_t) header.width, (std::uint64_t) header.height);
    if (imageBytes + header.decoderBytes > budget)
        return failed (Status::overBudget);

    DecodedImage result;
    result.inputBytes = size;
    if (! allocate (result.image, juce::Image::RGB, header.width, header.height, false))
        return failed (Status::notAnImage);
    result.attemptedBytes = imageBytes;
    {
        const juce::Image::BitmapData out (result.image, juce::Image::BitmapData::readWrite);
        // The framework keeps an RGB pixel as blue, green, red in memory on a
        // little-endian machine (red, green, blue on a Mac): the library writes that
        // order straight into it.
       #if JUCE_BIG_ENDIAN
        return failed (Status::notAnImage);
       #else
        if (out.pixelStride != 3)
            return failedAfter (result);
        if (! decodeJpegInto (bytes, size, &header, out.data, (size_t) out.lineStride, budget - imageBytes))
            return failedAfter (result);
       #endif
    }
    result.status = Status::ok;
    return result;
}

// GIF: the first image of the file on its logical screen, with its transparent colour.
// (The framework's GIF reader reads before its buffer on every file, and crashes when
// the allocation of a large frame fails.)
class GifReader
{
public:
    GifReader (const std::uint8_t* d, size_t n, std::uint64_t budgetBytes) : data (d), size (n), budget (budgetBytes) {}

    DecodedImage read()
    {
        if (size < 13)
            return failed (Status::notAnImage);
        const int screenW = word (6), screenH = word (8);
        const int flags = data[10];
        pos = 13;
        if (screenW <= 0 || screenH <= 0 || screenW > maxImageSide || screenH > maxImageSide)
            return failed (Status::notAnImage);

        std::uint8_t globalTable[256 * 3] {};
        int globalCount = 0;
        if ((flags & 0x80) != 0)
        {
            globalCount = 2 << (flags & 7);
            if (! copy (globalTable, (size_t) globalCount * 3))
                return failed (Status::notAnImage);
        }

        int transparent = -1;
        while (pos < size)
        {
            const int block = data[pos++];
            if (block == 0x3b)
                return failed (Status::notAnImage);   // the trailer before any image
            if (block == 0x21)
            {
                if (pos >= size)
                    return failed (Status::notAnImage);
                const int label = data[pos++];
                if (label == 0xf9 && pos + 5 <= size && data[pos] >= 4)
                    transparent = (data[pos + 1] & 1) != 0 ? data[pos + 4] : -1;
                if (! skipSubBlocks())
                    return failed (Status::notAnImage);
                continue;
            }
            if (block != 0x2c || pos + 9 > size)
                return failed (Status::notAnImage);

            const int left = word (pos), top = word (pos + 2), w = word (pos + 4), h = word (pos + 6);
            const int imageFlags = data[pos + 8];
            pos += 9;
            if (w <= 0 || h <= 0 || w > maxImageSide || h > maxImageSide)
                return failed (Status::notAnImage);

            // The screen's pixels, one byte per pixel of the frame, and the packed codes
            // (never more than the file).
            const auto needed = pixelBytes ((std::uint64_t) screenW, (std::uint64_t) screenH)
                              + (std::uint64_t) w * (std::uint64_t) h + (std::uint64_t) size + 64u * 1024u;
            if (needed > budget)
                return failed (Status::overBudget);

            std::uint8_t localTable[256 * 3] {};
            const std::uint8_t* table = globalTable;
            int count = globalCount;
            if ((imageFlags & 0x80) != 0)
            {
                count = 2 << (imageFlags & 7);
                if (! copy (localTable, (size_t) count * 3))
                    return failed (Status::notAnImage);
                table = localTable;
            }
            if (count == 0 || pos >= size)
                return failed (Status::notAnImage);

            const int minimumCodeSize = data[pos++];
            if (minimumCodeSize < 2 || minimumCodeSize > 11)
                return failed (Status::notAnImage);
            std::vector<std::uint8_t> packed;
            while (pos < size)
            {
                const size_t length = data[pos++];
                if (length == 0)
                    break;
                if (pos + length > size)
                    return failed (Status::notAnImage);
                packed.insert (packed.end(), data + pos, data + pos + length);
                pos += length;
            }

            std::vector<std::uint8_t> indices ((size_t) w * (size_t) h, 0);
            decodeLzw (packed, minimumCodeSize, indices);

            DecodedImage result;
            result.inputBytes = size;
            result.attemptedBytes = pixelBytes ((std::uint64_t) screenW, (std::uint64_t) screenH);
            if (! allocate (result.image, juce::Image::ARGB, screenW, screenH, true))
                return failed (Status::notAnImage);
            const juce::Image::BitmapData out (result.image, juce::Image::BitmapData::writeOnly);
            const bool interlaced = (imageFlags & 0x40) != 0;
            for (int row = 0; row < h; ++row)
            {
                const int y = top + (interlaced ? interlacedRow (row, h) : row);
                if (y < 0 || y >= screenH)
                    continue;
                for (int x = 0; x < w; ++x)
                {
                    const int px = left + x;
                    if (px >= screenW)
                        break;
                    const int index = indices[(size_t) row * (size_t) w + (size_t) x];
                    if (index == transparent || index >= count)
                        continue;
                    auto* pixel = reinterpret_cast<juce::PixelARGB*> (out.getPixelPointer (px, y));
                    pixel->setARGB (0xff, table[index * 3], table[index * 3 + 1], table[index * 3 + 2]);
                }
            }
            result.status = Status::ok;
            return result;
        }
        return failed (Status::notAnImage);
    }

private:
    int word (size_t at) const { return at + 1 < size ? (int) (data[at] | (data[at + 1] << 8)) : 0; }

    bool copy (std::uint8_t* dest, size_t n)
    {
        if (pos + n > size)
            return false;
        std::memcpy (dest, data + pos, n);
        pos += n;
        return true;
    }

    bool skipSubBlocks()
    {
        while (pos < size)
        {
            const size_t length = data[pos++];
            if (length == 0)
                return true;
            pos += length;
        }
        return false;
    }

    // Rows of an interlaced image come in four passes: every 8th from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    static int interlacedRow (int row, int height)
    {
        const int pass1 = (height + 7) / 8, pass2 = (height + 3) / 8, pass3 = (height + 1) / 4;
        if (row < pass1) return row * 8;
        row -= pass1;
        if (row < pass2) return 4 + row * 8;
        row -= pass2;
        if (row < pass3) return 2 + row * 4;
        row -= pass3;
        return 1 + row * 2;
    }

    static void decodeLzw (const std::vector<std::uint8_t>& packed, int minimumCodeSize, std::vector<std::uint8_t>& out)
    {
        const int clear = 1 << minimumCodeSize, end = clear + 1;
        std::vector<std::uint16_t> prefix (4096, 0);
        std::vector<std::uint8_t> suffix (4096, 0), stack (4097, 0);
        for (int i = 0; i < clear; ++i)
            suffix[(size_t) i] = (std::uint8_t) i;

        int codeSize = minimumCodeSize + 1, next = end + 1, previous = -1;
        std::uint8_t first = 0;
        size_t bit = 0, written = 0;
        const size_t totalBits = packed.size() * 8;

        while (written < out.size() && bit + (size_t) codeSize <= totalBits)
        {
            int code = 0;
            for (int i = 0; i < codeSize; ++i, ++bit)
                code |= ((packed[bit >> 3] >> (bit & 7)) & 1) << i;

            if (code == clear)
            {
                codeSize = minimumCodeSize + 1;
                next = end + 1;
                previous = -1;
                continue;
            }
            if (code == end)
                break;
            if (previous < 0)
            {
                if (code >= clear)
                    break;   // damaged: a first code that is no colour
                out[written++] = first = (std::uint8_t) code;
                previous = code;
                continue;
            }

            int current = code;
            size_t depth = 0;
            if (code >= next)
            {
                if (code > next)
                    break;   // damaged
                stack[depth++] = first;
                current = previous;
            }
            while (current >= clear && depth < 4096)
            {
                stack[depth++] = suffix[(size_t) current];
                current = prefix[(size_t) current];
            }
            if (current >= clear)
                break;
            first = (std::uint8_t) current;
            stack[depth++] = first;
            while (depth > 0 && written < out.size())
                out[written++] = stack[--depth];

            if (next < 4096)
            {
                prefix[(size_t) next] = (std::uint16_t) previous;
                suffix[(size_t) next] = first;
                ++next;
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            previous = code;
        }
    }

    const std::uint8_t* data;
    size_t size;
    std::uint64_t budget;
    size_t pos = 0;
};

} // namespace

DecodedImage decodeImage (const void* data, size_t size, std::uint64_t budgetBytes)
{
    // Fewer than five bytes is no image file the framework reads.
    if (data == nullptr || size < 5 || size > (size_t) std::numeric_limits<int>::max())
        return failed (Status::notAnImage);

    int width = 0, height = 0;
    if (! readImageDimensions (data, size, width, height))
        return failed (Status::notAnImage);
    if (width <= 0 || height <= 0 || width > maxImageSide || height > maxImageSide)
        return failed (Status::notAnImage);
    if (pixelBytes ((std::uint64_t) width, (std::uint64_t) height) > budgetBytes)
        return failed (Status::overBudget);

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    DecodedImage decoded;
    try
    {
        if (bytes[0] == 0x89)
            decoded = decodePng (data, size, budgetBytes);
        else if (bytes[0] == 0xff)
            decoded = decodeJpeg (data, size, budgetBytes);
        else
            decoded = GifReader (bytes, size, budgetBytes).read();
    }
    catch (const std::bad_alloc&)
    {
        return failed (Status::notAnImage);
    }

    if (decoded.status != Status::ok)
        return decoded.status == Status::notAnImage ? failedAfter (decoded) : failed (decoded.status);
    if (! decoded.image.isValid() || decoded.image.getWidth() > maxImageSide || decoded.image.getHeight() > maxImageSide)
        return failedAfter (decoded);
    decoded.bytes = imageBytes (decoded.image);
    if (decoded.bytes > budgetBytes)
        return failed (Status::overBudget);
    return decoded;
}

bool isPngChunkDecoded (const char* type) noexcept
{
    // Critical chunks have an upper-case first letter; an unknown one fails the file.
    if ((type[0] & 0x20) == 0)
        return true;
    for (const auto* pixels : { "tRNS", "gAMA", "sRGB", "cHRM" })
        if (std::memcmp (type, pixels, 4) == 0)
            return true;
    return false;
}

juce::Image decodeImage (const void* data, size_t size)
{
    return decodeImage (data, size, engine::skinMaxImageBytes).image;
}
} // namespace skin
