// What a VST3 host hands back to the module when it restores a project: the state
// the processor wrote, followed by the framework wrapper's own trailer:
//
//   [processor state][int64 0][private data, p bytes][int64 p][15 bytes "JUCEPrivateData"]
//
// (integers little-endian). The private data is a serialised value tree of type
// "JUCEPrivateData" with one property, "Bypass". The wrapper compiled into the module
// calls splitHostState before it passes anything on, so that a project damaged on
// disk reaches neither the framework's tree reader nor the processor with sizes
// that do not fit the bytes present.
//
// Plain C++, no framework: the VST3 wrapper and the fuzz target both include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drn
{
struct HostStateParts
{
    enum class Trailer
    {
        none,      // no trailer: everything is the processor's
        intact,    // a trailer whose size, zero field and private data all check out
        damaged    // ends in the trailer's name, but the rest does not fit: its content is dropped
    };

    Trailer trailer = Trailer::none;
    std::size_t stateBytes = 0;   // the processor's part: this many bytes from the start
    bool hasBypass = false;       // the private data holds a readable "Bypass" value
    bool bypass = false;
};

namespace hoststate
{
constexpr char trailerName[] = "JUCEPrivateData";
constexpr std::size_t nameBytes = sizeof (trailerName) - 1;
constexpr std::size_t sizeFieldBytes = 8;
constexpr std::size_t zeroFieldBytes = 8;

// Reads the private data within its bounds; every read fails rather than run past the end.
class Reader
{
public:
    Reader (const std::uint8_t* bytes, std::size_t size) noexcept : p (bytes), left (size) {}

    std::size_t remaining() const noexcept { return left; }

    bool byte (std::uint8_t& out) noexcept
    {
        if (left == 0)
            return false;
        out = *p++;
        --left;
        return true;
    }

    bool skip (std::size_t n) noexcept
    {
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    }

    // A zero-terminated string that ends inside the data; out points at its first byte.
    bool string (const char*& out, std::size_t& length) noexcept
    {
        const void* zero = std::memchr (p, 0, left);
        if (zero == nullptr)
            return false;
        out = reinterpret_cast<const char*> (p);
        length = (std::size_t) (static_cast<const std::uint8_t*> (zero) - p);
        return skip (length + 1);
    }

    // The framework's compressed integer: a byte holding the sign (bit 7) and the
    // number of bytes that follow (at most 4), then the magnitude little-endian.
    bool compressedInt (std::int64_t& out) noexcept
    {
        std::uint8_t head = 0;
        if (! byte (head))
            return false;
        const int count = head & 0x7f;
        if (count > 4)
            return false;
        std::uint32_t magnitude = 0;
        for (int i = 0; i < count; ++i)
        {
            std::uint8_t b = 0;
            if (! byte (b))
                return false;
            magnitude |= (std::uint32_t) b << (8 * i);
        }
        out = (head & 0x80) != 0 ? -(std::int64_t) magnitude : (std::int64_t) magnitude;
        return true;
    }

private:
    const std::uint8_t* p;
    std::size_t left;
};

inline bool equals (const char* text, std::size_t length, const char* expected) noexcept
{
    return length == std::strlen (expected) && std::memcmp (text, expected, length) == 0;
}

// The private data as the wrapper writes it: the tree's type, its properties (each a
// name and a value whose byte count comes first) and no children, ending exactly at
// the end of the data. Values of other kinds than single numbers, flags and texts, and
// anything that does not fit, make the whole private data unreadable.
inline bool readPrivateData (const std::uint8_t* data, std::size_t size, bool& hasBypass, bool& bypass) noexcept
{
    Reader in (data, size);
    const char* text = nullptr;
    std::size_t length = 0;
    if (! in.string (text, length) || ! equals (text, length, trailerName))
        return false;

    std::int64_t properties = 0;
    if (! in.compressedInt (properties) || properties < 0 || (std::uint64_t) properties > in.remaining())
        return false;

    bool found = false, value = false;
    for (std::int64_t i = 0; i < properties; ++i)
    {
        if (! in.string (text, length) || length == 0)
            return false;
        std::int64_t valueBytes = 0;
        if (! in.compressedInt (valueBytes) || valueBytes < 0 || (std::uint64_t) valueBytes > in.remaining())
            return false;
        if (valueBytes == 0)
            continue;   // a void value

        std::uint8_t kind = 0;
        in.byte (kind);
        const auto payload = (std::size_t) valueBytes - 1;
        // Kinds: 1 int32, 2 true, 3 false, 4 double, 5 text, 6 int64, 8 binary, 9 undefined.
        bool flag = false, isFlag = false;
        switch (kind)
        {
            case 1:
            case 6:
            {
                if (payload != (kind == 1 ? 4u : 8u))
                    return false;
                std::uint8_t b = 0;
                for (std::size_t k = 0; k < payload; ++k)
                {
                    in.byte (b);
                    flag = flag || b != 0;
                }
                isFlag = true;
                break;
            }
            case 2:
            case 3:
                if (payload != 0)
                    return false;
                flag = kind == 2;
                isFlag = true;
                break;
            case 4:
                if (payload != 8 || ! in.skip (payload))
                    return false;
                break;
            case 5:
            case 8:
            case 9:
                if (! in.skip (payload))
                    return false;
                break;
            default:
                return false;
        }
        // A later property of the same name replaces an earlier one, as in the tree.
        if (equals (text, length, "Bypass"))
        {
            found = isFlag;
            value = flag;
        }
    }

    std::int64_t children = 0;
    if (! in.compressedInt (children) || children != 0 || in.remaining() != 0)
        return false;

    hasBypass = found;
    bypass = value;
    return true;
}
} // namespace hoststate

// Splits the bytes a VST3 host handed to the module. An intact trailer gives the
// processor's part exactly and the bypass value it carries. A damaged one (a size that
// does not fit, a zero field that is not zero, private data that does not read to its
// end) carries nothing; the processor is then given everything in front of the size
// field, and its own reader ignores what follows its last record. Without a trailer
// the processor is given everything.
inline HostStateParts splitHostState (const void* data, std::size_t size) noexcept
{
    HostStateParts parts;
    if (data == nullptr || size == 0)
        return parts;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    parts.stateBytes = size;
    if (size < hoststate::nameBytes + hoststate::sizeFieldBytes
        || std::memcmp (bytes + size - hoststate::nameBytes, hoststate::trailerName, hoststate::nameBytes) != 0)
        return parts;

    const std::size_t sizeField = size - hoststate::nameBytes - hoststate::sizeFieldBytes;
    std::uint64_t privateBytes = 0;
    for (std::size_t i = 0; i < hoststate::sizeFieldBytes; ++i)
        privateBytes |= (std::uint64_t) bytes[sizeField + i] << (8 * i);

    parts.trailer = HostStateParts::Trailer::damaged;
    parts.stateBytes = sizeField;
    if (sizeField < hoststate::zeroFieldBytes || privateBytes > sizeField - hoststate::zeroFieldBytes)
        return parts;

    const std::size_t privateStart = sizeField - (std::size_t) privateBytes;
    const std::size_t zeroField = privateStart - hoststate::zeroFieldBytes;
    for (std::size_t i = 0; i < hoststate::zeroFieldBytes; ++i)
        if (bytes[zeroField + i] != 0)
            return parts;

    bool hasBypass = false, bypass = false;
    if (privateBytes > 0
        && ! hoststate::readPrivateData (bytes + privateStart, (std::size_t) privateBytes, hasBypass, bypass))
        return parts;

    parts.trailer = HostStateParts::Trailer::intact;
    parts.stateBytes = zeroField;
    parts.hasBypass = hasBypass;
    parts.bypass = bypass;
    return parts;
}
} // namespace drn
