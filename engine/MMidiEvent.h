#pragma once

#include <cstdint>

// One queued MIDI event: status (upper four bits) and channel (lower four bits),
// two data bytes and the sample of the block at which it is dispatched.
struct MMidiEvent
{
    std::uint8_t statusByte = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::int32_t sampleOffset = 0;
};
