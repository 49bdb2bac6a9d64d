// Loading an instrument file into the instrument. The file is untrusted: every
// count and size is checked against the bytes really left in the file before
// anything is allocated, strings must end within their limits, and a file that
// ends early or holds impossible sizes fails to load. A failed load leaves the
// instrument cleared (no groups, no regions, no open instrument file) with a
// voice pool that matches its settings.
#include "instrument/MInstrument.h"

#include "EngineConstants.h"
#include "files/InstrumentFile.h"
#include "files/LittleEndian.h"
#include "instrument/MRegion.h"
#include "instrument/RecordSanitiser.h"
#include "platform/Platform.h"

#include <cstring>
#include <memory>
#include <unordered_map>

namespace
{
const char* const loadErrorOverBudget =
    "The instrument needs more sample memory than the player allows: 64 MiB plus eight times the sample data "
    "that its files hold.";
static_assert (engine::sampleMemoryAllowanceBytes == 64ull << 20 && engine::sampleMemoryBytesFactor == 8,
               "the message names the sample memory limit");
const char* const loadErrorNoMemory = "There is not enough memory to load the instrument.";
const char* const loadErrorSkinImageTooLarge =
    "The instrument's skin image is larger than the player accepts: at most 64 MiB.";
const char* const loadErrorSkinTextTooLarge =
    "The instrument's skin text is larger than the player accepts: less than 50 MiB.";
static_assert (engine::skinImageLimit == 64 * 1024 * 1024 && engine::skinXmlLimit == 50 * 1024 * 1024,
               "the messages name the skin limits");

// Fixed part of a group block: an empty name, the record and the region count.
constexpr std::int64_t minGroupBlockBytes = 1 + (std::int64_t) sizeof (MGroupSettings) + 4;
// Fixed part of a region block: an empty path and the record.
constexpr std::int64_t minRegionBlockBytes = 1 + (std::int64_t) sizeof (MRegionSettings);

// Reads from the instrument file and knows how much of it is left.
struct FileReader
{
    std::FILE* file;
    std::int64_t size;

    std::int64_t position() const noexcept { return plat::fileTell (file); }
    std::int64_t remaining() const noexcept
    {
        const std::int64_t pos = position();
        return pos < 0 || pos > size ? 0 : size - pos;
    }
    bool seek (std::int64_t pos) const noexcept { return pos >= 0 && pos <= size && plat::fileSeek (file, pos, SEEK_SET); }
    bool read (void* data, std::size_t bytes) const noexcept { return std::fread (data, 1, bytes, file) == bytes; }
    bool readInt32 (std::int32_t& value) const noexcept
    {
        std::uint8_t b[4];
        if (! read (b, 4))
            return false;
        value = le::getI32 (b);
        return true;
    }
    bool readString (std::string& text, int limit) const { return ::readString (file, limit, text); }

    // A count of items of at least minItemBytes each; negative counts as none.
    // False when the items cannot all fit in what is left of the file.
    bool readCount (std::int32_t& count, std::int64_t minItemBytes) const noexcept
    {
        if (! readInt32 (count))
            return false;
        if (count < 0)
            count = 0;
        return (std::int64_t) count <= remaining() / minItemBytes;
    }
};

// The instrument-wide part of the file, read in full before any of it is taken over.
struct FileHead
{
    bool embedded = false;
    std::string name, vendor, extraText, skinXml;
    MInstrumentSettings settings;
    std::shared_ptr<const std::vector<std::uint8_t>> image;
};

enum class Outcome
{
    carryOn,    // the pass went through; the load goes on
    failed,     // the file is damaged or memory ran out: the instrument is cleared
    cancelled,  // the delegate stopped the load: what was read so far stays
};

// One load of one instrument file, in passes:
//   1. readHead      magic, version, embedded flag, names, settings, skin, string list
//   2. takeHead      the head in force: sanitised settings, stored choices, voice pool
//   3. readGroups    each group's record and its region blocks, in file order:
//      3a. openSound     the region's sound: the embedded record or a WAVE file
//      3b. report        the delegate's progress (it may cancel)
//      3c. finishRegion  region record, clamps, membership of the group
//      3d. locateMissing the delegate's answer for a sound that did not open
//   4. provideStreamBuffers  the voices' stream buffers, when a region needs them
//   5. publish       the open file for embedded sounds, active and current group,
//                    parameters
class InstrumentFileLoad
{
public:
    InstrumentFileLoad (MInstrument& target, const std::string& filePath, FileHandle openFile, std::int64_t fileSize)
        : instrument (target), path (filePath), file (std::move (openFile)), in { file.get(), fileSize }
    {
    }

