// The state that a host keeps in its project, as one block of bytes (the blob):
//
//   offset    size       content
//   0         p          path of the loaded instrument, UTF-8, ending in one zero
//                        byte (p = 1 .. 4096; an empty path is the zero byte alone)
//   p         592        MInstrumentSettings, byte for byte
//   p + 592   4          int32 n: number of groups
//   p + 596   4          int32: position of the current group, -1 for none
//   p + 600   580 x n    MGroupSettings of every group, in group order
//
// Little-endian, no header or version. Everything after the path's zero byte is
// the saved-state block: the part that is applied once the instrument has loaded.
//
// The blob comes from outside. Nothing is taken from it before every size and
// count has been checked against the bytes present, and a blob that fails a check
// yields nothing at all. The records read from it pass through the same sanitiser
// as the records of an instrument file.
#pragma once

#include "files/Records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MInstrument;

// A saved-state block, taken apart.
struct MSavedState
{
    MInstrumentSettings settings {};
    std::int32_t currentGroup = -1;
    std::vector<MGroupSettings> groups;
};

// A saved-state block read in place: its settings record (sanitised) and position of
// the current group, and the group records left where they are in the block's bytes
// until someone asks for one. The bytes must outlive the view.
struct MSavedStateView
{
    MInstrumentSettings settings {};
    std::int32_t currentGroup = -1;
    std::int32_t groupCount = 0;
    const std::uint8_t* records = nullptr;   // groupCount records of 580 bytes

    // Record i (0 .. groupCount - 1), sanitised.
    MGroupSettings group (std::int32_t i) const noexcept;
    // The bytes of the block up to its last record.
    std::size_t blockBytes() const noexcept;
};

// The bytes of a saved state, copied once and then shared read-only: a restore that
// waits for its instrument, the job that applies it and a save meanwhile all read the
// same copy, which is freed when the last of them lets go. Held bytes count in the
// engine's memory figures (engineMemoryBytesInUse).
class MSavedStateBytes
{
public:
    MSavedStateBytes() = default;

    // A copy of size bytes; empty when size is 0 or the memory cannot be had.
    static MSavedStateBytes copyOf (const void* data, std::size_t size) noexcept;

    // The bytes from offset on (none past the end), sharing this copy.
    MSavedStateBytes from (std::size_t offset) const noexcept;

    const std::uint8_t* data() const noexcept { return start; }
    std::size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }
    void reset() noexcept { *this = MSavedStateBytes(); }

private:
    std::shared_ptr<const std::uint8_t> storage;
    const std::uint8_t* start = nullptr;
    std::size_t length = 0;
};

enum class SavedStatePath
{
    instrument,     // a path, and the block that follows it
    noInstrument,   // saved before any instrument loaded: restores nothing
    malformed       // no zero byte within the longest path: restores nothing
};

// Finds the path at the head of a blob. On `instrument`, path holds its bytes and
// blockOffset the position of the first byte after its zero byte.
SavedStatePath splitStateBlob (const void* data, std::size_t size, std::string& path, std::size_t& blockOffset);

// Reads and checks a saved-state block: at least the settings record, the count
// and the current group's position; a count of 0 or more whose records are all
// present. Bytes after the last record are ignored. On success every record of
// `out` has been sanitised; on failure `out` is left untouched.
bool parseSavedStateBlock (const void* data, std::size_t size, MSavedState& out);

// The same checks, without copying any group record: the view points into data.
bool readSavedStateBlock (const void* data, std::size_t size, MSavedStateView& out) noexcept;

// The longest prefix of text of at most maxBytes bytes that ends between whole
// UTF-8 characters.
std::string cutUtf8 (const std::string& text, std::size_t maxBytes);

// Appends a blob: the path (cut to the longest path the format holds) with its
// zero byte, then the block of the state.
void appendStateBlob (std::vector<std::uint8_t>& out, const std::string& path, const MSavedState& state);

// The state of an instrument: its settings record, its current group's position and
// the record of every group. The caller keeps the group list from changing meanwhile.
MSavedState captureSavedState (const MInstrument& instrument);

// Writes a saved state into an instrument: the restored subset of the settings record
// (offsets 32 to 75, 80 to 87, 92 to 99 and 108 to 191), then updateParameters; and,
// when the saved group count equals the instrument's, every group record (activating
// the groups whose saved active flag is set, after deactivating all) and the current
// group. The caller keeps the render and every other user of the group list away
// meanwhile.
void restoreSavedState (MInstrument& instrument, const MSavedState& state);

// The same from a view: each group record is read straight from the block into its
// group, and only when the count matches (records that cannot apply are never copied).
void restoreSavedState (MInstrument& instrument, const MSavedStateView& state);
