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
    "The instrument needs more sample memory than its files hold; it may be damaged.";
const char* const loadErrorNoMemory = "There is not enough memory to load the instrument.";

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

    // A list that cannot grow (the cells of a group's map, the groups, a
    // string) fails the load; nothing is thrown across the loading thread.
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

    const FileReader in { file.get(), fileSize };

    auto fail = [this]
    {
        clear();
        instrumentFile.reset();
        if (sampleMemoryPool != nullptr && sampleMemoryPool->isOverBudget())
            loadError = loadErrorOverBudget;
        return false;
    };

    // ---- head ------------------------------------------------------------------------
    char magic[4];
    std::int32_t version = 0;
    if (! in.read (magic, 4) || std::memcmp (magic, "KWO ", 4) != 0 || ! in.readInt32 (version)
        || version < engine::minInstrumentFileVersion)
        return fail();

    std::uint8_t embeddedFlag = 0;
    if (! in.read (&embeddedFlag, 1))
        return fail();
    const bool embedded = embeddedFlag != 0;

    std::string newName, newVendor, newExtraText, newSkinXml;
    MInstrumentSettings newSettings;
    if (! in.readString (newName, engine::instrumentStringLimit) || ! in.readString (newVendor, engine::instrumentStringLimit)
        || ! in.read (&newSettings, sizeof (newSettings))
        || ! in.readString (newExtraText, engine::instrumentStringLimit))
        return fail();

    std::int32_t imageSize = 0;
    if (! in.readInt32 (imageSize) || imageSize < 0 || (std::int64_t) imageSize > in.remaining())
        return fail();
    std::unique_ptr<std::uint8_t[]> newImage;
    if (imageSize > 0)
    {
        newImage.reset (new std::uint8_t[(std::size_t) imageSize]);
        if (! in.read (newImage.get(), (std::size_t) imageSize))
            return fail();
    }

    if (! in.readString (newSkinXml, engine::skinXmlLimit))
        return fail();

    // A list of strings that nothing uses; each is read past.
    std::int32_t stringCount = 0;
    if (! in.readCount (stringCount, 1))
        return fail();
    for (std::int32_t i = 0; i < stringCount; ++i)
    {
        std::string unused;
        if (! in.readString (unused, engine::instrumentStringLimit))
            return fail();
    }

    name = std::move (newName);
    vendor = std::move (newVendor);
    sanitiseInstrumentSettings (newSettings);
    settings = newSettings;
    extraText = std::move (newExtraText);
    skinImage = std::move (newImage);
    skinImageSize = imageSize;
    skinXml = std::move (newSkinXml);

    applyStoredSettings();
    createVoices();

    // ---- groups and regions --------------------------------------------------------------
    const std::int64_t sampleBytes = settings.sample16Bit != 0 ? 2 : 4;
    std::unordered_map<std::string, std::int64_t> recordPositions;   // sample path -> record position
    int failedLocateRequests = 0;

    std::int32_t groupCount = 0;
    if (! in.readCount (groupCount, minGroupBlockBytes))
        return fail();

    for (std::int32_t g = 0; g < groupCount; ++g)
    {
        std::string groupName;
        if (! in.readString (groupName, engine::instrumentStringLimit))
            return fail();

        MGroup* group = addGroup (groupName);
        MGroupSettings groupSettings;
        if (! in.read (&groupSettings, sizeof (groupSettings)))
            return fail();
        sanitiseGroupSettings (groupSettings);
        // The active flag mirrors membership of the active list; the stored
        // value only decides whether the group is activated below.
        const bool storedActive = groupSettings.active == 1;
        groupSettings.active = 0;
        group->settings = groupSettings;

        std::int32_t regionCount = 0;
        if (! in.readCount (regionCount, minRegionBlockBytes))
            return fail();

        // Reads a region record into a region whose sound opened, brings it in
        // range and hands the region to the group.
        auto finishRegion = [&] (std::unique_ptr<MRegion> region) -> bool
        {
            MRegionSettings record;
            if (! in.read (&record, sizeof (record)))
                return false;
            const std::int64_t next = in.position();
            sanitiseRegionSettings (record);
            region->settings = record;
            region->clampPoints();   // may read the embedded record and move the stream
            if (sampleMemoryPool->isOverBudget() || ! in.seek (next) || ! group->addRegion (region.get()))
                return false;
            region.release();   // the group owns it now
            return true;
        };

        auto skipRegionRecord = [&]() -> bool
        {
            return in.remaining() >= (std::int64_t) sizeof (MRegionSettings)
                && in.seek (in.position() + (std::int64_t) sizeof (MRegionSettings));
        };

        for (std::int32_t r = 0; r < regionCount; ++r)
        {
            std::string samplePath;
            if (! in.readString (samplePath, engine::instrumentStringLimit))
                return fail();
            std::string full = resolveSamplePath (samplePath, path);

            std::unique_ptr<MRegion> region;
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
                        return fail();
                    const std::int32_t channels = le::getI32 (header + 8);
                    const std::int64_t frames = le::getI64 (header + 16);
                    if (channels < 0 || frames < 0)
                        return fail();
                    const std::int64_t frameBytes = (std::int64_t) channels * sampleBytes;
                    if (frameBytes > 0 && frames > in.remaining() / frameBytes)
                        return fail();
                    regionRecordPosition = here + engine::embeddedSoundHeaderBytes + frames * frameBytes;
                    if (! samplePath.empty())
                        recordPositions.emplace (samplePath, here);
                }

                region = std::make_unique<MRegion> (this, full, file.get(), recordPosition);
                if (sampleMemoryPool->isOverBudget() || ! in.seek (regionRecordPosition))
                    return fail();
            }
            else if (! plat::isForeignDrivePath (full))
            {
                region = std::make_unique<MRegion> (this, full, nullptr, 0);
                if (sampleMemoryPool->isOverBudget())
                    return fail();
            }
            // A Windows drive path cannot exist on another system: a missing sample.

            if (delegate != nullptr)
            {
                const float progress = ((float) r / (float) regionCount) / (float) groupCount
                                     + (float) g / (float) groupCount;
                if (! delegate->reportLoadProgress (progress, groupName, samplePath))
                {
                    // Cancelled: what was read so far stays, and its embedded
                    // sounds keep reading from the still open file.
                    region.reset();
                    if (embedded)
                        instrumentFile = std::move (file);
                    return false;
                }
            }

            if (region != nullptr && region->isValid())
            {
                if (! finishRegion (std::move (region)))
                    return fail();
                continue;
            }

            region.reset();
            bool supplied = false;
            if (delegate != nullptr && failedLocateRequests < engine::maxFailedLocateRequests)
            {
                char answer[engine::locateAnswerBytes] = {};
                delegate->locateMissingFile (full, answer);
                answer[sizeof (answer) - 1] = 0;

                const std::string replacement (answer);
                if (! replacement.empty() && ! plat::isForeignDrivePath (replacement))
                {
                    region = std::make_unique<MRegion> (this, replacement, nullptr, 0);
                    if (sampleMemoryPool->isOverBudget())
                        return fail();
                    if (region->isValid())
                    {
                        if (! finishRegion (std::move (region)))
                            return fail();
                        supplied = true;
                    }
                    region.reset();
                }
                if (! supplied)
                    ++failedLocateRequests;
            }

            if (! supplied && ! skipRegionRecord())
                return fail();
        }

        group->updateRegions();
        if (storedActive)
            activateGroup (group);
    }

    if (embedded)
        instrumentFile = std::move (file);

    if (activeGroups.empty() && ! groups.empty())
        activateGroup (groups.front());
    currentGroup = groups.empty() ? nullptr : groups.front();

    updateParameters();
    return true;
}
