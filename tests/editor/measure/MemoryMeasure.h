// What the editor memory measurements share: the process's resident memory and its
// peak, and the largest skins the skin budgets allow, each pushing one budget (and
// one pushing all of them at once), as instruments' skin texts and background images.
#pragma once

#include "EngineConstants.h"
#include "../HostileImages.h"
#include "platform/Platform.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace memorymeasure
{
// The process's resident memory now, or its peak, in bytes; -1 where the system
// does not tell.
inline std::int64_t residentBytes (bool peak)
{
    std::uint64_t now = 0, high = 0;
    if (! plat::processResidentBytes (now, high))
        return -1;
    return (std::int64_t) (peak ? high : now);
}

// Starts the peak over again from the memory resident now.
inline void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

inline juce::MemoryBlock pngBytes (int width, int height, bool noise)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    if (noise)
    {
        juce::Random random (7);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.setPixelColour (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));
    }
    else
    {
        juce::Graphics (image).fillAll (juce::Colours::darkseagreen);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock jpegBytes (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics (image).fillAll (juce::Colours::slateblue);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// A GIF of one frame that covers its screen, every pixel colour 0.
inline juce::MemoryBlock gifBytes (int width, int height)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    const juce::uint8 screen[] = { 0x80, 0, 0, 0x20, 0x40, 0x60, 0xff, 0xff, 0xff };
    out.write (screen, sizeof (screen));
    out.writeByte (0x2c);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) width);
    out.writeShort ((short) height);
    const juce::uint8 codes[] = { 0, 2, 2, 0x44, 0x01, 0, 0x3b };
    out.write (codes, sizeof (codes));
    return out.getMemoryBlock();
}

inline std::string imageElement (int number, const juce::MemoryBlock& bytes)
{
    const auto tag = juce::String (number);
    return ("<" + tag + ">" + bytes.toBase64Encoding() + "</" + tag + ">").toStdString();
}

// A 16-bit RGBA interlaced PNG of the given size, all pixels 0: the form the PNG
// library takes longest over and keeps the most of while it decodes.
inline juce::MemoryBlock interlaced16BitPng (std::uint32_t width, std::uint32_t height)
{
    namespace hi = hostileimages;
    std::string ihdr;
    hi::appendBig32 (ihdr, width);
    hi::appendBig32 (ihdr, height);
    ihdr += std::string ("\x10\x06\x00\x00\x01", 5);
    // The seven passes of Adam7, each row a filter byte and eight bytes a pixel.
    const std::uint32_t startX[] = { 0, 4, 0, 2, 0, 1, 0 }, startY[] = { 0, 0, 4, 0, 2, 0, 1 };
    const std::uint32_t stepX[] = { 8, 8, 4, 4, 2, 2, 1 }, stepY[] = { 8, 8, 8, 4, 4, 2, 2 };
    std::size_t bytes = 0;
    for (int pass = 0; pass < 7; ++pass)
    {
        const auto w = width > startX[pass] ? (width - startX[pass] + stepX[pass] - 1) / stepX[pass] : 0u;
        const auto h = height > startY[pass] ? (height - startY[pass] + stepY[pass] - 1) / stepY[pass] : 0u;
        if (w > 0 && h > 0)
            bytes += (std::size_t) h * (1u + (std::size_t) w * 8u);
    }
    const auto file = hi::pngSignature + hi::pngChunk ("IHDR", ihdr) + hi::pngChunk ("IDAT", hi::deflatedZeros (bytes, 1)) + hi::pngChunk ("IEND", {});
    return juce::MemoryBlock (file.data(), file.size());
}

struct Skin
{
    const char* name;
    std::string text;
    juce::MemoryBlock background;
};

