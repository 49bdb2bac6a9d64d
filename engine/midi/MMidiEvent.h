#pragma once

#include <cstdint>

// One queued MIDI event: status (upper four bits) and channel (lower four bits),
// two data bytes and the sample of the block at which it is dispatched.
//
// A few requests from other threads travel through the same queue so that they
// reach the audio thread in order with the notes: for those, `command` is not
// 0 and the MIDI fields carry the request's arguments.
struct MMidiEvent
{
    enum Command : std::uint8_t
    {
        midi = 0,
        activateGroup,      // group index = data1 + 256 * data2
        deactivateGroup,    // group index = data1 + 256 * data2
        releaseAllVoices,   // data1: 1 fast release, 0 normal release
        selectGroup         // group index = data1 + 256 * data2: the only active group
    };

    std::uint8_t statusByte = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t command = midi;
    std::int32_t sampleOffset = 0;
};
