// The skin reading that editor creation does on the host's thread (the layout read and
// checked against the skin budgets, the images its widgets name decoded, and the
// background decoded), and the panel built from it, on the worst skins that the
// budgets let through: an element of as many attributes as a skin may hold, attribute
// values full of character references, an image behind a thousand compressed text
// chunks, the largest images and image texts, images damaged near their end, image
// text spread deep, JPEG and GIF files padded with markers and extensions, a
// progressive JPEG of the most scans claiming a large frame, a thousand widgets. A
// few cases are past a budget and show that the refusal is quick ("read" 0).
//
// Each case should take well under the two seconds that editor creation may take.
#include "CPlayerGUI.h"
#include "HostileImages.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::string player (const std::string& content, int side = 600)
{
    return "<player width=\"" + std::to_string (side) + "\" height=\"" + std::to_string (side) + "\">" + content + "</player>";
}

std::string repeated (const std::string& element, int count)
{
    std::string text;
    text.reserve (element.size() * (size_t) count);
    for (int i = 0; i < count; ++i)
        text += element;
    return text;
}

// The counter "read" is 1 when the skin is read, 0 when it is refused.
void readSkin (benchmark::State& state, const std::string& text)
{
    bool read = false;
    for (auto _ : state)
    {
        const auto doc = skin::readDocument (text);
        read = doc.status == skin::Document::Status::ok;
        benchmark::DoNotOptimize (doc.images.size());
    }
    state.counters["skin_MB"] = (double) text.size() / 1e6;
    state.counters["read"] = read ? 1 : 0;
}

// The counter "decoded" is 1 when the image decodes, 0 when it does not.
void decode (benchmark::State& state, const std::string& file)
{
    bool decoded = false;
    for (auto _ : state)
    {
        const auto image = skin::decodeImage (file.data(), file.size(), engine::skinMaxImageBytes);
        decoded = image.status == skin::DecodedImage::Status::ok;
        benchmark::DoNotOptimize (image.bytes);
    }
    state.counters["file_MB"] = (double) file.size() / 1e6;
    state.counters["decoded"] = decoded ? 1 : 0;
}

// One widget carrying range(0) attributes of range(1) different names.
void BM_SkinManyAttributes (benchmark::State& state)
{
    std::string attributes;
    for (int i = 0; i < (int) state.range (0); ++i)
        attributes += " a" + std::to_string (i % (int) state.range (1)) + "=\"1\"";
    readSkin (state, player ("<label" + attributes + " 8=\"text\"/>"));
}

// range(0) elements, each with an attribute of 4,096 characters, half of them written
// as character references.
void BM_SkinAttributeReferences (benchmark::State& state)
{
    readSkin (state, player (repeated ("<a b=\"" + repeated ("a&lt;", 2048) + "\"/>", (int) state.range (0))));
}

// One element whose attribute holds range(0) character references (refused unparsed
// once it passes the length of an attribute).
void BM_SkinLongAttributeOfReferences (benchmark::State& state)
{
    readSkin (state, player ("<a b=\"" + repeated ("a&lt;", (int) state.range (0)) + "\"/>"));
}

// A 1 x 1 PNG behind range(0) compressed text chunks, each inflating to 7.9 MB, named
// by a knob.
void BM_SkinPngTextChunks (benchmark::State& state)
{
    const auto png = hostileimages::tinyPng (hostileimages::zTxtChunks ((int) state.range (0), 7900000));
    readSkin (state, player ("<images>" + hostileimages::imageElement (1, png) + "</images><knob 1=\"1\"/>"));
}

// The same PNG as the instrument's background image.
void BM_DecodePngTextChunks (benchmark::State& state)
{
    decode (state, hostileimages::tinyPng (hostileimages::zTxtChunks ((int) state.range (0), 7900000)));
}

// One of the largest images the budget allows, 8192 x 4095, named by a knob.
void BM_SkinLargestPng (benchmark::State& state)
{
    const auto png = hostileimages::png (8192, 4095);
    readSkin (state, player ("<images>" + hostileimages::imageElement (1, png) + "</images><knob 1=\"1\"/>"));
}

// A strip of the longest side a skin image may have, as wide as the budget allows
// (511 x 65,536), named by a knob: 65,536 rows to decode.
void BM_SkinLongestStripPng (benchmark::State& state)
{
    const int side = engine::skinMaxImageSide;
    const auto png = hostileimages::png ((int) (engine::skinMaxImageBytes / 4u / (std::uint64_t) side) - 1, side);
    readSkin (state, player ("<images>" + hostileimages::imageElement (1, png) + "</images><knob 1=\"1\"/>"));
}

// range(0) images of 8192 x 4095 whose data stops a few rows before the end, each
// named by a knob (refused once their sizes pass the budget).
void BM_SkinDamagedLargestPngs (benchmark::State& state)
{
    const auto png = hostileimages::png (8192, 4095, {}, 4000);
    std::string images, knobs;
    for (int i = 1; i <= (int) state.range (0); ++i)
    {
        images += hostileimages::imageElement (i, png);
        knobs += "<knob 1=\"" + std::to_string (i) + "\"/>";
    }
    readSkin (state, player ("<images>" + images + "</images>" + knobs));
}

// range(0) copies of a 1 x 1 PNG whose image data is damaged, all of the number a
// knob names: each copy is decoded in turn, as the one before it failed.
void BM_SkinManyDamagedTinyPngs (benchmark::State& state)
{
    auto png = hostileimages::tinyPng();
    png[png.size() - 20] ^= 0x55;   // inside the image data
    readSkin (state, player ("<images>" + repeated (hostileimages::imageElement (1, png), (int) state.range (0)) + "</images><knob 1=\"1\"/>"));
}