    bool run()
    {
        FileHead head;
        if (! readHead (head))
            return fail();
        takeHead (head);

        switch (readGroups())
        {
            case Outcome::failed: return fail();
            case Outcome::cancelled: return provideStreamBuffers() ? cancel() : fail();
            case Outcome::carryOn: break;
        }

        if (! provideStreamBuffers())
            return fail();
        publish();
        return true;
    }

private:
    // ---- 1. head -------------------------------------------------------------------------
    bool readHead (FileHead& head)
    {
        char magic[4];
        std::int32_t version = 0;
        if (! in.read (magic, 4) || std::memcmp (magic, "KWO ", 4) != 0 || ! in.readInt32 (version)
            || version < engine::minInstrumentFileVersion)
            return false;

        std::uint8_t embeddedFlag = 0;
        if (! in.read (&embeddedFlag, 1))
            return false;
        head.embedded = embeddedFlag != 0;

        if (! in.readString (head.name, engine::instrumentStringLimit) || ! in.readString (head.vendor, engine::instrumentStringLimit)
            || ! in.read (&head.settings, sizeof (head.settings))
            || ! in.readString (head.extraText, engine::instrumentStringLimit))
            return false;

        std::int32_t imageSize = 0;
        if (! in.readInt32 (imageSize) || imageSize < 0 || (std::int64_t) imageSize > in.remaining())
            return false;
        if (imageSize > engine::skinImageLimit)
            return skinTooLarge (loadErrorSkinImageTooLarge);
        if (imageSize > 0)
        {
            auto image = std::make_shared<std::vector<std::uint8_t>> ((std::size_t) imageSize);
            if (! in.read (image->data(), image->size()))
                return false;
            head.image = std::move (image);
        }

        if (! in.readString (head.skinXml, engine::skinXmlLimit))
            return head.skinXml.size() >= (std::size_t) engine::skinXmlLimit ? skinTooLarge (loadErrorSkinTextTooLarge) : false;

        // A list of strings that nothing uses; each is read past.
        std::int32_t stringCount = 0;
        if (! in.readCount (stringCount, 1))
            return false;
        for (std::int32_t i = 0; i < stringCount; ++i)
        {
            std::string unused;
            if (! in.readString (unused, engine::instrumentStringLimit))
                return false;
        }
        return true;
    }

    // ---- 2. head in force ---------------------------------------------------------------
    void takeHead (FileHead& head)
    {
        embedded = head.embedded;
        instrument.name = std::move (head.name);
        instrument.vendor = std::move (head.vendor);
        sanitiseInstrumentSettings (head.settings);
        instrument.settings = head.settings;
        instrument.extraText = std::move (head.extraText);
        instrument.skinImage = std::move (head.image);
        instrument.skinXml = std::move (head.skinXml);

        instrument.applyStoredSettings();
        // The stream buffers follow once the regions show whether any needs them.
        instrument.createVoices (false);
        sampleBytes = instrument.settings.sample16Bit != 0 ? 2 : 4;
    }

    // ---- 3. groups and regions ------------------------------------------------------------
    Outcome readGroups()
    {
        if (! in.readCount (groupCount, minGroupBlockBytes))
            return Outcome::failed;

        for (std::int32_t g = 0; g < groupCount; ++g)
        {
            std::string groupName;
            if (! in.readString (groupName, engine::instrumentStringLimit))
                return Outcome::failed;

            MGroup* group = instrument.addGroup (groupName);
            MGroupSettings groupSettings;
            if (! in.read (&groupSettings, sizeof (groupSettings)))
                return Outcome::failed;
            sanitiseGroupSettings (groupSettings);
            // The active flag mirrors membership of the active list; the stored
            // value only decides whether the group is activated below.
            const bool storedActive = groupSettings.active == 1;
            groupSettings.active = 0;
            group->settings = groupSettings;

            std::int32_t regionCount = 0;
            if (! in.readCount (regionCount, minRegionBlockBytes))
                return Outcome::failed;

            for (std::int32_t r = 0; r < regionCount; ++r)
            {
                const Outcome outcome = readRegion (*group, groupName, g, r, regionCount);
                if (outcome != Outcome::carryOn)
                    return outcome;
            }

            group->updateRegions();
            if (storedActive)
                instrument.activateGroup (group);
        }
        return Outcome::carryOn;
    }

