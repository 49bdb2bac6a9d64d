// Reading instrument files (.kwo): the string reader, the header reader used
// by the instrument list, and the resolution of sample paths, which were
// written on Windows and may use '\' or '/' as separators.
//
// Layout of a file (all integers little-endian, strings zero-terminated):
//   "KWO ", int32 version, 1 byte embedded flag, name, vendor,
//   MInstrumentSettings (592 bytes), extra text, int32 skin image length and
//   its bytes, skin layout XML, int32 string count and the strings,
//   int32 group count, then per group: name, MGroupSettings (580 bytes),
//   int32 region count, then per region: sample path, the embedded sound
//   record (embedded files only, first occurrence of a non-empty path),
//   MRegionSettings (608 bytes).
// MInstrument::loadInstrumentFile reads a whole file into an instrument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Closes a C stream when its owner goes.
struct FileCloser
{
    void operator() (std::FILE* f) const noexcept { if (f != nullptr) std::fclose (f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads one zero-terminated string of at most limit - 1 bytes before its zero;
// never reads more than limit bytes. The result is the bytes before the zero,
// or what was read when the file ended or the limit was reached first.
std::string readString (std::FILE* stream, int limit);

// As above, and tells whether the string was whole: false when the file ended
// before the zero or the limit was reached without one.
bool readString (std::FILE* stream, int limit, std::string& result);

// Reads the head of the instrument file at path: puts the vendor (wantVendor)
// or the name into text and returns the instrument colour (0xAARRGGBB).
// Returns 0 and leaves text unchanged when the file cannot be opened or does
// not start with "KWO "; the colour is 0 when the file ends before it.
std::int32_t readInstrumentHeader (const std::string& path, std::string& text, bool wantVendor);

// The full native path of a region's sample. Relative sample paths are taken
// relative to the instrument file's folder, "..\" or "../" steps climb from it.
// Empty paths, absolute paths and Windows drive paths ("C:\...") come back
// unchanged apart from native separators; drive paths come back exactly as
// written (they cannot exist here, see isDrivePath).
std::string resolveSamplePath (std::string samplePath, const std::string& instrumentPath);
