// The keys of a skin widget's attributes: the layout element's attribute names, which
// the panel builder also uses as the names of the widget properties in which it keeps
// them, and under which the editor reads them back.
#pragma once

namespace skin::key
{
inline constexpr const char* image = "1";          // number of the skin image the widget draws
inline constexpr const char* function = "2";       // function ID (an integer, or a button's text)
inline constexpr const char* flag = "3";           // button toggles, keyboard note names, meter fade, fader horizontal
inline constexpr const char* range = "4";          // "low,high": keyboard keys, VU meter decibels
inline constexpr const char* justification = "5";  // label justification flags
inline constexpr const char* fontName = "6";
inline constexpr const char* fontHeight = "7";
inline constexpr const char* text = "8";           // button or label text
inline constexpr const char* groupMask = "9";      // groups the widget acts on, bit i for group i
inline constexpr const char* note = "10";          // a note button's note
inline constexpr const char* frameCount = "11";    // frames of a knob's or VU meter's film strip
} // namespace skin::key
