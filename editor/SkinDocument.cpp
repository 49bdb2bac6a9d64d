#include "SkinDocument.h"

#include "SkinAttributes.h"
#include "SkinImageDecoder.h"

#include <cctype>
#include <cstring>
#include <functional>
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

// ---- The skin text as the framework's XML parser reads it ----
//
// The structure check, the budgets of attribute values and the text prepared for the
// parser all follow one reader, which walks the text step by step as the parser will:
// they cannot disagree about where a tag, a value, a comment or a run of text begins
// and ends. The parser goes on reading after most of its errors (a tag it ends early
// at an odd character leaves the rest of it to be read as content; it reports the
// failure only at the end), building nodes all the while: the reader follows those
// paths too.
//
// It reads the text that textForParser hands the parser: an '&' right before a '<' is
// a plain character there, and a byte above 127 outside attribute values is '~',
// which is neither blank nor part of a name (left as it is, the parser would read it
// by the host process's locale).

// What the parser makes of a quoted attribute value: where it stops, the characters it
// yields and the character references it expands (a reference it does not know runs
// to the next ';', wherever that is). The parser appends each reference, and each run
// of text before one, to the value by copying the value so far: the references of all
// values are budgeted and every value's length is limited, which keeps that copying
// far below a second.
struct QuotedValue
{
    size_t begin = 0;   // the opening quote
    size_t end = 0;     // just past the closing quote, or the end of the text
    std::int64_t chars = 0;
    std::int64_t references = 0;
};

class ParserReading
{
public:
    struct Event
    {
        enum class Kind
        {
            element,     // an element node: its name, and depth, the elements around it
            children,    // the element just read has children: depth, the elements open now
            attribute,   // an attribute node of the element just read: its name and value
            text,        // a text node (a run of text, or CDATA)
            doctype      // a document type declaration, where the parser reads markup
        };
        Kind kind;
        std::string_view name;
        int depth = 0;
        size_t at = 0;   // the element's '<', the declaration's '<'
        QuotedValue value;
        std::string_view element = {};   // an attribute's element
    };
    // Returns false to end the reading.
    using Visit = std::function<bool (const Event&)>;

    static void read (std::string_view text, Visit visit)
    {
        ParserReading reading (text, std::move (visit));
        reading.readDocument();
    }

private:
    ParserReading (std::string_view t, Visit v) : text (t), n (t.size()), visit (std::move (v)) {}

    std::string_view text;
    size_t n;
    Visit visit;
    size_t i = 0;
    bool outOfData = false;
    bool stopped = false;

    char at (size_t k) const noexcept { return k < n ? text[k] : '\0'; }
    static bool isBlank (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
    }
    // An '&' that starts a reference (one right before a '<' is a plain character).
    bool isReference (size_t k) const noexcept { return at (k) == '&' && at (k + 1) != '<'; }
    size_t nameEnd (size_t from) const noexcept
    {
        while (from < n && isNameChar (text[from]))
            ++from;
        return from;
    }
    bool emit (const Event& event)
    {
        if (! stopped && ! visit (event))
            stopped = true;
        return ! stopped;
    }
    // The parser's readNextChar: the character, or 0 at the end (which it does not pass).
    char next() noexcept
    {
        if (i >= n)
        {
            outOfData = true;
            return '\0';
        }
        return text[i++];
    }

    // Blanks, comments and processing instructions, wherever the parser skips blanks:
    // between elements and between the parts of a tag.
    void skipBlanks()
    {
        for (;;)
        {
            while (i < n && isBlank (text[i]))
                ++i;
            if (i >= n)
            {
                outOfData = true;
                return;
            }
            const char* end = startsWith (text, i, "<!--", false) ? "-->" : startsWith (text, i, "<?", false) ? "?>" : nullptr;
            if (end == nullptr)
                return;
            const auto close = text.find (end, i + (end[0] == '-' ? 4 : 2));
            if (close == std::string_view::npos)
            {
                outOfData = true;
                return;
            }
            i = close + std::strlen (end);
        }
    }

    // A character reference, at its '&'; value gathers what it yields.
    void readReference (QuotedValue& value)
    {
        ++value.references;
        ++value.chars;
        ++i;
        static const char* const named[] = { "amp;", "quot;", "apos;", "lt;", "gt;" };
        for (const auto* name : named)
        {
            if (startsWith (text, i, name, true))
            {
                i += std::strlen (name);
                return;
            }
        }
        if (at (i) == '#')
        {
            ++i;
            if (at (i) == 'x' || at (i) == 'X')
            {
                ++i;
                for (int digits = 0; at (i) != ';'; ++i)
                    if (! std::isxdigit ((unsigned char) at (i)) || ++digits > 8)
                        break;
                i = std::min (i + 1, n);   // the ';', or whatever stopped the digits
            }
            else if (at (i) >= '0' && at (i) <= '9')
            {
                for (int digits = 0;; ++i)
                {
                    if (i >= n)
                        return;
                    if (text[i] == ';' || ++digits > 12)
                        break;
                }
                ++i;
            }
            return;
        }
        // A name the parser does not know: it yields the text up to the next ';'.
        const auto semicolon = text.find (';', i);
        if (semicolon == std::string_view::npos)
        {
            outOfData = true;
            return;
        }
        value.chars += (std::int64_t) (semicolon - i) - 1;
        i = semicolon + 1;
    }

