#include "SkinDocument.h"

#include "SkinAttributes.h"
#include "SkinImageDecoder.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>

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
// Bytes of the text: up to the first zero byte, or all of them.
size_t textLength (const char* bytes, size_t size) noexcept
{
    if (bytes == nullptr)
        return 0;
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size));
    return zero != nullptr ? (size_t) (zero - bytes) : size;
}

juce::String withSeparators (std::int64_t value)
{
    auto digits = juce::String (value);
    for (int i = digits.length() - 3; i > 0; i -= 3)
        digits = digits.substring (0, i) + "," + digits.substring (i);
    return digits;
}

bool startsWith (std::string_view text, size_t at, const char* prefix, bool ignoreCase)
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

// A byte of an element's or attribute's name: the parser takes letters, digits and
// "_-:." (and letters beyond ASCII, whose bytes are all taken here, so that a name
// found here is never shorter than the parser's).
bool isNameByte (char c) noexcept
{
    const auto b = (unsigned char) c;
    return std::isalnum (b) || c == '_' || c == '-' || c == ':' || c == '.' || b >= 0x80;
}

size_t nameEnd (std::string_view text, size_t from) noexcept
{
    while (from < text.size() && isNameByte (text[from]))
        ++from;
    return from;
}

// What the framework's parser makes of a quoted attribute value: where it stops, the
// characters it yields and the character references it expands, following the
// parser's own reading (a reference it does not know runs to the next ';', wherever
// that is). The parser appends each reference, and each run of text before one, to
// the value by copying the value so far: the references of all values are budgeted
// and every value's length is limited, which keeps that copying far below a second.
struct QuotedValue
{
    size_t end = 0;   // just past the closing quote, or the end of the text
    std::int64_t chars = 0;
    std::int64_t references = 0;
};

