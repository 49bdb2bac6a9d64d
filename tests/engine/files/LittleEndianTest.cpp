// The little-endian reader and writer: byte order, sign, and a reader that stops
// at the end of its span.
#include "files/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

TEST (LittleEndian, ValuesWithTheHighBitSetKeepTheirBitsAndSign)
{
    const std::uint8_t b[8] = { 0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80 };
    EXPECT_EQ (le::getU16 (b), 0x8001u);
    EXPECT_EQ (le::getU32 (b), 0x7FFF8001u);
    EXPECT_EQ (le::getU32 (b + 4), 0x80000000u);
    EXPECT_EQ (le::getI32 (b + 4), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ (le::getU64 (b), 0x800000007FFF8001ull);
    EXPECT_EQ (le::getI64 (b), (std::int64_t) 0x800000007FFF8001ull);

    const std::uint8_t minusOne[8] = { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };
    EXPECT_EQ (le::getI32 (minusOne), -1);
    EXPECT_EQ (le::getI64 (minusOne), -1);
}

TEST (LittleEndian, WriterAndReaderRoundTrip)
{
    std::vector<std::uint8_t> bytes;
    le::Writer w (bytes);
    w.u8 (0xAB);
    w.u16 (0xFEDC);
    w.u32 (0x89ABCDEFu);
    w.i32 (-2);
    w.i32 (std::numeric_limits<std::int32_t>::min());
    w.u64 (0xFEDCBA9876543210ull);
    w.i64 (std::numeric_limits<std::int64_t>::min());
    w.bytes ("KWO ", 4);
    ASSERT_EQ (bytes.size(), 1u + 2 + 4 + 4 + 4 + 8 + 8 + 4);
    // The least significant byte comes first.
    EXPECT_EQ (bytes[1], 0xDC);
    EXPECT_EQ (bytes[2], 0xFE);
    EXPECT_EQ (bytes[3], 0xEF);

    le::Reader r (bytes.data(), bytes.size());
    EXPECT_EQ (r.u8(), 0xAB);
    EXPECT_EQ (r.u16(), 0xFEDC);
    EXPECT_EQ (r.u32(), 0x89ABCDEFu);
    EXPECT_EQ (r.i32(), -2);
    EXPECT_EQ (r.i32(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ (r.u64(), 0xFEDCBA9876543210ull);
    EXPECT_EQ (r.i64(), std::numeric_limits<std::int64_t>::min());
    char magic[4] = {};
    EXPECT_TRUE (r.read (magic, 4));
    EXPECT_EQ (std::string (magic, 4), "KWO ");
    EXPECT_TRUE (r.ok());
    EXPECT_EQ (r.remaining(), 0u);

    // The fixed-offset putters write what the getters read.
    std::uint8_t fixed[8] = {};
    le::putI32 (fixed, -123456789);
    EXPECT_EQ (le::getI32 (fixed), -123456789);
    le::putI64 (fixed, -1234567890123ll);
    EXPECT_EQ (le::getI64 (fixed), -1234567890123ll);
    le::putU16 (fixed, 0xBEEF);
    EXPECT_EQ (le::getU16 (fixed), 0xBEEF);
}

// Each read of a given width from a span of a given size: whether it fits, and
// that a read which does not fit gives zero, leaves the position and fails
// every later read, even one that would fit.
TEST (LittleEndian, ReaderStopsAtTheEndOfItsSpan)
{
    const std::uint8_t data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    struct Case { std::size_t size; int width; bool fits; };
    const Case cases[] = {
        { 0, 1, false }, { 1, 1, true },
        { 1, 2, false }, { 2, 2, true },
        { 3, 4, false }, { 4, 4, true },  { 5, 4, true },
        { 7, 8, false }, { 8, 8, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.size << ", width " << c.width);
        le::Reader r (data, c.size);
        std::uint64_t value = 0;
        switch (c.width)
        {
            case 1: value = r.u8(); break;
            case 2: value = r.u16(); break;
            case 4: value = r.u32(); break;
            default: value = r.u64(); break;
        }
        EXPECT_EQ (r.ok(), c.fits);
        if (c.fits)
        {
            EXPECT_EQ (value, le::getU64 (data) & (c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1));
            EXPECT_EQ (r.position(), (std::size_t) c.width);
        }
        else
        {
            EXPECT_EQ (value, 0u);
            EXPECT_EQ (r.position(), 0u);
            EXPECT_EQ (r.u8(), 0u);   // failed for good
            EXPECT_FALSE (r.ok());
        }
    }

    // Exactly at the end: nothing more, not even a byte or an empty copy past it.
    le::Reader r (data, 8);
    EXPECT_TRUE (r.skip (8));
    EXPECT_EQ (r.remaining(), 0u);
    EXPECT_TRUE (r.read (nullptr, 0));
    EXPECT_TRUE (r.ok());
    std::uint8_t one = 0xEE;
    EXPECT_FALSE (r.read (&one, 1));
    EXPECT_EQ (one, 0xEE);
    EXPECT_FALSE (r.ok());

    // A skip or copy larger than the span, and a null span.
    le::Reader big (data, 8);
    EXPECT_FALSE (big.skip (std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ (big.position(), 0u);
    le::Reader none (nullptr, 100);
    EXPECT_EQ (none.remaining(), 0u);
    EXPECT_EQ (none.i32(), 0);
    EXPECT_FALSE (none.ok());
}