    QuotedValue readQuotedValue()
    {
        QuotedValue value;
        value.begin = i;
        const char quote = next();
        while (! outOfData)
        {
            if (i >= n)
            {
                outOfData = true;   // unmatched quotes
                break;
            }
            if (text[i] == quote)
            {
                ++i;
                break;
            }
            if (isReference (i))
            {
                readReference (value);
                continue;
            }
            ++value.chars;   // one byte, one character (ISO 8859-1)
            ++i;
        }
        value.end = std::min (i, n);
        return value;
    }

    // An element at a '<' (after blanks): false when the parser reads none there.
    bool readElement (int depth)
    {
        skipBlanks();
        if (outOfData || text[i] != '<')
            return false;
        const auto open = i++;
        auto end = nameEnd (i);
        if (end == i)
        {
            // A gap after the '<' is allowed.
            skipBlanks();
            end = nameEnd (i);
            if (end == i)
                return false;   // tag name missing
        }
        const auto tag = text.substr (i, end - i);
        if (! emit ({ Event::Kind::element, tag, depth, open, {} }))
            return false;
        i = end;
        for (;;)
        {
            skipBlanks();
            const char c = at (i);
            if (c == '/' && at (i + 1) == '>')
            {
                i += 2;
                break;
            }
            if (c == '>')
            {
                ++i;
                readChildren (depth + 1);
                break;
            }
            if (! isNameChar (c))
                break;   // an illegal character (or the end): the element ends here
            const auto name = text.substr (i, nameEnd (i) - i);
            i += name.size();
            skipBlanks();
            if (next() != '=')
                return true;   // the parser's error; it reads on after that character
            skipBlanks();
            if (at (i) != '"' && at (i) != '\'')
                break;         // no quote: the element ends, what follows is content
            const auto value = readQuotedValue();
            if (! emit ({ Event::Kind::attribute, name, depth, open, value, tag }))
                return false;
        }
        return ! stopped;
    }

    void readChildren (int depth)
    {
        if (! emit ({ Event::Kind::children, {}, depth, i, {} }))
            return;
        for (;;)
        {
            const auto beforeBlanks = i;
            skipBlanks();
            if (outOfData || stopped)
                return;   // unmatched tags
            const auto afterBlanks = i;
            if (text[i] == '<')
            {
                if (at (i + 1) == '/')
                {
                    // A closing tag ends the element whatever its name.
                    const auto close = text.find ('>', i);
                    if (close != std::string_view::npos)
                        i = close + 1;
                    return;
                }
                if (startsWith (text, i, "<![CDATA[", false))
                {
                    const auto close = text.find ("]]>", i + 9);
                    if (close == std::string_view::npos)
                    {
                        outOfData = true;
                        i = n;
                        continue;
                    }
                    if (! emit ({ Event::Kind::text, {}, depth, i, {} }))
                        return;
                    i = close + 3;
                    continue;
                }
                if (startsWith (text, i, "<!DOCTYPE", true) && ! emit ({ Event::Kind::doctype, {}, depth, i, {} }))
                    return;
                if (! readElement (depth))
                    return;
                continue;
            }

            // A run of text, from the blanks before it, to the next element; comments
            // inside it are skipped.
            i = beforeBlanks;
            bool content = false;
            QuotedValue ignored;
            for (;;)
            {
                if (i >= n)
                {
                    outOfData = true;
                    return;   // unmatched tags: the run is dropped
                }
                const char c = text[i];
                if (c == '<')
                {
                    if (! startsWith (text, i, "<!--", false))
                        break;
                    const auto close = text.find ("-->", i + 4);
                    if (close == std::string_view::npos)
                    {
                        outOfData = true;
                        return;
                    }
                    i = close + 3;
                    continue;
                }
                if (isReference (i))
                {
                    readReference (ignored);
                    content = true;
                    continue;
                }
                content = content || ! isBlank (c);
                ++i;
            }
            // Stopped at a processing instruction among the blanks, which the parser
            // skips again on its next round, forever (checkStructure refuses these).
            if (i < afterBlanks)
            {
                stopped = true;
                return;
            }
            if (content && ! emit ({ Event::Kind::text, {}, depth, i, {} }))
                return;
        }
    }