    // One region block: sample path, the embedded record where there is one, the region record.
    Outcome readRegion (MGroup& group, const std::string& groupName, std::int32_t g, std::int32_t r, std::int32_t regionCount)
    {
        std::string samplePath;
        if (! in.readString (samplePath, engine::instrumentStringLimit))
            return Outcome::failed;
        const std::string full = resolveSamplePath (samplePath, path);

        std::unique_ptr<MRegion> region;
        if (! openSound (samplePath, full, region))
            return Outcome::failed;

        if (! report (groupName, samplePath, g, r, regionCount))
            return Outcome::cancelled;

        if (region != nullptr && region->isValid())
            return finishRegion (group, std::move (region)) ? Outcome::carryOn : Outcome::failed;
        region.reset();

        bool supplied = false;
        if (! locateMissing (group, full, supplied))
            return Outcome::failed;
        if (! supplied && ! skipRegionRecord())
            return Outcome::failed;
        return Outcome::carryOn;
    }

    // ---- 3a. the region's sound -----------------------------------------------------------
    // Creates the region of a block. Embedded: from the record that follows the
    // path, or from the record of an earlier block with the same non-empty path;
    // the file is left at the block's region record. Otherwise from the WAVE file
    // at full; a Windows drive path cannot exist on another system and leaves
    // the region null (a missing sample). False when the file is damaged or the
    // load is over its memory budget.
    bool openSound (const std::string& samplePath, const std::string& full, std::unique_ptr<MRegion>& region)
    {
        if (embedded)
        {
            const std::int64_t here = in.position();
            std::int64_t recordPosition = here;
            std::int64_t regionRecordPosition = here;

            auto seen = samplePath.empty() ? recordPositions.end() : recordPositions.find (samplePath);
            if (seen != recordPositions.end())
            {
                recordPosition = seen->second;
            }
            else
            {
                // The record's length follows from its header and the
                // instrument's sample width, whatever type the header names.
                std::uint8_t header[engine::embeddedSoundHeaderBytes];
                if (! in.read (header, sizeof (header)))
                    return false;
                const std::int32_t channels = le::getI32 (header + 8);
                const std::int64_t frames = le::getI64 (header + 16);
                if (channels < 0 || frames < 0)
                    return false;
                const std::int64_t frameBytes = (std::int64_t) channels * sampleBytes;
                if (frameBytes > 0 && frames > in.remaining() / frameBytes)
                    return false;
                regionRecordPosition = here + engine::embeddedSoundHeaderBytes + frames * frameBytes;
                if (! samplePath.empty())
                    recordPositions.emplace (samplePath, here);
            }

            region = std::make_unique<MRegion> (&instrument, full, file.get(), recordPosition);
            return ! instrument.sampleMemoryPool->hasFailed() && in.seek (regionRecordPosition);
        }
        if (! plat::isForeignDrivePath (full))
        {
            region = std::make_unique<MRegion> (&instrument, full, nullptr, 0);
            return ! instrument.sampleMemoryPool->hasFailed();
        }
        return true;
    }

    // ---- 3b. progress ---------------------------------------------------------------------
    // False when the delegate cancels the load.
    bool report (const std::string& groupName, const std::string& samplePath, std::int32_t g, std::int32_t r, std::int32_t regionCount)
    {
        if (instrument.delegate == nullptr)
            return true;
        const float progress = ((float) r / (float) regionCount) / (float) groupCount + (float) g / (float) groupCount;
        return instrument.delegate->reportLoadProgress (progress, groupName, samplePath);
    }

    // ---- 3c. region record and membership ---------------------------------------------------
    // Reads the region record into a region whose sound opened, brings it in range
    // and hands the region to the group.
    bool finishRegion (MGroup& group, std::unique_ptr<MRegion> region)
    {
        MRegionSettings record;
        if (! in.read (&record, sizeof (record)))
            return false;
        const std::int64_t next = in.position();
        sanitiseRegionSettings (record);
        region->settings = record;
        region->clampPoints();   // may read the embedded record and move the stream
        if (instrument.sampleMemoryPool->hasFailed() || ! in.seek (next) || ! group.addRegion (region.get()))
            return false;
        region.release();   // the group owns it now
        return true;
    }

    bool skipRegionRecord()
    {
        return in.remaining() >= (std::int64_t) sizeof (MRegionSettings)
            && in.seek (in.position() + (std::int64_t) sizeof (MRegionSettings));
    }

