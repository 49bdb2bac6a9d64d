// libFuzzer target: arbitrary bytes as a VST3 host hands a saved state back to the
// module (seeds: states the built module saved). The trailer check must give parts
// that fit the bytes and agree with the trailer's layout, the processor's part goes
// through the same readers as a restore, and a trailer written the framework's way
// behind any part is read back intact with its bypass value.
#include "HostStateTrailer.h"
#include "instrument/SavedState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

std::uint64_t sizeFieldOf (const std::uint8_t* data, std::size_t size)
{
    std::uint64_t value = 0;
    const std::size_t at = size - drn::hoststate::nameBytes - drn::hoststate::sizeFieldBytes;
    for (std::size_t i = 0; i < 8; ++i)
        value |= (std::uint64_t) data[at + i] << (8 * i);
    return value;
}

// What the framework's wrapper appends: a zero int64, its value tree with the one
// property "Bypass", the tree's size as int64 and the name.
void appendTrailer (std::vector<std::uint8_t>& out, bool bypass)
{
    static const char tree[] = "JUCEPrivateData\0\x01\x01" "Bypass\0\x01\x01";
    std::vector<std::uint8_t> privateData (tree, tree + sizeof (tree) - 1);
    privateData.push_back (bypass ? 2 : 3);
    privateData.push_back (0);   // no children

    out.insert (out.end(), 8, 0);
    out.insert (out.end(), privateData.begin(), privateData.end());
    for (int i = 0; i < 8; ++i)
        out.push_back ((std::uint8_t) ((std::uint64_t) privateData.size() >> (8 * i)));
    out.insert (out.end(), drn::hoststate::trailerName, drn::hoststate::trailerName + drn::hoststate::nameBytes);
}

// The processor's side of a restore: the path, then the saved-state block.
void restore (const std::uint8_t* data, std::size_t size)
{
    std::string path;
    std::size_t offset = 0;
    if (splitStateBlob (data, size, path, offset) != SavedStatePath::instrument)
        return;
    check (offset <= size);
    MSavedState state;
    parseSavedStateBlock (data + offset, size - offset, state);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using Trailer = drn::HostStateParts::Trailer;
    constexpr std::size_t tail = drn::hoststate::nameBytes + drn::hoststate::sizeFieldBytes;

    // An exact copy, so that a read past the input's end is caught.
    const std::vector<std::uint8_t> bytes (data, data + size);
    const auto parts = drn::splitHostState (bytes.data(), bytes.size());
    check (parts.stateBytes <= size);
    check (! parts.hasBypass || parts.trailer == Trailer::intact);

    const bool named = size >= tail
                    && std::memcmp (data + size - drn::hoststate::nameBytes, drn::hoststate::trailerName,
                                    drn::hoststate::nameBytes) == 0;
    switch (parts.trailer)
    {
        case Trailer::none:
            check (! named && parts.stateBytes == size);
            break;
        case Trailer::damaged:
            check (named && parts.stateBytes == size - tail);
            break;
        case Trailer::intact:
        {
            check (named);
            const std::uint64_t privateBytes = sizeFieldOf (data, size);
            check (parts.stateBytes + drn::hoststate::zeroFieldBytes + privateBytes + tail == size);
            for (std::size_t i = 0; i < drn::hoststate::zeroFieldBytes; ++i)
                check (data[parts.stateBytes + i] == 0);
            check (! parts.hasBypass || privateBytes > 0);
            break;
        }
    }
    if (parts.stateBytes > 0)
        restore (bytes.data(), parts.stateBytes);

    // Whatever the processor's part holds, the framework's own trailer behind it is
    // found intact, and carries its bypass value.
    for (const bool bypass : { false, true })
    {
        std::vector<std::uint8_t> saved (data, data + size);
        appendTrailer (saved, bypass);
        const auto again = drn::splitHostState (saved.data(), saved.size());
        check (again.trailer == Trailer::intact && again.stateBytes == size);
        check (again.hasBypass && again.bypass == bypass);
    }
    return 0;
}
