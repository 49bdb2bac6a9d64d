// Readers for the attribute values of a skin layout: integers, flags, colours and
// "a,b" pairs, with the defaults the skin format gives them. Plain text in, values
// out: nothing here needs a window.
#pragma once

#include "EngineConstants.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace skin
{
// Decimal integer: leading blanks skipped, an optional sign, then the digits up to the
// first other character; no digits gives 0. Values beyond the int range saturate.
int readInt (const juce::String& text) noexcept;

// True when the first non-blank character is one of 1, t, T, y, Y.
bool readFlag (const juce::String& text) noexcept;

// Every hexadecimal digit counts, anything else is skipped; the last eight digits give
// an ARGB value (so six digits leave the alpha at 0).
std::uint32_t readColour (const juce::String& text) noexcept;

// "a,b": the integers before and after the first comma; without a comma b is 0.
std::pair<int, int> readPair (const juce::String& text) noexcept;

// The attribute's text, or an empty text when absent (names compared exactly).
juce::String text (const juce::XmlElement& element, const char* name);
bool has (const juce::XmlElement& element, const char* name);
// The attribute read as an integer, or fallback when it is absent.
int integer (const juce::XmlElement& element, const char* name, int fallback);

// The framework colour IDs that a skin may set on a widget; the attribute that sets
// one is named by the decimal value of ID + 100.
constexpr std::array<int, 15> skinColourIds {
    0x1001312,   // slider rotary outline
    0x1001311,   // slider rotary fill
    0x1000100,   // text button
    0x1000101,   // text button when on
    0x1000281,   // label text
    0x1005000,   // keyboard white note
    0x1005001,   // keyboard black note
    0x1005003,   // keyboard mouse-over overlay
    0x1005004,   // keyboard key-down overlay
    0x1005002,   // keyboard key separator line
    0x1000a00,   // combo box text
    0x1000c00,   // combo box outline
    0x1000d00,   // combo box button
    0x1000e00,   // combo box arrow
    0x1000b00,   // combo box background
};
juce::String colourAttributeName (int colourId);

// Sizes and positions a skin may give, kept where the framework and the host can work
// with them.
constexpr int maxPanelSide = engine::skinMaxPanelSide;
int clampSide (int value) noexcept;       // 0 .. maxPanelSide
int clampPosition (int value) noexcept;   // -maxPanelSide .. maxPanelSide
} // namespace skin
