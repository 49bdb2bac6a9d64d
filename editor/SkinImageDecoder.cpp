#include "SkinImageDecoder.h"

#include <cstdint>
#include <cstring>
#include <limits>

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

    // Characters that carry bits.
    std::uint64_t characters = 0;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
        if (base64Value (*p) >= 0)
            ++characters;

    if (declared > (characters * 6) / 8 || declared > (std::uint64_t) maxBytes)
        return false;

    out.setSize ((size_t) declared, true);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    std::uint64_t bit = 0;
    const std::uint64_t totalBits = declared * 8;
    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty() && bit < totalBits; ++p)
    {
        const int v = base64Value (*p);
        if (v < 0)
            continue;
        for (int i = 0; i < 6 && bit < totalBits; ++i, ++bit)
            if ((v >> i) & 1)
                bytes[bit >> 3] |= (std::uint8_t) (1u << (bit & 7));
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

juce::Image decodeImage (const void* data, size_t size)
{
    // Fewer than five bytes is no image file the framework reads.
    if (data == nullptr || size < 5 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    int width = 0, height = 0;
    if (! readImageDimensions (data, size, width, height))
        return {};
    if (width <= 0 || height <= 0 || width > maxImageSide || height > maxImageSide)
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data, size);
    // The decoder's result must be what the header announced (a GIF's frame, say,
    // never exceeds its screen); anything else is not trusted.
    if (! image.isValid() || image.getWidth() > maxImageSide || image.getHeight() > maxImageSide)
        return {};
    return image;
}
} // namespace skin
