// Little-endian integers in files and saved state, independent of the host's
// byte order: fixed-offset getters and putters on raw bytes, a reader over a
// byte span that cannot read past its end, and a writer that appends to a
// byte vector.
//
// The reader never throws and never reads outside its span: a read that does
// not fit leaves the position where it was, gives zero and marks the reader
// failed; every later read fails too, so a caller may read a whole header and
// check ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace le
{
inline std::uint16_t getU16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) ((std::uint32_t) p[0] | (std::uint32_t) p[1] << 8);
}

inline std::uint32_t getU32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}

inline std::uint64_t getU64 (const std::uint8_t* p) noexcept
{
    return (std::uint64_t) getU32 (p) | (std::uint64_t) getU32 (p + 4) << 32;
}

// Two's complement, without relying on how the compiler narrows.
inline std::int32_t getI32 (const std::uint8_t* p) noexcept
{
    const std::uint32_t u = getU32 (p);
    std::int32_t v;
    std::memcpy (&v, &u, sizeof (v));
    return v;
}

inline std::int64_t getI64 (const std::uint8_t* p) noexcept
{
    const std::uint64_t u = getU64 (p);
    std::int64_t v;
    std::memcpy (&v, &u, sizeof (v));
    return v;
}

inline void putU16 (std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = (std::uint8_t) v;
    p[1] = (std::uint8_t) (v >> 8);
}

inline void putU32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

inline void putU64 (std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

inline void putI32 (std::uint8_t* p, std::int32_t v) noexcept { putU32 (p, (std::uint32_t) v); }
inline void putI64 (std::uint8_t* p, std::int64_t v) noexcept { putU64 (p, (std::uint64_t) v); }

// Reads forward through size bytes at data; see the top of this file.
class Reader
{
public:
    Reader (const void* data, std::size_t size) noexcept
        : bytes (static_cast<const std::uint8_t*> (data)), end (data != nullptr ? size : 0)
    {
    }

    bool ok() const noexcept { return good; }
    std::size_t position() const noexcept { return pos; }
    std::size_t remaining() const noexcept { return end - pos; }

    // Copies n bytes out; false (and nothing copied) when fewer are left.
    bool read (void* out, std::size_t n) noexcept
    {
        const std::uint8_t* p = take (n);
        if (p == nullptr)
            return false;
        if (n > 0)
            std::memcpy (out, p, n);
        return true;
    }

    bool skip (std::size_t n) noexcept { return take (n) != nullptr; }

    std::uint8_t u8() noexcept
    {
        const std::uint8_t* p = take (1);
        return p != nullptr ? *p : 0;
    }
    std::uint16_t u16() noexcept
    {
        const std::uint8_t* p = take (2);
        return p != nullptr ? getU16 (p) : 0;
    }
    std::uint32_t u32() noexcept
    {
        const std::uint8_t* p = take (4);
        return p != nullptr ? getU32 (p) : 0;
    }
    std::uint64_t u64() noexcept
    {
        const std::uint8_t* p = take (8);
        return p != nullptr ? getU64 (p) : 0;
    }
    std::int32_t i32() noexcept
    {
        const std::uint8_t* p = take (4);
        return p != nullptr ? getI32 (p) : 0;
    }
    std::int64_t i64() noexcept
    {
        const std::uint8_t* p = take (8);
        return p != nullptr ? getI64 (p) : 0;
    }

private:
    // The next n bytes, or null (and the reader failed) when they are not all there.
    const std::uint8_t* take (std::size_t n) noexcept
    {
        if (! good || n > end - pos)
        {
            good = false;
            return nullptr;
        }
        const std::uint8_t* p = bytes + pos;
        pos += n;
        return p;
    }

    const std::uint8_t* bytes;
    std::size_t end;
    std::size_t pos = 0;
    bool good = true;
};

// Appends little-endian values to a byte vector (which may throw when it cannot grow).
class Writer
{
public:
    explicit Writer (std::vector<std::uint8_t>& target) : out (target) {}

    std::size_t position() const noexcept { return out.size(); }

    void bytes (const void* data, std::size_t n)
    {
        const auto* p = static_cast<const std::uint8_t*> (data);
        out.insert (out.end(), p, p + n);
    }
    void u8 (std::uint8_t v) { out.push_back (v); }
    void u16 (std::uint16_t v) { append<2> (v); }
    void u32 (std::uint32_t v) { append<4> (v); }
    void u64 (std::uint64_t v) { append<8> (v); }
    void i32 (std::int32_t v) { append<4> ((std::uint32_t) v); }
    void i64 (std::int64_t v) { append<8> ((std::uint64_t) v); }

private:
    template <int N>
    void append (std::uint64_t v)
    {
        std::uint8_t b[N];
        for (int i = 0; i < N; ++i)
            b[i] = (std::uint8_t) (v >> (8 * i));
        out.insert (out.end(), b, b + N);
    }

    std::vector<std::uint8_t>& out;
};
} // namespace le
