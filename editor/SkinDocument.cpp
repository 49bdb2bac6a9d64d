#include "SkinDocument.h"

#include "SkinAttributes.h"
#include "SkinImageDecoder.h"

#include <cctype>
#include <limits>

namespace skin
{
WidgetKind widgetKindForTag (const juce::String& tag)
{
    static const struct { const char* tag; WidgetKind kind; } kinds[] = {
        { "Label", WidgetKind::label }, { "keyboard", WidgetKind::keyboard }, { "knob", WidgetKind::knob },
        { "Combo", WidgetKind::combo }, { "Button", WidgetKind::button },     { "fader", WidgetKind::fader },
        { "meter", WidgetKind::meter }, { "vu", WidgetKind::vu },
    };
    for (const auto& k : kinds)
        if (tag.equalsIgnoreCase (k.tag))
            return k.kind;
    return WidgetKind::none;
}

bool isImagesTag (const juce::String& tag)
{
    return tag.equalsIgnoreCase ("Images");
}

namespace
{
std::string latin1ToUtf8 (const char* bytes, size_t size)
{
    std::string utf8;
    utf8.reserve (size + size / 8);
    for (size_t i = 0; i < size; ++i)
    {
        const auto b = (unsigned char) bytes[i];
        if (b == 0)
            break;
        if (b < 0x80)
        {
            utf8.push_back ((char) b);
        }
        else
        {
            utf8.push_back ((char) (0xc0 | (b >> 6)));
            utf8.push_back ((char) (0x80 | (b & 0x3f)));
        }
    }
    return utf8;
}

juce::String utf8ToString (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) juce::jmin (utf8.size(), (size_t) std::numeric_limits<int>::max()));
}

bool startsWith (const std::string& text, size_t at, const char* prefix, bool ignoreCase)
{
    for (size_t i = 0; prefix[i] != '\0'; ++i)
    {
        if (at + i >= text.size())
            return false;
        char a = text[at + i], b = prefix[i];
        if (ignoreCase)
        {
            a = (char) std::tolower ((unsigned char) a);
            b = (char) std::tolower ((unsigned char) b);
        }
        if (a != b)
            return false;
    }
    return true;
}

// The framework's XML parser descends recursively into nested elements and expands
// entities declared in a document type recursively too: a skin nested thousands deep,
// or declaring entities that refer to each other, would exhaust the host's stack or
// memory. It also never finishes on text that follows a processing instruction inside
// an element (it steps back before the instruction and skips it again, forever). A
// skin needs none of these, so such text is refused before it is parsed. Empty when
// the text may be parsed, otherwise the reason.
juce::String checkStructure (const std::string& text)
{
    // The first element's start; from there on no "<?" may appear anywhere, quoted or not
    // (a '<' is no valid character of an attribute value anyway).
    for (size_t at = text.find ('<'); at != std::string::npos; at = text.find ('<', at + 1))
    {
        if (startsWith (text, at, "<?", false))
        {
            const auto end = text.find ("?>", at + 2);
            if (end == std::string::npos)
                break;
            at = end + 1;
            continue;
        }
        if (startsWith (text, at, "<!", false))
            continue;
        if (text.find ("<?", at) != std::string::npos)
            return "a skin layout cannot hold processing instructions inside its elements";
        break;
    }

    int depth = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWith (text, i, "<!--", false))
        {
            const auto end = text.find ("-->", i + 4);
            if (end == std::string::npos)
                return {};
            i = end + 3;
        }
        else if (startsWith (text, i, "<![CDATA[", false))
        {
            const auto end = text.find ("]]>", i + 9);
            if (end == std::string::npos)
                return {};
            i = end + 3;
        }
        else if (startsWith (text, i, "<!DOCTYPE", true))
        {
            return "a skin layout cannot hold a document type declaration";
        }
        else if (startsWith (text, i, "<?", false) || startsWith (text, i, "<!", false))
        {
            const auto end = text.find ('>', i + 2);
            if (end == std::string::npos)
                return {};
            i = end + 1;
        }
        else
        {
            const bool closing = startsWith (text, i, "</", false);
            // To the end of the tag; quoted attribute values may hold '>'.
            size_t j = i + 1;
            char quote = 0;
            for (; j < n; ++j)
            {
                const char c = text[j];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
            }
            if (j >= n)
                return {};
            if (closing)
                depth = juce::jmax (0, depth - 1);
            else if (text[j - 1] != '/')
                if (++depth > maxNestingDepth)
                    return "the layout is nested more than " + juce::String (maxNestingDepth) + " elements deep";
            i = j + 1;
        }
    }
    return {};
}
} // namespace

juce::String latin1ToString (const char* bytes, size_t size)
{
    return utf8ToString (latin1ToUtf8 (bytes, size));
}

Document readDocument (const char* bytes, size_t size)
{
    Document doc;
    const auto utf8 = latin1ToUtf8 (bytes, bytes != nullptr ? size : 0);
    if (const auto problem = checkStructure (utf8); problem.isNotEmpty())
    {
        doc.status = Document::Status::formatError;
        doc.error = problem;
        return doc;
    }

    juce::XmlDocument parser (utf8ToString (utf8));
    doc.root = parser.getDocumentElement();
    if (doc.root == nullptr)
    {
        doc.status = Document::Status::formatError;
        doc.error = parser.getLastParseError();
        if (doc.error.isEmpty())
            doc.error = "not enough input";
        return doc;
    }

    if (! doc.root->getTagName().equalsIgnoreCase ("Player"))
    {
        doc.status = Document::Status::noPlayerNode;
        doc.error = "No Player Node found";
        doc.root.reset();
        return doc;
    }

    doc.status = Document::Status::ok;
    doc.width = integer (*doc.root, "width", 600);
    doc.height = integer (*doc.root, "height", 250);
    doc.website = text (*doc.root, "website");
    return doc;
}

std::vector<NumberedImage> readImages (const juce::XmlElement& imagesElement)
{
    std::vector<NumberedImage> images;
    for (auto* child : imagesElement.getChildIterator())
    {
        if (! child->isTextElement())
        {
            juce::MemoryBlock bytes;
            if (! decodeBase64 (child->getAllSubText(), bytes))
                continue;
            auto image = decodeImage (bytes.getData(), bytes.getSize());
            if (! image.isValid())
                continue;
            const auto tag = child->getTagName();
            images.push_back ({ readInt (tag), tag, image });
        }
    }
    return images;
}
} // namespace skin
