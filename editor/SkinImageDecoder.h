// Turns the images of a skin into framework images without trusting the skin: the
// base-64 text is checked against its declared size before anything is allocated,
// and an image file's dimensions are read from its headers and checked against a
// memory budget before it is decoded.
#pragma once

#include "EngineConstants.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace skin
{
// Largest width and height of a skin image, in pixels.
constexpr int maxImageSide = engine::skinMaxImageSide;

// Decodes the framework's base-64 form ("<byte count>.<characters>", six bits per
// character from ".ABC...xyz0123456789+", lowest bits first; any other character is
// skipped). False, with out left empty, when the count is missing, negative, larger
// than the characters can hold or above maxBytes.
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out, size_t maxBytes = 64u * 1024u * 1024u);

// Width and height from a PNG, GIF or JPEG header; false for anything else.
bool readImageDimensions (const void* data, size_t size, int& width, int& height) noexcept;

// Memory a decoded image holds: four bytes per pixel.
std::uint64_t imageBytes (const juce::Image& image) noexcept;

struct DecodedImage
{
    enum class Status
    {
        ok,
        notAnImage,   // not a PNG, GIF or JPEG file that decodes, or a side of 0 or above maxImageSide
        overBudget    // decoding it would take more memory than it was given
    };

    Status status = Status::notAnImage;
    juce::Image image;
    std::uint64_t bytes = 0;            // imageBytes (image)
    std::uint64_t attemptedBytes = 0;   // the size of the image the decoder set out to fill
                                        // (once its headers passed), whether or not it then decoded
    std::uint64_t inputBytes = 0;       // bytes of the file handed to the format's library: a
                                        // PNG's ancillary chunks are left out unread
};

// Decodes an image file within a memory budget: the sizes in the file's headers are
// checked against the budget (the image and the decoder's own buffers) before
// anything of that size is allocated, so the decoding never takes more than the
// budget. An allocation that fails gives notAnImage. Ancillary data (PNG text,
// profiles and other ancillary chunks, JPEG application and comment markers, GIF
// extensions) is skipped: never inflated, never kept.
DecodedImage decodeImage (const void* data, size_t size, std::uint64_t budgetBytes);

// The PNG chunks handed to the library: the critical ones and those that change the
// pixels (tRNS, gAMA, sRGB, cHRM). The others are left out of the bytes it reads.
bool isPngChunkDecoded (const char* type) noexcept;

// The decoded image within the budget of a whole skin, or a null image.
juce::Image decodeImage (const void* data, size_t size);
} // namespace skin
