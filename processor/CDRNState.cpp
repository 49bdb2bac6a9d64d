// The host's saved state: which instrument is loaded, its settings record and the
// record of every group (layout in SavedState.h). A restore asks for the instrument
// by path and applies the rest once it has loaded.
#include "CDRN.h"
#include "CDRNParameters.h"

#include "EngineConstants.h"
#include "SavedState.h"

#include <vector>

void CDRN::getStateInformation (juce::MemoryBlock& destData)
{
    juce::String path = getCurrentPath();
    if (juce::File::isAbsolutePath (path))
        path = juce::File (path).getFullPathName();

    MSavedState state;
    {
        // A load may be destroying the groups: wait a little for it, and when it runs
        // on, save the settings without group records (a restore then keeps the
        // groups of the file).
        const drn::GroupAccessGuard::Access access (groupAccess, engine::stateSaveWaitMs);
        if (access)
        {
            state = captureSavedState (instrument);
        }
        else
        {
            const std::lock_guard<std::mutex> lock (settingsSnapshotLock);
            state.settings = settingsSnapshot;
            state.currentGroup = -1;
        }
    }

    std::vector<std::uint8_t> blob;
    appendStateBlob (blob, path.toStdString(), state);
    destData.append (blob.data(), blob.size());
}

void CDRN::snapshotSettings()
{
    const std::lock_guard<std::mutex> lock (settingsSnapshotLock);
    settingsSnapshot = instrument.settings;
}

void CDRN::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto size = (std::size_t) sizeInBytes;
    std::string path;
    std::size_t blockOffset = 0;
    if (splitStateBlob (data, size, path, blockOffset) != SavedStatePath::instrument)
        return;   // saved before any instrument loaded, or no path at all: nothing to restore

    if (! juce::CharPointer_UTF8::isValidString (path.data(), (int) path.size()))
        return;

    // The whole block is checked now, before anything is loaded: a state that cannot
    // be applied loads nothing either.
    const auto* block = static_cast<const std::uint8_t*> (data) + blockOffset;
    const std::size_t blockBytes = size - blockOffset;
    MSavedState checked;
    if (! parseSavedStateBlock (block, blockBytes, checked))
        return;

    loadInstrument (-1, juce::String::fromUTF8 (path.data(), (int) path.size()),
                    juce::MemoryBlock (block, blockBytes), true);
}

void CDRN::applySavedState (juce::MemoryBlock block)
{
    if (block.isEmpty())
        return;

    MSavedState state;
    if (! parseSavedStateBlock (block.getData(), block.getSize(), state))
        return;

    // The render walks the active-group list and MIDI dispatch changes it: the list is
    // rewritten only while no block is being processed (suspendProcessing takes the
    // callback lock, so a block in progress ends first). A caller that suspended
    // processing already keeps it suspended.
    const bool resumeAfterwards = ! isSuspended();
    if (resumeAfterwards)
        suspendProcessing (true);

    {
        const std::lock_guard<std::mutex> hostCalls (hostCallLock);   // prepareToPlay updates regions too
        snapshotSettings();
        const drn::GroupAccessGuard::Change change (groupAccess);
        restoreSavedState (instrument, state);
    }

    // The host reads parameter values from the parameter objects: show it the
    // restored ones, so a reopened project reports what it plays. This reads the
    // settings while no block runs (MIDI controllers write them on the audio thread).
    showEngineValues (*this);

    if (resumeAfterwards)
        suspendProcessing (false);
}
