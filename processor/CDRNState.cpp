// The host's saved state: which instrument is loaded, its settings record and the
// record of every group (layout in SavedState.h). A restore shows its values on the
// host parameters at once, asks for the instrument by path and writes the rest into
// the engine once it has loaded; until then a save returns the restored state.
#include "CDRN.h"
#include "CDRNParameters.h"

#include "EngineConstants.h"
#include "ProcessorConstants.h"
#include "files/LittleEndian.h"
#include "instrument/SavedState.h"

#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Host values not yet in the engine go into a state being saved: they are what the
// engine plays from its next block on.
template <typename Slots>
void overlayHostValues (const CDRN& processor, MSavedState& state, Slots&& forEachSlot)
{
    forEachSlot ([&processor, &state] (int slot, float value)
    {
        writeParameterValue (processor.getHostParameterTarget (slot), state, value);
    });
}
} // namespace

void CDRN::getStateInformation (juce::MemoryBlock& destData)
{
    {
        // A restore that has not reached the engine yet: its state, with the host's
        // changes made since it was asked for (they win once it is applied).
        MSavedStateBytes restoring;
        {
            const std::lock_guard<std::mutex> lock (restoreLock);
            restoring = outstandingRestore;
        }
        if (! restoring.empty() && writeRestoringState (restoring, destData))
            return;
    }

    std::vector<std::uint8_t> blob;
    juce::String path = getCurrentPath();
    if (juce::File::isAbsolutePath (path))
        path = juce::File (path).getFullPathName();

    MSavedState state;
    {
        // A load may be destroying the groups: wait a little for it, and when it runs
        // on, save the settings without group records (a restore then keeps the
        // groups of the file).
        const drn::GroupAccessGuard::Access access (groupAccess, plugin::stateSaveWaitMs);
        if (access)
        {
            // MIDI controllers write the records inside the render: copy them between
            // blocks.
            const juce::ScopedLock callback (getCallbackLock());
            state = captureSavedState (instrument);
        }
        else
        {
            const std::lock_guard<std::mutex> lock (settingsSnapshotLock);
            state.settings = settingsSnapshot;
            state.currentGroup = -1;
        }
    }
    overlayHostValues (*this, state, [this] (auto&& fn)
    {
        for (int slot = 0; slot < drn::HostParameterHandOver::capacity; ++slot)
            if (hostParameters.isPending (slot))
                fn (slot, hostParameters.value (slot));
    });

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

    // The whole block is checked now, before anything is loaded or copied: a state
    // that cannot be applied loads nothing either. The group records stay where they
    // are until the loaded instrument shows whether they apply.
    MSavedStateView checked;
    if (! readSavedStateBlock (static_cast<const std::uint8_t*> (data) + blockOffset, size - blockOffset, checked))
        return;

    // The one copy of the state (up to its last record), shared from here on by a save
    // made meanwhile and by the job that applies it.
    const MSavedStateBytes blob = MSavedStateBytes::copyOf (data, blockOffset + checked.blockBytes());
    if (blob.empty())
        return;   // no memory for it: the current instrument stays as it is

    const auto pathText = juce::String::fromUTF8 (path.data(), (int) path.size());
    {
        // From now until its job has written it into the engine, a save returns this state.
        const std::lock_guard<std::mutex> lock (restoreLock);
        ++restoreSerial;
        outstandingRestore = blob;
        outstandingRestorePath = pathText;
    }

    // Host values set before this call give way to the restored ones; the host reads
    // the restored values back at once (a VST3 host's controller does so right after
    // this call returns), while the engine keeps playing until the load.
    hostParameters.beginRequest();
    showSavedValues (*this, checked);

    loadInstrument (-1, pathText, blob.from (blockOffset), true);
}

bool CDRN::writeRestoringState (const MSavedStateBytes& blob, juce::MemoryBlock& destData) const
{
    std::string path;
    std::size_t offset = 0;
    MSavedStateView view;
    if (splitStateBlob (blob.data(), blob.size(), path, offset) != SavedStatePath::instrument
        || ! readSavedStateBlock (blob.data() + offset, blob.size() - offset, view))
        return false;

    // The host's values written since the request: the instrument's fields go into the
    // settings record, a group's into its record as it is written out.
    MSavedState head;
    head.settings = view.settings;
    head.currentGroup = view.currentGroup;
    std::vector<std::pair<HostParameterTarget, float>> groupValues;
    hostParameters.forEachWrittenSinceRequest ([this, &head, &groupValues] (int slot, float value)
    {
        const HostParameterTarget target = getHostParameterTarget (slot);
        if (target.kind == HostParameterTarget::Kind::groupFloat)
            groupValues.emplace_back (target, value);
        else
            writeParameterValue (target, head, value);
    });

    // Written straight into the destination: the path with its zero byte, the settings,
    // the count and current group, then every record (sanitised, as a restore reads it).
    const std::size_t start = destData.getSize();
    destData.setSize (start + offset + view.blockBytes());
    auto* out = static_cast<std::uint8_t*> (destData.getData()) + start;
    std::memcpy (out, blob.data(), offset);
    out += offset;
    std::memcpy (out, &head.settings, sizeof (MInstrumentSettings));
    out += sizeof (MInstrumentSettings);
    le::putI32 (out, view.groupCount);
    le::putI32 (out + 4, view.currentGroup);
    out += 8;
    for (std::int32_t i = 0; i < view.groupCount; ++i)
    {
        MGroupSettings group = view.group (i);
        for (const auto& [target, value] : groupValues)
            if (target.groupIndex == i)
                group.*target.groupField = value;
        std::memcpy (out, &group, sizeof (MGroupSettings));
        out += sizeof (MGroupSettings);
    }
    return true;
}