inline std::vector<Skin> makeSkins()
{
    const int side = engine::skinMaxPanelSide;
    const auto panel = "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\">";
    // The largest square image whose decoded pixels leave room for the built-in background only.
    int square = engine::skinMaxImageSide;
    while ((std::uint64_t) square * (std::uint64_t) square * 4u + (4u << 20) > engine::skinMaxImageBytes)
        square -= 64;
    // The largest background: the widest image, as tall as the image memory allows.
    const int backgroundW = engine::skinMaxImageSide;
    const int backgroundH = (int) juce::jmin<std::uint64_t> ((std::uint64_t) engine::skinMaxImageSide, engine::skinMaxImageBytes / 4u / (std::uint64_t) backgroundW - 1u);
    // The largest GIF: its pixels, one index byte per pixel and the decoder's own buffers.
    int gifSide = square;
    while ((std::uint64_t) gifSide * (std::uint64_t) gifSide * 5u + (1u << 20) > engine::skinMaxImageBytes)
        gifSide -= 64;

    std::vector<Skin> skins;
    skins.push_back ({ "empty largest panel", panel + "</player>", {} });
    skins.push_back ({ "background filling the panel", panel + "</player>", pngBytes (side, side - 1, false) });
    skins.push_back ({ "largest background", panel + "</player>", pngBytes (backgroundW, backgroundH, false) });
    skins.push_back ({ "largest knob image on the largest panel",
                       panel + "<images>" + imageElement (1, pngBytes (square, square, false)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    skins.push_back ({ "largest JPEG", panel + "<images>" + imageElement (1, jpegBytes (square - 512, square - 512)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    skins.push_back ({ "largest GIF", panel + "<images>" + imageElement (1, gifBytes (gifSide, gifSide)) + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    {
        // The longest skin text: one incompressible image that fills it, named by a knob.
        const auto maxText = (std::size_t) engine::skinXmlLimit - 1024;
        int noiseSide = 256;
        while ((std::size_t) (noiseSide + 64) * (std::size_t) (noiseSide + 64) * 4u * 4u / 3u + 1024u < maxText)
            noiseSide += 64;
        skins.push_back ({ "longest skin text, one image", panel + "<images>" + imageElement (1, pngBytes (noiseSide, noiseSide, true))
                                                           + "</images><knob 1=\"1\" 11=\"1\"/></player>", {} });
    }
    // The longest skin text, of characters that take two bytes each once converted.
    skins.push_back ({ "longest skin text, 8-bit characters",
                       panel + "<a>" + std::string ((std::size_t) engine::skinXmlLimit - 1024, '\xe9') + "</a></player>", {} });
    // The same inside tags, where every character is kept: one attribute, and many.
    skins.push_back ({ "longest attribute, 8-bit characters",
                       panel + "<a b=\"" + std::string ((std::size_t) engine::skinXmlLimit - 1024, '\xe9') + "\"/></player>", {} });
    {
        std::string elements;
        const std::string one = "<a b=\"" + std::string ((std::size_t) engine::skinMaxAttributeChars, '\xe9') + "\"/>";
        while (elements.size() + one.size() + 1024 < (std::size_t) engine::skinXmlLimit)
            elements += one;
        skins.push_back ({ "most long attributes, 8-bit characters", panel + elements + "</player>", {} });
    }
    {
        // The most widgets, every one on the same filmstrip image.
        std::string widgets;
        for (int i = 0; i < engine::skinMaxWidgets; ++i)
            widgets += i % 2 == 0 ? "<knob 1=\"1\" 11=\"64\" x=\"" + std::to_string (i) + "\"/>"
                                  : "<Button 1=\"1\" x=\"" + std::to_string (i) + "\"/>";
        skins.push_back ({ "most widgets on one filmstrip",
                           panel + "<images>" + imageElement (1, pngBytes (128, 8192, false)) + "</images>" + widgets + "</player>", {} });
    }
    {
        // Every budget at once: a background of half the image memory and a knob strip
        // of the other half, 500 knobs on it, 100 meters over the meters' pixels, 390
        // labels holding all the text the widgets may have.
        std::string widgets;
        for (int i = 0; i < 500; ++i)
            widgets += "<knob 1=\"1\" 11=\"4096\" x=\"" + std::to_string (i * 8) + "\" y=\"" + std::to_string (i % 7 * 8) + "\"/>";
        const int meterW = 200, meterH = (int) (engine::skinMaxMeterArea / 100 / meterW);
        for (int i = 0; i < 100; ++i)
            widgets += "<meter 2=\"" + std::to_string (i % 2 + 1) + "\" x=\"" + std::to_string (i % 20 * meterW) + "\" y=\""
                     + std::to_string (100 + i / 20 * meterH) + "\" width=\"" + std::to_string (meterW) + "\" height=\"" + std::to_string (meterH) + "\"/>";
        const int labelChars = engine::skinMaxTextChars / 390;
        for (int i = 0; i < 390; ++i)
            widgets += "<label 8=\"" + std::string ((std::size_t) labelChars, (char) ('a' + i % 26)) + "\" x=\"" + std::to_string (i % 10 * 400)
                     + "\" y=\"" + std::to_string (1300 + i / 10 * 24) + "\" width=\"400\" height=\"24\"/>";
        skins.push_back ({ "every budget at once",
                           panel + "<images>" + imageElement (1, pngBytes (side, side - 1, false)) + "</images>" + widgets + "</player>",
                           pngBytes (side, side, false) });
    }
    // The largest background in the form its decoding takes most over.
    skins.push_back ({ "16-bit interlaced background", panel + "</player>", interlaced16BitPng (8192, 4095) });
    return skins;
}
} // namespace memorymeasure
