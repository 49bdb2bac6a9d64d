// Fuzzes the skin reader: the layout XML with its root, attributes and image elements,
// the base-64 reader and the image decoders. The first byte picks what the rest is:
//   0: a skin layout text, read as the panel reads it (every attribute of every widget
//      element read as integer, flag, colour and pair; every image element decoded);
//   1: the bytes of an image file;
//   2: the base-64 text of an image element.
#include "SkinAttributes.h"
#include "SkinDocument.h"
#include "SkinImageDecoder.h"

#include <cstddef>
#include <cstdint>

namespace
{
void readLayout (const char* text, size_t size)
{
    const auto document = skin::readDocument (text, size);
    if (document.root == nullptr)
        return;
    for (auto* child : document.root->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        if (skin::isImagesTag (child->getTagName()))
        {
            for (const auto& image : skin::readImages (*child))
                if (image.image.getWidth() > skin::maxImageSide || image.image.getHeight() > skin::maxImageSide)
                    __builtin_trap();
            continue;
        }
        (void) skin::widgetKindForTag (child->getTagName());
        for (int i = 0; i < child->getNumAttributes(); ++i)
        {
            const auto value = child->getAttributeValue (i);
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
            const auto image = skin::decodeImage (rest, restSize);
            if (image.isValid() && (image.getWidth() > skin::maxImageSide || image.getHeight() > skin::maxImageSide))
                __builtin_trap();
            break;
        }
        default:
        {
            juce::MemoryBlock bytes;
            const auto text = skin::latin1ToString (reinterpret_cast<const char*> (rest), restSize);
            if (skin::decodeBase64 (text, bytes, 1u << 20))
                (void) skin::decodeImage (bytes.getData(), bytes.getSize());
            break;
        }
    }
    return 0;
}