// An image named by a knob whose text, range(0) MB, lies 60 elements deep, with a
// character of text beside each element on the way.
void BM_SkinDeepImageText (benchmark::State& state)
{
    std::string open, close;
    for (int i = 0; i < 60; ++i)
    {
        open += "x<a>";
        close += "</a>";
    }
    const std::string text ((size_t) state.range (0) << 20, 'A');
    readSkin (state, player ("<images><1>" + open + text + close + "</1></images><knob 1=\"1\"/>"));
}

// The largest image text a skin may carry: range(0) MB of noise as a PNG of 2048
// pixels a side, named by a knob.
void BM_SkinLargestImageText (benchmark::State& state)
{
    readSkin (state, player ("<images>" + hostileimages::imageElement (1, hostileimages::noisyPng (2048, (int) (state.range (0) << 20) / (2048 * 4)))
                             + "</images><knob 1=\"1\"/>"));
}

// A JPEG behind range(0) application markers of 65,533 bytes.
void BM_DecodeJpegMarkers (benchmark::State& state)
{
    decode (state, hostileimages::jpegWithMarkers ((int) state.range (0), 0xe1, 65533));
}

// A GIF of 4590 x 4590 (near the largest square whose screen, frame and file fit the budget)
// behind range(0) comment extensions of one sub-block.
void BM_DecodeGifExtensions (benchmark::State& state)
{
    decode (state, hostileimages::gifWithExtensions (4590, 4590, (int) state.range (0), 1));
}

// A progressive JPEG of 100 scans claiming range(0) x range(0) pixels.
void BM_DecodeProgressiveJpeg (benchmark::State& state)
{
    const auto side = (int) state.range (0);
    decode (state, hostileimages::withFrameSize (hostileimages::progressiveJpeg (engine::skinMaxJpegScans - 15), side, side));
}
// The whole panel built from a skin, as the editor's constructor builds it: the
// reading above, then every widget made and configured from its attributes.
void buildPanel (benchmark::State& state, const std::string& text)
{
    auto texts = std::make_shared<drn::InstrumentTexts>();
    texts->skinXml = text;
    std::shared_ptr<const drn::InstrumentTexts> shared = texts;
    int widgets = 0;
    for (auto _ : state)
    {
        CPlayerGUI panel ([shared] { return shared; }, nullptr);
        panel.parseLayout();
        widgets = panel.getNumChildComponents();
    }
    state.counters["widgets"] = widgets;
}

// One label of 262,000 attributes of range(0) different names.
void BM_PanelManyAttributes (benchmark::State& state)
{
    std::string attributes;
    for (int i = 0; i < 262000; ++i)
        attributes += " a" + std::to_string (i % (int) state.range (0)) + "=\"1\"";
    buildPanel (state, player ("<label" + attributes + " 8=\"text\"/>"));
}

// 1,000 knobs, each with 250 attributes and its own 1 x 1 image.
void BM_PanelThousandImageKnobs (benchmark::State& state)
{
    std::string images, knobs, attributes;
    for (int i = 0; i < 250; ++i)
        attributes += " a" + std::to_string (i) + "=\"1\"";
    for (int i = 1; i <= 1000; ++i)
    {
        images += hostileimages::imageElement (i, hostileimages::tinyPng());
        knobs += "<knob 1=\"" + std::to_string (i) + "\" 11=\"1\" width=\"8\" height=\"8\"" + attributes + "/>";
    }
    buildPanel (state, player ("<images>" + images + "</images>" + knobs, 4096));
}
// 1,000 labels, each naming its own typeface, built and painted once.
void BM_PanelThousandTypefaces (benchmark::State& state)
{
    std::string labels;
    for (int i = 0; i < 1000; ++i)
        labels += "<label x=\"" + std::to_string ((i % 40) * 50) + "\" y=\"" + std::to_string ((i / 40) * 20)
                  + "\" width=\"50\" height=\"20\" 6=\"Face " + std::to_string (i) + "\" 8=\"Text\"/>";
    auto texts = std::make_shared<drn::InstrumentTexts>();
    texts->skinXml = player (labels, 2000);
    std::shared_ptr<const drn::InstrumentTexts> shared = texts;
    for (auto _ : state)
    {
        CPlayerGUI panel ([shared] { return shared; }, nullptr);
        panel.parseLayout();
        const auto image = panel.createComponentSnapshot (panel.getLocalBounds());
        benchmark::DoNotOptimize (image.getWidth());
    }
}
} // namespace

BENCHMARK (BM_PanelThousandTypefaces)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_PanelManyAttributes)->Arg (4000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_PanelThousandImageKnobs)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinManyAttributes)->Args ({ 2000, 2000 })->Args ({ 20000, 20000 })->Args ({ 262000, 262000 })->Args ({ 262000, 4000 })->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinAttributeReferences)->Arg (500)->Arg (5000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinLongAttributeOfReferences)->Arg (2048)->Arg (20000)->Arg (200000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinPngTextChunks)->Arg (10)->Arg (1000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_DecodePngTextChunks)->Arg (10)->Arg (1000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinLargestPng)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_SkinLongestStripPng)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_SkinDamagedLargestPngs)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinManyDamagedTinyPngs)->Arg (30000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinDeepImageText)->Arg (40)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SkinLargestImageText)->Arg (36)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_DecodeJpegMarkers)->Arg (500)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_DecodeGifExtensions)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_DecodeProgressiveJpeg)->Arg (2000)->Arg (3500)->Unit (benchmark::kMillisecond)->Iterations (1);

// The framework lives for the whole run and goes before the program's statics do:
// a function's static of it would go after the framework's own, which it frees.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