    // ---- 3d. missing samples ----------------------------------------------------------------
    // Asks the delegate for a sound that did not open, while fewer than the
    // allowed requests have failed in this load; a region from its answer reads
    // the block's region record (supplied). False when the load must fail.
    bool locateMissing (MGroup& group, const std::string& full, bool& supplied)
    {
        supplied = false;
        if (instrument.delegate == nullptr || failedLocateRequests >= engine::maxFailedLocateRequests)
            return true;

        char answer[engine::locateAnswerBytes] = {};
        instrument.delegate->locateMissingFile (full, answer);
        answer[sizeof (answer) - 1] = 0;

        const std::string replacement (answer);
        if (! replacement.empty() && ! plat::isForeignDrivePath (replacement))
        {
            auto region = std::make_unique<MRegion> (&instrument, replacement, nullptr, 0);
            if (instrument.sampleMemoryPool->hasFailed())
                return false;
            if (region->isValid())
            {
                if (! finishRegion (group, std::move (region)))
                    return false;
                supplied = true;
            }
        }
        if (! supplied)
            ++failedLocateRequests;
        return true;
    }

    // ---- 4. stream buffers ---------------------------------------------------------------------
    // Every voice gets its two stream buffers only when a region plays more than
    // its head; regions whose samples end within their heads play alike without
    // them, so a file of a few frames cannot make every voice hold buffers. They
    // are the voice pool's cost, not a share of the sample-memory budget: at most
    // maxVoiceCount x 2 x maxStreamFrames stereo float frames (256 MiB). False when
    // the memory cannot be had.
    bool provideStreamBuffers()
    {
        if (! instrument.needsStreamBuffers())
            return true;
        if (instrument.allocateStreamBuffers())
            return true;
        instrument.loadError = loadErrorNoMemory;
        return false;
    }

    // ---- 5. publish ---------------------------------------------------------------------------
    void publish()
    {
        keepFileForEmbeddedSounds();
        if (instrument.activeGroups.empty() && ! instrument.groups.empty())
            instrument.activateGroup (instrument.groups.front());
        instrument.setCurrentGroupIndex (instrument.groups.empty() ? -1 : 0);
        instrument.updateParameters();
    }

    void keepFileForEmbeddedSounds()
    {
        if (embedded)
            instrument.instrumentFile = std::move (file);
    }

    // ---- endings ------------------------------------------------------------------------------
    // A skin image or text past its reading limit: the file fails to load, and says why.
    bool skinTooLarge (const char* limitPassed)
    {
        instrument.loadError = limitPassed;
        return false;
    }

    bool fail()
    {
        instrument.clear();
        instrument.instrumentFile.reset();
        if (instrument.sampleMemoryPool != nullptr && instrument.sampleMemoryPool->isOverBudget())
            instrument.loadError = loadErrorOverBudget;
        else if (instrument.sampleMemoryPool != nullptr && instrument.sampleMemoryPool->isOutOfMemory())
            instrument.loadError = loadErrorNoMemory;
        return false;
    }

    // What was read so far stays, and its embedded sounds keep reading from the
    // still open file.
    bool cancel()
    {
        keepFileForEmbeddedSounds();
        return false;
    }

    MInstrument& instrument;
    const std::string& path;
    FileHandle file;
    const FileReader in;
    bool embedded = false;
    std::int64_t sampleBytes = 4;
    std::int32_t groupCount = 0;
    std::unordered_map<std::string, std::int64_t> recordPositions;   // sample path -> record position
    int failedLocateRequests = 0;
};
} // namespace

bool MInstrument::loadInstrumentFile (const std::string& path)
{
    loadError = "";

    // Regions share their sample memory through the pool, which also keeps the
    // load within what its files justify. It goes with the load; the regions
    // keep the blocks they took.
    MSampleMemoryPool pool;
    struct PoolScope
    {
        MInstrument& owner;
        ~PoolScope() { owner.sampleMemoryPool = nullptr; }
    } scope { *this };
    sampleMemoryPool = &pool;

    // A list that cannot grow (the region map, the groups, a string) fails the
    // load; nothing is thrown across the loading thread.
    try
    {
        return readInstrumentFile (path);
    }
    catch (const std::exception&)
    {
        clear();
        instrumentFile.reset();
        loadError = loadErrorNoMemory;
        return false;
    }
}

bool MInstrument::readInstrumentFile (const std::string& path)
{
    FileHandle file (plat::openFileUtf8 (path, "rb"));
    if (file == nullptr)
        return false;

    const std::int64_t fileSize = plat::fileSize (file.get());
    if (fileSize < 0)
        return false;

    // Regions of the previous instrument may read from its file: destroy them first.
    clear();
    instrumentFile.reset();
    resetAllControllers();
    // What the previous instrument left ringing in the filter and effects
    // (a non-finite value included) must not carry into this one.
    clearFilterAndEffectState();

    return InstrumentFileLoad (*this, path, std::move (file), fileSize).run();
}