bool CDRN::isRestoreOutstanding() const
{
    const std::lock_guard<std::mutex> lock (restoreLock);
    return ! outstandingRestore.empty();
}

void CDRN::finishRestore (std::uint64_t restore)
{
    const std::lock_guard<std::mutex> lock (restoreLock);
    if (restore == restoreSerial)
    {
        outstandingRestore.reset();
        outstandingRestorePath = {};
    }
}

juce::String CDRN::getRestoringPath() const
{
    const std::lock_guard<std::mutex> lock (restoreLock);
    return outstandingRestorePath;
}

void CDRN::applySavedState (juce::MemoryBlock block)
{
    applySavedState (MSavedStateBytes::copyOf (block.getData(), block.getSize()));
}

void CDRN::applySavedState (MSavedStateBytes block)
{
    if (block.empty())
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
        writeSavedStateSuspended (block);
        publishFromJob (false);
    }

    if (resumeAfterwards)
        suspendProcessing (false);
}

void CDRN::writeSavedStateSuspended (const MSavedStateBytes& block)
{
    // Read in place: the group records go from the block straight into the groups,
    // and not at all when their count does not match the loaded instrument.
    MSavedStateView state;
    if (readSavedStateBlock (block.data(), block.size(), state))
        restoreSavedState (instrument, state);
    writeHostValuesSinceRequest();
}

// ---- host parameter hand-over ------------------------------------------------------------

void CDRN::bindHostParameters()
{
    hostTargets.fill ({});
    for (auto* parameter : getParameters())
    {
        const int slot = parameter->getParameterIndex();
        if (slot < 0 || slot >= (int) hostTargets.size())
            continue;
        if (auto* p = dynamic_cast<CDRNParameter*> (parameter))
            hostTargets[(std::size_t) slot] = p->getTarget();
        else if (auto* b = dynamic_cast<CDRNBoolParameter*> (parameter))
            hostTargets[(std::size_t) slot] = b->getTarget();
        else if (auto* g = dynamic_cast<CDRNGroupParameter*> (parameter))
            hostTargets[(std::size_t) slot] = g->getTarget();
    }
}

HostParameterTarget CDRN::getHostParameterTarget (int slot) const noexcept
{
    if (slot < 0 || slot >= (int) hostTargets.size())
        return {};
    return hostTargets[(std::size_t) slot];
}

void CDRN::hostParameterChanged (int slot, float value) noexcept
{
    hostParameters.write (slot, value);
    takeOverIfIdle();
    triggerEditorUpdate();
}

void CDRN::takeOverIfIdle() noexcept
{
    // While blocks flow the next block takes the values over at its start: taking the
    // callback lock here, even without waiting for it, would make a block that arrives
    // meanwhile wait for this thread (the wrappers take it without a time limit).
    // (With nothing waiting there is nothing to take over.)
    if (blocksFlowing() || ! hostParameters.hasPending())
        return;
    // Idle: straight into the engine when that cannot race: no block in progress (the
    // wrappers hold the callback lock around each block), processing not suspended
    // and no load or restore running or changing the groups. Otherwise the next block
    // (or the job's end) takes it over.
    const juce::ScopedTryLock callback (getCallbackLock());
    if (callback.isLocked() && ! isSuspended())
    {
        std::unique_lock<std::mutex> hostCalls (hostCallLock, std::try_to_lock);
        if (hostCalls.owns_lock() && ! loadRunning && ! instrument.isSuspended() && ! groupAccess.isChanging())
        {
            takeOverHostParameters();
            // No block runs now: what the editor shows follows the values at once.
            publishEngineView();
        }
    }
}

bool CDRN::writeHostValue (int slot, float value) noexcept
{
    const HostParameterTarget target = getHostParameterTarget (slot);
    switch (target.kind)
    {
        case HostParameterTarget::Kind::instrumentFloat:
            instrument.settings.*target.floatField = value * target.fieldScale;
            return true;
        case HostParameterTarget::Kind::instrumentSwitch:
            instrument.settings.*target.switchField = value >= 0.5f ? 1 : 0;
            return true;
        case HostParameterTarget::Kind::groupFloat:
            // An instrument with fewer groups: nothing is written.
            if (target.groupIndex >= 0 && target.groupIndex < instrument.getNumGroups())
            {
                if (MGroup* group = instrument.getGroup (target.groupIndex))
                {
                    group->settings.*target.groupField = value;
                    group->updateRegions();
                }
            }
            return false;
        case HostParameterTarget::Kind::none:
            break;
    }
    return false;
}

void CDRN::takeOverHostParameters() noexcept
{
    bool any = false, settingsChanged = false;
    hostParameters.takeOver ([this, &any, &settingsChanged] (int slot, float value)
    {
        any = true;
        settingsChanged = writeHostValue (slot, value) || settingsChanged;
    });
    // Then the values the editor queued (fields no host parameter carries).
    hostParameters.takeOverEditorWrites ([this, &any, &settingsChanged] (const drn::EditorWrite& write)
    {
        any = true;
        settingsChanged = applyEditorWrite (instrument, write) || settingsChanged;
    });
    if (settingsChanged)
        instrument.updateParameters();
    if (any)
        triggerEditorUpdate();
}

void CDRN::writeHostValuesSinceRequest() noexcept
{
    bool any = false, settingsChanged = false;
    hostParameters.forEachWrittenSinceRequest ([this, &any, &settingsChanged] (int slot, float value)
    {
        any = true;
        settingsChanged = writeHostValue (slot, value) || settingsChanged;
    });
    if (settingsChanged)
        instrument.updateParameters();
    if (any)
        triggerEditorUpdate();
}
