// Writes instrument files (.kwo) from a description in code, byte for byte in
// the layout that MInstrument::loadInstrumentFile reads. Records are written
// verbatim; embedded sound records follow the shared-record rule: only the
// first region that names a non-empty path carries a record, and a region with
// an empty path always carries its own.
#pragma once

#include "files/Records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
// Sample data of an embedded sound record. The record's type and sample width
// follow the instrument's storedSample16Bit: 16-bit integers (type 2) when it is
// set, 32-bit floats (type 4) otherwise.
struct KwoSound
{
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 1;
    std::vector<float> samples;     // interleaved, full scale 1.0

    std::int64_t frames() const { return channels > 0 ? (std::int64_t) samples.size() / channels : 0; }
};

struct KwoRegion
{
    std::string samplePath;          // as stored; '\' or '/' separators
    MRegionSettings settings;        // written verbatim
    KwoSound sound;                  // written only in embedded files, where this block carries a record

    KwoRegion();
};

struct KwoGroup
{
    std::string name;
    MGroupSettings settings;         // written verbatim (active field included)
    std::vector<KwoRegion> regions;

    KwoGroup();
};

struct KwoInstrument
{
    char magic[4] = { 'K', 'W', 'O', ' ' };
    std::int32_t version = 200;
    bool embedded = false;
    std::string name = "Test Instrument";
    std::string vendor = "Test Vendor";
    MInstrumentSettings settings;    // the defaults of a new instrument
    std::string extraText;
    std::vector<std::uint8_t> skinImage;
    std::string skinXml = "<skin/>";
    std::vector<std::string> strings;
    std::vector<KwoGroup> groups;

    KwoInstrument();
};

// Where the parts of a written file lie, for tests that damage a file on purpose.
struct KwoLayout
{
    struct Region
    {
        std::int64_t path = -1;
        std::int64_t soundRecord = -1;   // -1: this block carries no record
        std::int64_t regionRecord = -1;
    };
    struct Group
    {
        std::int64_t name = -1;
        std::int64_t record = -1;
        std::int64_t regionCount = -1;
        std::vector<Region> regions;
    };

    std::int64_t version = -1;
    std::int64_t name = -1;
    std::int64_t settings = -1;
    std::int64_t skinImageLength = -1;
    std::int64_t skinXml = -1;
    std::int64_t stringCount = -1;
    std::int64_t groupCount = -1;
    std::vector<Group> groups;
    std::int64_t size = 0;
};

// A region record that plays on every key and velocity, with no loop, the whole
// sample (end and loopEnd lie beyond any sample and are brought in on load) and
// a release of 100 ms.
MRegionSettings makeRegionSettings (int keyLow = 0, int keyHigh = 127, int velocityLow = 0, int velocityHigh = 127);

// The file's bytes.
std::vector<std::uint8_t> buildKwo (const KwoInstrument& instrument, KwoLayout* layout = nullptr);
// Writes the file; false when it cannot be written.
bool writeKwo (const std::string& path, const KwoInstrument& instrument, KwoLayout* layout = nullptr);
bool writeBytes (const std::string& path, const std::vector<std::uint8_t>& bytes);

// Little-endian patching of a built file.
void putInt32 (std::vector<std::uint8_t>& bytes, std::int64_t offset, std::int32_t value);
void putInt64 (std::vector<std::uint8_t>& bytes, std::int64_t offset, std::int64_t value);
} // namespace testsupport
