// Fuzzes the skin reader: the layout XML with its root, attributes, budgets and image
// elements, the base-64 reader and the image decoders. The first byte picks what the
// rest is:
//   0: a skin layout text, read as the panel reads it (the budgets checked, the images
//      that widgets name decoded, every attribute of every widget element read as
//      integer, flag, colour and pair);
//   1: the bytes of an image file, decoded within a memory budget that the first byte
//      also picks (from one byte to a whole skin's image memory);
//   2: the base-64 text of an image element.
#include "SkinAttributes.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"

#include <cstddef>
#include <cstdint>

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

bool withinSides (const juce::Image& image)
{
    return image.getWidth() <= skin::maxImageSide && image.getHeight() <= skin::maxImageSide;
}

// The same elements, with the same attributes in the same order, below both (texts
// left out: the reader hands the parser 8-bit characters outside tags as '~').
bool sameElements (const juce::XmlElement& a, const juce::XmlElement& b)
{
    if (a.getTagName() != b.getTagName() || a.getNumAttributes() != b.getNumAttributes())
        return false;
    for (int i = 0; i < a.getNumAttributes(); ++i)
        if (a.getAttributeName (i) != b.getAttributeName (i) || a.getAttributeValue (i) != b.getAttributeValue (i))
            return false;
    auto* x = a.getFirstChildElement();
    auto* y = b.getFirstChildElement();
    for (;; x = x->getNextElement(), y = y->getNextElement())
    {
        while (x != nullptr && x->isTextElement())
            x = x->getNextElement();
        while (y != nullptr && y->isTextElement())
            y = y->getNextElement();
        if (x == nullptr || y == nullptr)
            return x == y;
        if (! sameElements (*x, *y))
            return false;
    }
}

void readLayout (const char* text, size_t size)
{
    const auto document = skin::readDocument (text, size);
    const auto& usage = document.usage;
    check (usage.imageBytes <= engine::skinMaxImageBytes);
    if (document.overBudget)
        check (document.root == nullptr && document.images.empty() && document.error.isNotEmpty());
    if (document.root == nullptr)
        return;

    check (usage.widgets <= engine::skinMaxWidgets);
    check (usage.paintedArea <= engine::skinMaxPaintedArea && usage.meterArea <= engine::skinMaxMeterArea);
    check (usage.textChars <= engine::skinMaxTextChars);
    std::uint64_t decoded = 0;
    for (const auto& image : document.images)
    {
        check (image.image.isValid() && withinSides (image.image));
        decoded += skin::imageBytes (image.image);
    }
    // Named images that failed part way count their size too.
    check (decoded <= usage.imageBytes);

    // The reader hands the parser every tag, name and value as the parser reads the
    // skin's own text (in this process's locale, where no 8-bit character is a letter),
    // save an '&' right before a '<', which it turns into a plain character.
    const auto original = skin::latin1ToString (text, size);
    if (! original.contains ("&<"))
    {
        const auto reference = juce::XmlDocument::parse (original + "\n");
        check (reference != nullptr && sameElements (*document.root, *reference));
    }

    for (auto* child : document.root->getChildIterator())
    {
        if (child->isTextElement() || skin::isImagesTag (child->getTagName()))
            continue;
        (void) skin::widgetKindForTag (child->getTagName());
        for (int i = 0; i < child->getNumAttributes(); ++i)
        {
            const auto value = child->getAttributeValue (i);
            check (value.length() <= engine::skinMaxAttributeChars);
            (void) skin::readInt (value);
            (void) skin::readFlag (value);
            (void) skin::readColour (value);
            (void) skin::readPair (value);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto* rest = data + 1;
    const size_t restSize = size - 1;
    switch (data[0] % 3)
    {
        case 0:
            readLayout (reinterpret_cast<const char*> (rest), restSize);
            break;
        case 1:
        {
            const std::uint64_t budget = juce::jmin<std::uint64_t> (engine::skinMaxImageBytes, std::uint64_t (1) << ((data[0] / 3) % 29));
            const auto decoded = skin::decodeImage (rest, restSize, budget);
            check (decoded.bytes <= budget && decoded.bytes == skin::imageBytes (decoded.image));
            check (decoded.attemptedBytes <= budget && decoded.inputBytes <= restSize);
            check ((decoded.status == skin::DecodedImage::Status::ok) == decoded.image.isValid());
            check (withinSides (decoded.image));
            break;
        }
        default:
        {
            juce::MemoryBlock bytes;
            const auto text = skin::latin1ToString (reinterpret_cast<const char*> (rest), restSize);
            if (skin::decodeBase64 (text, bytes, 1u << 20))
                check (withinSides (skin::decodeImage (bytes.getData(), bytes.getSize())));
            break;
        }
    }
    return 0;
}