    void readDocument()
    {
        skipBlanks();
        if (outOfData)
            return;
        if (startsWith (text, i, "<!DOCTYPE", true))
        {
            emit ({ Event::Kind::doctype, {}, 0, i, {} });
            return;
        }
        readElement (0);
    }
};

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
// QuotedValue), and more different names than the budget allows: the framework
// keeps every element and attribute name in one sorted list for the whole process,
// where each new name moves all the names after it.
juce::String checkStructure (std::string_view text, bool& overBudget)
{
    overBudget = false;
    juce::String problem;
    std::int64_t nodes = 0, attributes = 0, references = 0;
    std::unordered_set<std::string_view> names;
    const auto refuse = [&] (juce::String reason, bool budget)
    {
        problem = std::move (reason);
        overBudget = budget;
        return false;
    };
    const auto countName = [&] (std::string_view name)
    {
        names.insert (name);
        return (std::int64_t) names.size() <= engine::skinMaxNames
            || refuse ("The skin has more than " + withSeparators (engine::skinMaxNames) + " different element and attribute names.", true);
    };
    const auto countNode = [&]
    {
        return ++nodes <= engine::skinMaxNodes
            || refuse ("The skin has more than " + withSeparators (engine::skinMaxNodes) + " elements and texts.", true);
    };

    using Kind = ParserReading::Event::Kind;
    ParserReading::read (text, [&] (const ParserReading::Event& e)
    {
        switch (e.kind)
        {
            case Kind::element:
                // From the first element on, no "<?" may appear anywhere, quoted or not
                // (a '<' is no valid character of an attribute value anyway).
                if (e.depth == 0 && text.find ("<?", e.at) != std::string_view::npos)
                    return refuse ("a skin layout cannot hold processing instructions inside its elements", false);
                return countNode() && countName (e.name);
            case Kind::children:
                return e.depth <= maxNestingDepth
                    || refuse ("the layout is nested more than " + juce::String (maxNestingDepth) + " elements deep", false);
            case Kind::text:
                return countNode();
            case Kind::doctype:
                return refuse ("a skin layout cannot hold a document type declaration", false);
            case Kind::attribute:
            {
                if (++attributes > engine::skinMaxAttributes)
                    return refuse ("The skin has more than " + withSeparators (engine::skinMaxAttributes) + " attributes.", true);
                if (! countName (e.name))
                    return false;
                if (e.value.chars > engine::skinMaxAttributeChars)
                {
                    // The element's place: the root, a widget (a child of the root whose
                    // tag names a widget kind), or another. A copy of the tag of its own:
                    // the framework reads one character past a length it is given.
                    const auto tag = juce::String (std::string (e.element));
                    const char* const owner = e.depth == 0 ? "the skin's root element"
                                            : e.depth == 1 && widgetKindForTag (tag) != WidgetKind::none ? "a skin widget"
                                                                                                        : "a skin element";
                    return refuse (juce::String ("An attribute of ") + owner + " is longer than "
                                   + withSeparators (engine::skinMaxAttributeChars) + " characters.", true);
                }
                references += e.value.references;
                if (references > engine::skinMaxAttributeReferences)
                    return refuse ("The skin's attribute values hold more than " + withSeparators (engine::skinMaxAttributeReferences)
                                   + " character references.", true);
                return true;
            }
        }
        return true;
    });
    return problem;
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
// The text the parser reads. Outside attribute values (in text, CDATA, comments and
// the names of a tag) a byte above 127 becomes '~'. In text it stands for itself only
// in an image's base-64 text, where it is skipped like any other character outside the
// alphabet, and '~' is read the same way (and, unlike '#', cannot turn an entity into
// a character reference); the parser then holds each such character in one byte
// instead of two, where a long text of 8-bit characters would be held twice its length,
// several times over, while it is parsed. In a tag's names the parser would read it as
// a letter or as an odd character depending on the host process's locale: as '~' it
// is always an odd character, which ends the name (no name a skin reads holds one).
// Attribute values keep every byte.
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
    size_t mappedTo = 0;
    const auto mapUpTo = [&text, &mappedTo] (size_t to)
    {
        for (; mappedTo < to && mappedTo < text.size(); ++mappedTo)
            if ((unsigned char) text[mappedTo] >= 0x80)
                text[mappedTo] = '~';
    };
    ParserReading::read (bytes, [&] (const ParserReading::Event& e)
    {
        if (e.kind == ParserReading::Event::Kind::attribute)
        {
            mapUpTo (e.value.begin);
            mappedTo = e.value.end;
        }
        return true;
    });
    mapUpTo (text.size());
    for (size_t k = 0; k + 1 < text.size(); ++k)
        if (text[k] == '&' && text[k + 1] == '<')
            text[k] = '~';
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
