// Turns the images of a skin into framework images without trusting the skin: the
// base-64 text is checked against its declared size before anything is allocated,
// and an image file's dimensions are read from its header and capped before it is
// decoded.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace skin
{
// Largest width and height of a skin image, in pixels.
constexpr int maxImageSide = 8192;

// Decodes the framework's base-64 form ("<byte count>.<characters>", six bits per
// character from ".ABC...xyz0123456789+", lowest bits first; any other character is
// skipped). False, with out left empty, when the count is missing, negative, larger
// than the characters can hold or above maxBytes.
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out, size_t maxBytes = 64u * 1024u * 1024u);

// Width and height from a PNG, GIF or JPEG header; false for anything else.
bool readImageDimensions (const void* data, size_t size, int& width, int& height) noexcept;

// The decoded image, or a null image when the bytes are not a PNG, GIF or JPEG file
// the framework reads, or declare a side of 0 or above maxImageSide.
juce::Image decodeImage (const void* data, size_t size);
} // namespace skin
