/*
 * Converts single samples at the edge values of each width: 8-bit data is unsigned with 0x80 as
 * silence, wider data is signed little-endian, 32-bit data converts only to float, and widths 0
 * and 5 are rejected.
 */
#include "files/SampleConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST (SampleConversion, EdgeValues)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        int bytesPerSample;
        std::int16_t int16;
        float flt;
    };
    const Case cases[] = {
        { { 0x80 }, 1, 0, 0.0f },
        { { 0x00 }, 1, -32768, -1.0f },
        { { 0xFF }, 1, 32512, 0.9921875f },
        { { 0x00, 0x80 }, 2, -32768, -1.0f },
        { { 0xFF, 0x7F }, 2, 32767, 32767.0f / 32768.0f },
        { { 0xFF, 0xFF, 0x7F }, 3, 32767, 0.99999988f },
        { { 0x00, 0x00, 0x80 }, 3, -32768, -1.0f },
        { { 0x80, 0xFF, 0xFF }, 3, 0, -128.0f / 8388608.0f },   // -128: truncated toward zero
        { { 0x00, 0xFF, 0xFF }, 3, -1, -256.0f / 8388608.0f },
        { { 0x00, 0x00, 0x00, 0x80 }, 4, 0, -1.0f },
        { { 0xFF, 0xFF, 0xFF, 0x7F }, 4, 0, 1.0f },             // rounds to 1.0 in single precision
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytesPerSample);
        float f = 99.0f;
        ASSERT_TRUE (convertPcmToFloat (c.bytes.data(), &f, 1, c.bytesPerSample));
        EXPECT_EQ (f, c.flt);
        std::int16_t i = 99;
        // The int16 converter is expected to refuse 4-byte data, so its output is only checked for
        // narrower widths.
        EXPECT_EQ (convertPcmToInt16 (c.bytes.data(), &i, 1, c.bytesPerSample), c.bytesPerSample != 4);
        if (c.bytesPerSample != 4)
            EXPECT_EQ (i, c.int16);
    }
    std::int16_t i = 0;
    float f = 0;
    const std::uint8_t raw[8] = {};
    EXPECT_FALSE (convertPcmToInt16 (raw, &i, 1, 5));
    EXPECT_FALSE (convertPcmToFloat (raw, &f, 1, 0));
}
