// The editor's one way to the processor. What the editor shows it reads from what the
// processor publishes (the engine's view, the instrument's texts, the load progress,
// the library); what it changes it hands over (host parameter values and queued
// writes, MIDI, group selection), so that the editor neither reads the engine's
// records while another thread writes them nor holds a lock that a block waits for.
//
// Message thread, except where a method says otherwise.
#pragma once

#include "EditorMidiFifo.h"
#include "EditorView.h"
#include "HostParameterHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

class CDRN;
class CDRNGUI;

class CDRNEditorFace
{
public:
    explicit CDRNEditorFace (CDRN& processor) noexcept : owner (processor) {}

    juce::AudioProcessor& getProcessor() const noexcept;

    // ---- the editor's life ----------------------------------------------------------
    // From attach to detach the processor hands MIDI and refresh requests over to the
    // editor; detach comes first in the editor's destruction.
    void attach (CDRNGUI& editor);
    void detach (CDRNGUI& editor);
    void setShowing (bool showing) noexcept;

    // ---- loading ----------------------------------------------------------------------
    bool isLoading() const noexcept;
    bool didLastLoadSucceed() const noexcept;
    juce::Colour getLoadingColour() const noexcept;
    float getLoadProgress() const noexcept;
    // How many progress reports the processor has had (it only counts up).
    std::uint32_t countLoadProgressReports() const noexcept;
    // True once after each finished load (the editor rebuilds), and after a refresh
    // request (the editor refreshes); each clears its request.
    bool takeInstrumentChange() noexcept;
    void forgetInstrumentChange() noexcept;
    bool takeRefreshRequest() noexcept;
    // After a failed load: true once per failed path, with that path.
    bool takeRetry (juce::String& path);

    // ---- the library ------------------------------------------------------------------
    juce::Array<juce::File> getInstrumentFiles() const;
    juce::String getInstrumentName (const juce::String& fullPath) const;
    juce::String getCurrentPath() const;
    int getCurrentIndex() const noexcept;
    // A load by library index or by path (index -1), without a saved state.
    void loadInstrument (int index, const juce::String& path);
    // The editor's one retry of a failed path (a state block of one byte, no restore).
    void retryInstrument (const juce::String& path);
    void scanInstrumentFolder (const juce::String& folder);
    juce::String getSetting (const juce::String& key) const;
    void setSetting (const juce::String& key, const juce::String& value);
    // The stand-in for dialogs that tests and display-less hosts install, if any.
    bool hasChooserStandIn() const;
    juce::File chooseWithStandIn (const juce::String& title, const juce::File& startFolder) const;
    void showInfoBox();
    static juce::File getModuleFolder();

    // ---- what the editor shows ----------------------------------------------------------
    // The newest published view of the engine; false while none is available (the
    // view then stays as it was).
    bool readEngineView (drn::EngineView& view);
    std::shared_ptr<const drn::InstrumentTexts> getInstrumentTexts() const;
    // The group count of the loaded instrument and the current group's index (-1 for
    // none): both safe to read while a load runs.
    int getNumGroups() const noexcept;
    int getCurrentGroup() const noexcept;
    float getLevel (int index) const noexcept;
    void clearLevels() noexcept;
    // MIDI the audio thread handed over for the editor's keyboard and buttons.
    bool popMidi (drn::EditorMidiEvent& event) noexcept;

    // ---- what the editor changes --------------------------------------------------------
    // A host parameter's value from an editor control (inside the control's gesture).
    void writeParameter (juce::AudioProcessorParameter& parameter, float value);
    // Values no host parameter carries, queued for the engine's next safe point under
    // the number of the load or restore request they were made for.
    std::uint32_t getRequestNumber() const noexcept;
    bool queueWrite (const drn::EditorWrite& write, std::uint32_t request) noexcept;
    bool hasQueuedWrites() const noexcept;
    bool isParameterPending (int slot) const noexcept;
    // Takes the handed-over values into the engine at once when no block runs.
    void takeOverWrites() noexcept;
    // Any thread: a MIDI event for the engine's queue, stamped by the engine.
    void sendMidi (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2) noexcept;
    void setPitchBend (float bend) noexcept;
    // The group at index becomes the only active one (through the engine's queue) and
    // the current one; an index outside the group list does nothing.
    void selectGroup (int index) noexcept;
    void setCurrentGroup (int index) noexcept;
    void setGroupActive (int index, bool active) noexcept;
    // Panic: every playing voice fades out fast, unless a load has the engine.
    void releaseAllVoices() noexcept;

private:
    CDRN& owner;
};
