// libFuzzer target: arbitrary bytes as a host's saved state. A blob that passes the
// checks must write back to the same records, and restores into an instrument.
#include "instrument/MInstrument.h"
#include "instrument/SavedState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::string path;
    std::size_t offset = 0;
    if (splitStateBlob (data, size, path, offset) != SavedStatePath::instrument)
        return 0;
    if (offset == 0 || offset > size || path.size() + 1 != offset)
        std::abort();

    MSavedState state;
    if (! parseSavedStateBlock (data + offset, size - offset, state))
        return 0;

    // Written back and read again, the sanitised records stay as they are.
    std::vector<std::uint8_t> blob;
    appendStateBlob (blob, path, state);
    std::string againPath;
    std::size_t againOffset = 0;
    MSavedState again;
    if (splitStateBlob (blob.data(), blob.size(), againPath, againOffset) != SavedStatePath::instrument
        || ! parseSavedStateBlock (blob.data() + againOffset, blob.size() - againOffset, again)
        || againPath != path
        || std::memcmp (&again.settings, &state.settings, sizeof (MInstrumentSettings)) != 0
        || again.groups.size() != state.groups.size()
        || again.currentGroup != state.currentGroup)
        std::abort();
    for (std::size_t i = 0; i < state.groups.size(); ++i)
        if (std::memcmp (&again.groups[i], &state.groups[i], sizeof (MGroupSettings)) != 0)
            std::abort();

    // The instrument has one group: a state with one group record restores it too.
    static MInstrument* instrument = new MInstrument();
    restoreSavedState (*instrument, state);
    instrument->getCurrentGroupIndex();
    return 0;
}
