/*
 * Forwards each editor call to the owning CDRN processor. Load state, progress and pending
 * requests are read from the processor's atomics without a lock, and library queries go through
 * its readers. Changes travel through queues (the engine's MIDI, group and release queues, and the
 * host-parameter hand-over) instead of being written into engine records. Every group index is
 * checked against the published group count, so the engine is never asked for an index beyond the
 * last list a load published.
 */
#include "CDRNEditorFace.h"

#include "CDRN.h"
#include "CDRNParameters.h"

juce::AudioProcessor& CDRNEditorFace::getProcessor() const noexcept { return owner; }

void CDRNEditorFace::attach (CDRNGUI& editor) { owner.registerEditor (editor); }
void CDRNEditorFace::detach (CDRNGUI& editor) { owner.unregisterEditor (editor); }
void CDRNEditorFace::setShowing (bool showing) noexcept { owner.setEditorShowing (showing); }

bool CDRNEditorFace::isLoading() const noexcept { return owner.loading.load(); }
bool CDRNEditorFace::didLastLoadSucceed() const noexcept { return owner.lastLoadSucceeded.load(); }
juce::Colour CDRNEditorFace::getLoadingColour() const noexcept { return juce::Colour ((juce::uint32) owner.loadingColour.load()); }
float CDRNEditorFace::getLoadProgress() const noexcept { return owner.loadProgress.load(); }
std::uint32_t CDRNEditorFace::countLoadProgressReports() const noexcept { return owner.loadProgressReports.load(); }
// exchange(false) tests and clears in one step: a load that finishes between a separate load and
// store would otherwise be lost, and each finished load is reported once.
bool CDRNEditorFace::takeInstrumentChange() noexcept { return owner.instrumentChangePending.exchange (false); }
// Clears the request without reporting it, for an editor that has already rebuilt by other means.
void CDRNEditorFace::forgetInstrumentChange() noexcept { owner.instrumentChangePending = false; }
bool CDRNEditorFace::takeRefreshRequest() noexcept { return owner.editorRefreshPending.exchange (false); }
bool CDRNEditorFace::takeRetry (juce::String& path) { return owner.takeEditorRetry (path); }

juce::Array<juce::File> CDRNEditorFace::getInstrumentFiles() const { return owner.getInstrumentFiles(); }
juce::String CDRNEditorFace::getInstrumentName (const juce::String& fullPath) const { return owner.getInstrumentName (fullPath); }
juce::String CDRNEditorFace::getCurrentPath() const { return owner.getCurrentPath(); }
int CDRNEditorFace::getCurrentIndex() const noexcept { return owner.currentIndex.load(); }

void CDRNEditorFace::loadInstrument (int index, const juce::String& path)
{
    // A default-constructed saved state and restoreState false: the instrument loads with no
    // settings applied afterwards.
    owner.loadInstrument (index, path, {}, false);
}

void CDRNEditorFace::retryInstrument (const juce::String& path)
{
    // Index -1 makes the processor load by path rather than by library position.
    owner.loadInstrument (-1, path, {}, false);
}

void CDRNEditorFace::scanInstrumentFolder (const juce::String& folder) { owner.scanInstrumentFolder (folder); }

juce::String CDRNEditorFace::getSetting (const juce::String& key) const
{
    // settingsFile can be null; reads then give an empty string and setSetting below does nothing.
    return owner.settingsFile != nullptr ? owner.settingsFile->getValue (key) : juce::String();
}

void CDRNEditorFace::setSetting (const juce::String& key, const juce::String& value)
{
    if (owner.settingsFile != nullptr)
        owner.settingsFile->setValue (key, value);
}

bool CDRNEditorFace::hasChooserStandIn() const { return static_cast<bool> (owner.chooseFolderHook); }

juce::File CDRNEditorFace::chooseWithStandIn (const juce::String& title, const juce::File& startFolder) const
{
    // Without a hook this returns a default File, which names no existing file.
    return owner.chooseFolderHook ? owner.chooseFolderHook (title, startFolder) : juce::File();
}

