/*
 * Checks the settings records byte for byte. Each defaults function runs over a record first
 * filled with a junk byte, so any field it leaves unset, reserved bytes included, shows up as a
 * mismatch; resetInstrumentSettingsFields is checked to restore volume while keeping stored
 * choices, mode and switches.
 */
#include "files/Records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Copies through memcpy, so a field at any offset can be read as any type without an aligned cast;
// offset plus sizeof (T) must stay inside the record.
template <typename T>
T readAt (const void* record, size_t offset)
{
    T value;
    std::memcpy (&value, static_cast<const unsigned char*> (record) + offset, sizeof (T));
    return value;
}

bool allZero (const unsigned char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace

TEST (Records, InstrumentDefaultsByteForByte)
{
    MInstrumentSettings s;
    // The 0xAB fill makes every byte non-zero, so a field or padding byte the defaults skip fails
    // its check.
    std::memset (&s, 0xAB, sizeof (s));
    setInstrumentSettingsDefaults (s);

    // The first eight 32-bit fields sit at offsets 0 to 28: i = 6 reads offset 24 and expects 32.
    const int32_t head[8] = { 44100, 44100, 1, 1, 1, 1, 32, 32 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (readAt<int32_t> (&s, size_t (i) * 4), head[i]) << "offset " << i * 4;

    // Offsets are raw byte positions, so these tables also pin the record's layout; floats are
    // compared exactly.
    struct { size_t offset; float value; } floats[] = {
        { 44, 0.0f }, { 48, 0.0f }, { 52, 0.0f }, { 68, 3.0f }, { 72, 0.0f }, { 76, 0.0f }, { 96, 0.0f },
        { 112, 1.0f }, { 116, 0.7f }, { 120, 0.5f }, { 140, 0.25f }, { 148, 0.01f }, { 152, 0.5f },
        { 160, 0.5f }, { 164, 0.5f }, { 168, 0.5f }, { 176, 0.6f }, { 180, 1.0f }, { 184, 0.7f }, { 188, 0.5f },
    };
    for (auto& f : floats)
        EXPECT_EQ (readAt<float> (&s, f.offset), f.value) << "offset " << f.offset;

    struct { size_t offset; int32_t value; } ints[] = {
        { 32, 2 }, { 36, 0 }, { 40, 0 }, { 56, 0 }, { 60, 1 }, { 64, 1 }, { 80, -48 }, { 84, 0 }, { 88, 0 },
        { 92, 0 }, { 100, 0 }, { 104, 1 }, { 108, 0 }, { 124, 0 }, { 128, 0 }, { 132, 0 }, { 136, 0 },
        { 144, 0 }, { 156, 0 }, { 172, 0 },
    };
    for (auto& i : ints)
        EXPECT_EQ (readAt<int32_t> (&s, i.offset), i.value) << "offset " << i.offset;

    EXPECT_TRUE (allZero (s.reserved192, sizeof (s.reserved192)));
}

TEST (Records, ResetLeavesStoredChoicesModeAndSwitchesAlone)
{
    MInstrumentSettings s;
    setInstrumentSettingsDefaults (s);
    s.streamFrames = 1000;
    s.voiceMode = 2;
    s.glideTime = 50.0f;
    s.filterType = 1;
    s.colour = 0x11223344;
    s.reverbOn = 1;
    s.delaySyncLeft = 3;
    s.fixedVelocity = 100;
    s.volume = -6.0f;
    s.reserved192[5] = 7;
    // Of the fields changed above, only volume goes back to its default, 0.
    resetInstrumentSettingsFields (s);
    EXPECT_EQ (s.streamFrames, 1000);
    EXPECT_EQ (s.voiceMode, 2);
    EXPECT_EQ (s.glideTime, 50.0f);
    EXPECT_EQ (s.filterType, 1);
    EXPECT_EQ (s.colour, 0x11223344);
    EXPECT_EQ (s.reverbOn, 1);
    EXPECT_EQ (s.delaySyncLeft, 3);
    EXPECT_EQ (s.fixedVelocity, 100);
    EXPECT_EQ (s.reserved192[5], 7);
    EXPECT_EQ (s.volume, 0.0f);
}

TEST (Records, GroupDefaults)
{
    MGroupSettings g;
    // A different junk byte, 0x5A, checks the group defaults the same way.
    std::memset (&g, 0x5A, sizeof (g));
    setGroupSettingsDefaults (g);
    EXPECT_EQ (g.rule, 0);
    EXPECT_EQ (g.controller, 1);
    EXPECT_EQ (g.keyLow, 0);
    EXPECT_EQ (g.keyHigh, 127);
    EXPECT_EQ (g.velocityLow, 0);
    EXPECT_EQ (g.velocityHigh, 127);
    EXPECT_EQ (g.attackScale, 1.0f);
    EXPECT_EQ (g.decayScale, 1.0f);
    EXPECT_EQ (g.sustainScale, 1.0f);
    EXPECT_EQ (g.releaseScale, 1.0f);
    EXPECT_EQ (g.volume, 0.0f);
    EXPECT_EQ (g.outputPair, 0);
    EXPECT_EQ (g.active, 0);
    EXPECT_TRUE (allZero (g.reserved96, sizeof (g.reserved96)));
}