QuotedValue scanQuotedValue (std::string_view text, size_t at)
{
    QuotedValue value;
    const char quote = text[at];
    const size_t n = text.size();
    size_t i = at + 1;
    while (i < n)
    {
        const char c = text[i];
        if (c == quote)
        {
            value.end = i + 1;
            return value;
        }
        if (c != '&')
        {
            ++value.chars;   // one byte, one character (ISO 8859-1)
            ++i;
            continue;
        }

        ++value.references;
        ++value.chars;
        ++i;
        static const char* const named[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
        bool known = false;
        for (const auto* name : named)
        {
            if (startsWith (text, i, name, true))
            {
                i += std::strlen (name);
                known = true;
                break;
            }
        }
        if (known)
            continue;
        if (i < n && text[i] == '#')
        {
            ++i;
            if (i < n && (text[i] == 'x' || text[i] == 'X'))
            {
                ++i;
                for (int digits = 0; i < n && text[i] != ';'; ++i)
                    if (! std::isxdigit ((unsigned char) text[i]) || ++digits > 8)
                        break;
                ++i;   // the ';', or whatever stopped the digits
            }
            else if (i < n && text[i] >= '0' && text[i] <= '9')
            {
                for (int digits = 0; i < n && text[i] != ';'; ++i)
                    if (++digits > 12)
                        break;
                ++i;
            }
            continue;
        }
        // A name the parser does not know: it yields the text up to the next ';'.
        const auto semicolon = text.find (';', i);
        if (semicolon == std::string::npos)
            break;
        --value.chars;
        value.chars += (std::int64_t) (semicolon - i);
        i = semicolon + 1;
    }
    value.end = n;
    return value;
}

// The framework's XML parser descends recursively into nested elements and expands
// entities declared in a document type recursively too: a skin nested thousands deep,
// or declaring entities that refer to each other, would exhaust the host's stack or
// memory. It also never finishes on text that follows a processing instruction inside
// an element (it steps back before the instruction and skips it again, forever). A
// skin needs none of these, so such text is refused before it is parsed. Empty when
// the text may be parsed, otherwise the reason.
//
// Every element, every run of text between elements and every attribute becomes a
// node in memory when parsed, several times the size of its text: their numbers are
// counted here, and a skin with more than its budgets allows is refused unparsed
// (overBudget set). So are attribute values longer than a skin's attribute may be,
// more character references in attribute values than the budget allows (see
// scanQuotedValue), and more different names than the budget allows: the framework
// keeps every element and attribute name in one sorted list for the whole process,
// where each new name moves all the names after it.
juce::String checkStructure (std::string_view text, bool& overBudget)
{
    overBudget = false;
    std::int64_t nodes = 0, attributes = 0, references = 0;
    std::unordered_set<std::string_view> names;
    auto countNode = [&] { return ++nodes <= engine::skinMaxNodes; };
    const auto tooManyNodes = [&]
    {
        overBudget = true;
        return "The skin has more than " + withSeparators (engine::skinMaxNodes) + " elements and texts.";
    };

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
    bool inText = false;
    while (i < n)
    {
        if (text[i] != '<')
        {
            const char c = text[i];
            if (! inText && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            {
                inText = true;
                if (! countNode())
                    return tooManyNodes();
            }
            ++i;
            continue;
        }
        inText = false;
        if (startsWith (text, i, "<!--", false))
        {
            const auto end = text.find ("-->", i + 4);
            if (end == std::string::npos)
                return {};
            i = end + 3;
        }
        else if (startsWith (text, i, "<![CDATA[", false))
        {
            if (! countNode())
                return tooManyNodes();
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
            if (! closing && ! countNode())
                return tooManyNodes();
            // The element's place, for the message about a long attribute: the root, a
            // widget (a child of the root whose tag names a widget kind), or another.
            const auto tagEnd = nameEnd (text, i + 1);
            // A copy of its own: the framework reads one character past a length it is
            // given, and the text has no terminator after its last byte.
            const auto tagName = juce::String (std::string (text.substr (i + 1, tagEnd - (i + 1))));
            const char* const owner = depth == 0 ? "the skin's root element"
                                    : depth == 1 && widgetKindForTag (tagName) != WidgetKind::none ? "a skin widget"
                                                                                                   : "a skin element";
            // To the end of the tag; quoted attribute values may hold '>', and the
            // parser skips comments inside a tag.
            size_t j = i + 1;
            for (; j < n; ++j)
            {
                const char c = text[j];
                if (c == '"' || c == '\'')
                {
                    const auto value = scanQuotedValue (text, j);
                    if (value.chars > engine::skinMaxAttributeChars)
                    {
                        overBudget = true;
                        return juce::String ("An attribute of ") + owner + " is longer than "
                               + withSeparators (engine::skinMaxAttributeChars) + " characters.";
                    }
                    references += value.references;
                    if (references > engine::skinMaxAttributeReferences)
                    {
                        overBudget = true;
                        return "The skin's attribute values hold more than " + withSeparators (engine::skinMaxAttributeReferences)
                               + " character references.";
                    }
                    j = value.end - 1;
                }
                else if (isNameByte (c))
                {
                    const auto end = nameEnd (text, j);
                    names.insert (std::string_view (text.data() + j, end - j));
                    if ((std::int64_t) names.size() > engine::skinMaxNames)
                    {
                        overBudget = true;
                        return "The skin has more than " + withSeparators (engine::skinMaxNames) + " different element and attribute names.";
                    }
                    j = end - 1;
                }
                else if (c == '<' && startsWith (text, j, "<!--", false))
                {
                    const auto end = text.find ("-->", j + 4);
                    if (end == std::string::npos)
                        return {};
                    j = end + 2;
                }
                else if (c == '=')
                {
                    if (++attributes > engine::skinMaxAttributes)
                    {
                        overBudget = true;
                        return "The skin has more than " + withSeparators (engine::skinMaxAttributes) + " attributes.";
                    }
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

namespace
{
// The built-in VU filmstrip that a VU meter without a skin image draws.
constexpr std::int64_t builtInVuWidth = 100, builtInVuHeight = 6000;

// Whether a widget of this kind keeps the image its "1" names (property "1").
bool namesImage (WidgetKind kind, int number) noexcept
{
    switch (kind)
    {
        case WidgetKind::knob:
        case WidgetKind::button: return number != -1;
        case WidgetKind::fader:
        case WidgetKind::meter:
        case WidgetKind::vu:     return true;
        default:                 return false;
    }
}

int countDigits (const juce::String& text) noexcept
{
    int digits = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= '0' && *p <= '9')
            ++digits;
    return digits;
}


// All text below an element, joined in document order. (The framework's own join
// copies the text below every level once more, level by level.)
void appendSubText (const juce::XmlElement& element, juce::MemoryOutputStream& out)
{
    if (element.isTextElement())
    {
        out << element.getText();
        return;
    }
    for (auto* child : element.getChildIterator())
        appendSubText (*child, out);
}

juce::String subText (const juce::XmlElement& element)
{
    juce::MemoryOutputStream out;
    appendSubText (element, out);
    return out.toUTF8();
}

// Pixels a rectangle covers inside the panel.
std::int64_t areaInside (std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::int64_t panelW, std::int64_t panelH) noexcept
{
    const auto left = juce::jmax<std::int64_t> (0, x), top = juce::jmax<std::int64_t> (0, y);
    const auto right = juce::jmin (panelW, x + w), bottom = juce::jmin (panelH, y + h);
    return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

const juce::Image* findImage (const std::vector<NumberedImage>& images, int number, int position) noexcept
{
    for (const auto& image : images)
        if (image.position < position && image.number == number)
            return &image.image;
    return nullptr;
}

// Counts what the skin takes and decodes the images its widgets name. False, with the
// reason in doc.error, when the skin is past a budget.
bool readWithinBudgets (Document& doc, std::uint64_t reservedImageBytes)
{
    auto& usage = doc.usage;
    usage.imageBytes = reservedImageBytes;
    const auto& root = *doc.root;

    // The widgets: their number, attributes, texts and group masks, and the images they name.
    std::set<int> namedImages;
    for (auto* child : root.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const auto kind = widgetKindForTag (child->getTagName());
        if (kind == WidgetKind::none)
            continue;
        if (++usage.widgets > engine::skinMaxWidgets)
        {
            doc.error = "The skin has more than " + withSeparators (engine::skinMaxWidgets) + " widgets.";
            return false;
        }
        usage.textChars += child->getStringAttribute ("8").length();
        if (usage.textChars > engine::skinMaxTextChars)
        {
            doc.error = "The texts of the skin's widgets are longer than " + withSeparators (engine::skinMaxTextChars) + " characters in all.";
            return false;
        }
        if (countDigits (child->getStringAttribute ("9")) > engine::skinMaxGroupMaskDigits)
        {
            doc.error = "A group mask of the skin has more than " + juce::String (engine::skinMaxGroupMaskDigits) + " digits.";
            return false;
        }
        const int number = integer (*child, "1", -1);
        if (namesImage (kind, number))
            namedImages.insert (number);
    }

    // The images that some widget names, and only those, within the memory budget.
    const juce::String imageBudgetError = "The skin's images take more than " + juce::String ((juce::int64) (engine::skinMaxImageBytes >> 20))
                                        + " MB of memory once decoded.";
    if (usage.imageBytes > engine::skinMaxImageBytes)
    {
        doc.error = imageBudgetError;
        return false;
    }
    int position = 0;
    for (auto* child : root.getChildIterator())
    {
        const int here = position++;
        if (child->isTextElement() || ! isImagesTag (child->getTagName()))
            continue;
        for (auto* element : child->getChildIterator())
        {
            if (element->isTextElement())
                continue;
            const auto tag = element->getTagName();
            const int number = readInt (tag);
            if (namedImages.count (number) == 0)
                continue;
            juce::MemoryBlock bytes;
            if (! decodeBase64 (subText (*element), bytes))
                continue;
            auto decoded = decodeImage (bytes.getData(), bytes.getSize(), engine::skinMaxImageBytes - usage.imageBytes);
            if (decoded.status == DecodedImage::Status::overBudget)
            {
                doc.error = imageBudgetError;
                return false;
            }
            // An image that fails part way has cost the decoding of its size: it counts
            // as if it had decoded, so damaged images cannot repeat that work unbounded.
            usage.imageBytes += decoded.status == DecodedImage::Status::ok ? decoded.bytes : decoded.attemptedBytes;
            if (decoded.status != DecodedImage::Status::ok)
                continue;
            doc.images.push_back ({ number, tag, decoded.image, here });
            // A widget finds the first image of its number: later ones are never drawn.
            namedImages.erase (number);
        }
    }

    // The pixels the widgets cover, as the panel will size them: the skin's bounds, or
    // one frame of the image for a knob or VU meter given a frame count.
    const std::int64_t panelW = juce::jmax (1, clampSide (doc.width)), panelH = juce::jmax (1, clampSide (doc.height));
    position = 0;
    for (auto* child : root.getChildIterator())
    {
        const int here = position++;
        if (child->isTextElement())
            continue;
        const auto kind = widgetKindForTag (child->getTagName());
        if (kind == WidgetKind::none)
            continue;

        const std::int64_t x = clampPosition (integer (*child, "x", 0)), y = clampPosition (integer (*child, "y", 0));
        std::int64_t area = areaInside (x, y, clampSide (integer (*child, "width", 50)), clampSide (integer (*child, "height", 50)), panelW, panelH);
        const int number = integer (*child, "1", -1);
        const int frames = integer (*child, "11", 0);
        if ((kind == WidgetKind::knob && number != -1 && frames > 0) || (kind == WidgetKind::vu && frames > 1))
        {
            const auto* image = findImage (doc.images, number, here);
            std::int64_t w = 0, h = 0;
            if (image != nullptr)
            {
                w = image->getWidth();
                h = image->getHeight();
            }
            else if (kind == WidgetKind::vu)
            {
                w = builtInVuWidth;
                h = builtInVuHeight;
            }
            // A frame of either orientation; never more than the panel.
            const auto frameArea = juce::jmax (w * (h / frames), (w / frames) * h);
            area = juce::jmin (frameArea, panelW * panelH);
        }

        usage.paintedArea += area;
        if (usage.paintedArea > engine::skinMaxPaintedArea)
        {
            doc.error = "The skin's widgets cover more than " + withSeparators (engine::skinMaxPaintedArea) + " pixels in all.";
            return false;
        }
        if (kind == WidgetKind::meter || kind == WidgetKind::vu)
        {
            usage.meterArea += area;
            if (usage.meterArea > engine::skinMaxMeterArea)
            {
                doc.error = "The skin's level meters cover more than " + withSeparators (engine::skinMaxMeterArea) + " pixels in all.";
                return false;
            }
        }
    }
    return true;
}
} // namespace

namespace
{
// The text the parser reads. Outside tags (in text, CDATA and comments) a byte above
// 127 stands for itself only in an image's base-64 text, where it is skipped like any
// other character outside the alphabet: it becomes '~', which is read the same way
// (and, unlike '#', cannot turn an entity into a character reference).
// The parser then holds each such character in one byte instead of two; a long text of
// 8-bit characters would otherwise be held twice its length, several times over, while
// it is parsed. Inside tags (names and attribute values) every byte is kept.
//
// An '&' right before a '<' becomes '~' wherever it stands. The parser takes the text
// from an '&' to the next ';' as an entity's name and, when that name starts with '<',
// parses it as elements of their own, where it reads past the end of its copy (and a
// tag that the parser ends early at an odd character leaves the rest of it to be read
// as content, so this cannot be limited to text between tags). Without a document type
// no entity is declared, and no reference starts with '<': the pair is malformed
// wherever it stands.
juce::String textForParser (std::string_view bytes)
{
    std::string text (bytes);
    const auto mapRange = [&text] (size_t from, size_t to)
    {
        for (size_t k = from; k < to && k < text.size(); ++k)
            if ((unsigned char) text[k] >= 0x80)
                text[k] = '~';
    };
    for (size_t k = 0; k + 1 < text.size(); ++k)
        if (text[k] == '&' && text[k + 1] == '<')
            text[k] = '~';
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        const auto open = text.find ('<', i);
        mapRange (i, open);
        if (open == std::string::npos)
            break;
        const auto skipTo = [&] (const char* end, size_t from, bool map)
        {
            const auto at = text.find (end, from);
            const auto stop = at == std::string::npos ? n : at + std::strlen (end);
            if (map)
                mapRange (from, stop);
            return stop;
        };
        if (startsWith (text, open, "<!--", false))
            i = skipTo ("-->", open + 4, true);
        else if (startsWith (text, open, "<![CDATA[", false))
            i = skipTo ("]]>", open + 9, true);
        else
        {
            // A tag, to its '>' outside quotes.
            size_t j = open + 1;
            for (char quote = 0; j < n; ++j)
            {
                const char c = text[j];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            i = j + 1;
        }
    }
    // A line break ends the text, which the parser skips as blank: the parser reads one
    // character past a hexadecimal character reference, which must not be the end.
    text.push_back ('\n');
    return juce::String (juce::CharPointer_ASCII (text.c_str()));
}
} // namespace

juce::String latin1ToString (const char* bytes, size_t size)
{
    // The framework reads each byte of an 8-bit text as the character of that number,
    // up to a zero byte: one conversion, straight into the string.
    const auto length = textLength (bytes, size);
    if (length == 0)
        return {};
    if (length < size)
        return juce::String (juce::CharPointer_ASCII (bytes));
    const std::string terminated (bytes, length);
    return juce::String (juce::CharPointer_ASCII (terminated.c_str()));
}

Document readDocument (const char* bytes, size_t size, std::uint64_t reservedImageBytes)
{
    Document doc;
    // The structure is checked on the bytes themselves (it looks at ASCII characters
    // only, which an 8-bit text holds as they are), and the text is converted once, for
    // the parser: a long text is not held in more forms than the parse needs.
    bool overBudget = false;
    if (const auto problem = checkStructure (std::string_view (bytes, textLength (bytes, size)), overBudget); problem.isNotEmpty())
    {
        doc.status = Document::Status::formatError;
        doc.overBudget = overBudget;
        doc.error = problem;
        return doc;
    }
    {
        // The parser keeps its text until it goes: it goes before any image is decoded.
        juce::XmlDocument parser (textForParser (std::string_view (bytes, textLength (bytes, size))));
        doc.root = parser.getDocumentElement();
        if (doc.root == nullptr)
        {
            doc.status = Document::Status::formatError;
            doc.error = parser.getLastParseError();
            if (doc.error.isEmpty())
                doc.error = "not enough input";
            return doc;
        }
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
    if (! readWithinBudgets (doc, reservedImageBytes))
    {
        doc.status = Document::Status::formatError;
        doc.overBudget = true;
        doc.root.reset();
        doc.images.clear();
    }
    return doc;
}

std::vector<NumberedImage> readImages (const juce::XmlElement& imagesElement)
{
    std::vector<NumberedImage> images;
    std::uint64_t total = 0;
    for (auto* child : imagesElement.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        juce::MemoryBlock bytes;
        if (! decodeBase64 (subText (*child), bytes))
            continue;
        auto decoded = decodeImage (bytes.getData(), bytes.getSize(), engine::skinMaxImageBytes - total);
        total += decoded.status == DecodedImage::Status::ok ? decoded.bytes : decoded.attemptedBytes;
        if (decoded.status != DecodedImage::Status::ok)
            continue;
        const auto tag = child->getTagName();
        images.push_back ({ readInt (tag), tag, decoded.image, 0 });
    }
    return images;
}
} // namespace skin