void CDRNEditorFace::showInfoBox() { owner.showInfoBox(); }

juce::File CDRNEditorFace::getModuleFolder() { return juce::File (CDRN::getModulePath()).getParentDirectory(); }

bool CDRNEditorFace::readEngineView (drn::EngineView& view) { return owner.readEngineView (view); }
std::shared_ptr<const drn::InstrumentTexts> CDRNEditorFace::getInstrumentTexts() const { return owner.getInstrumentTexts(); }
int CDRNEditorFace::getNumGroups() const noexcept { return owner.getPublishedGroupCount(); }

int CDRNEditorFace::getCurrentGroup() const noexcept
{
    // Relaxed is enough: the value is a plain index with no other data published alongside it.
    const int index = owner.instrument.currentGroup.load (std::memory_order_relaxed);
    // currentGroup can outlive a load that shrank the list. For example, a stored 5 with 3
    // published groups comes back as -1.
    return index >= 0 && index < getNumGroups() ? index : -1;
}

float CDRNEditorFace::getLevel (int index) const noexcept { return owner.getLevel (index); }
void CDRNEditorFace::clearLevels() noexcept { owner.clearLevels(); }
bool CDRNEditorFace::popMidi (drn::EditorMidiEvent& event) noexcept { return owner.editorMidi.pop (event); }

void CDRNEditorFace::writeParameter (juce::AudioProcessorParameter& parameter, float value)
{
    writeFromEditor (owner, parameter, value);
}

// Writes queued under this number belong to the current load or restore request; queueWrite hands
// it back to the hand-over with each write.
std::uint32_t CDRNEditorFace::getRequestNumber() const noexcept { return owner.hostParameters.requestNumber(); }

bool CDRNEditorFace::queueWrite (const drn::EditorWrite& write, std::uint32_t request) noexcept
{
    return owner.hostParameters.queueEditorWrite (write, request);
}

bool CDRNEditorFace::hasQueuedWrites() const noexcept { return owner.hostParameters.hasEditorWrites(); }
bool CDRNEditorFace::isParameterPending (int slot) const noexcept { return owner.hostParameters.isPending (slot); }
// When blocks are flowing this may take nothing over, and the next block's start picks the writes
// up.
void CDRNEditorFace::takeOverWrites() noexcept { owner.takeOverIfIdle(); }

void CDRNEditorFace::sendMidi (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2) noexcept
{
    owner.instrument.queueMidiEvent (status, channel, data1, data2, -1);
}

void CDRNEditorFace::setPitchBend (float bend) noexcept
{
    // The engine keeps its bend in atomics: safe from any thread.
    owner.instrument.setPitchBend (bend);
}

void CDRNEditorFace::selectGroup (int index) noexcept
{
    if (index < 0 || index >= getNumGroups())
        return;
    // The active-group list belongs to the audio thread: the selection travels through
    // the engine's queue (which ignores an index the list no longer has).
    owner.instrument.queueGroupSelection (index);
    // Updates the shown group at once, without waiting for the audio thread to apply the queued
    // selection.
    setCurrentGroup (index);
}

void CDRNEditorFace::setCurrentGroup (int index) noexcept
{
    if (index >= 0 && index < getNumGroups())
        owner.instrument.currentGroup.store (index, std::memory_order_relaxed);
}

void CDRNEditorFace::setGroupActive (int index, bool active) noexcept
{
    // Activation, like selection, goes through the engine's queue instead of touching the
    // active-group list directly.
    if (index >= 0 && index < getNumGroups())
        owner.instrument.queueGroupActivation (index, active);
}

// While processing is suspended nothing is queued, so a panic pressed during a load is dropped
// rather than applied afterwards.
void CDRNEditorFace::releaseAllVoices() noexcept
{
    // The voices are released by the audio thread, in order with the notes.
    if (! owner.instrument.isSuspended())
        owner.instrument.queueReleaseAllVoices (true);
}
