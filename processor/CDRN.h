// The plug-in's audio processor: one per plug-in instance, created by the host's
// wrapper through createPluginFilter. It carries the sample engine, declares the 16
// stereo output buses, hands the host's MIDI and blocks to the engine and keeps the
// peak levels that the editor's meters show.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "CDRNParameters.h"
#include "EditorMidiFifo.h"
#include "EditorView.h"
#include "GroupAccessGuard.h"
#include "HostParameterHandOver.h"
#include "NoticeBox.h"
#include "instrument/MInstrument.h"
#include "instrument/SavedState.h"
#include "EngineConstants.h"
#include "ProcessorConstants.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

class CDRNGUI;

// The plug-in's look and feel, one instance for all processors of the module (made
// with the editor's drawing code, CLookAndFeel.cpp); shared while anyone holds it.
std::shared_ptr<juce::LookAndFeel> sharedPluginLookAndFeel();
// A new editor for the processor (CDRNGUI.cpp); the host owns it.
juce::AudioProcessorEditor* createPluginEditor (CDRN& processor);

class CDRN : public juce::AudioProcessor,
             public KWODelegate
{
public:
    CDRN();
    ~CDRN() override;

    // ---- juce::AudioProcessor ----------------------------------------------------
    const juce::String getName() const override { return productName; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // The audio thread's entry: never allocates, locks or waits (checked by the
    // real-time sanitizer build) while the host renders in real time.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) DRN_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // ---- levels --------------------------------------------------------------------
    // Entries 0..31: peak of output channel 0..31; 32: peak over the left (even)
    // channels; 33: over the right (odd) channels. Raised by the audio thread while
    // the host renders in real time; read and zeroed by the editor's meters.
    using Levels = std::array<std::atomic<float>, plugin::numLevels>;
    void clearLevels() noexcept;
    float getLevel (int index) const noexcept;
    // Raises each entry to the block's peak where that is higher; channels from the
    // 33rd on count only towards the left and right entries. silentPairs: the pairs
    // (bit p for channels 2p and 2p + 1) known to be all zero, which are not read.
    static void raiseLevels (Levels& levels, const juce::AudioBuffer<float>& buffer, std::uint32_t silentPairs = 0) noexcept;

    // Full path of the module file holding this code; empty when the lookup fails.
    static juce::String getModulePath();

    // ---- editor hand-over ----------------------------------------------------------
    // The editor registers itself when it is created and unregisters before any of its
    // members go. The audio thread never touches the editor: it only reads the showing
    // flag and pushes note, controller and pitch-bend messages into editorMidi, which
    // the editor drains on the message thread.
    void registerEditor (CDRNGUI& editor);
    void unregisterEditor (CDRNGUI& editor);
    void setEditorShowing (bool showing) noexcept { editorShowing.store (showing, std::memory_order_relaxed); }
    bool isEditorShowing() const noexcept { return editorShowing.load (std::memory_order_relaxed); }

    // Runs fn with the registered editor (or not at all when none is registered), with
    // the editor kept alive for the call. Never call from the audio thread.
    template <typename Fn>
    void withEditor (Fn&& fn)
    {
        const juce::ScopedLock lock (editorLock);
        if (registeredEditor != nullptr)
            fn (*registeredEditor);
    }

    // ---- what the editor shows (EditorView.h) --------------------------------------
    // The newest published view of the engine into out; false while none is
    // available (nothing published yet, or a load or restore rebuilding the groups).
    // Message thread; takes no lock that the audio thread takes.
    bool readEngineView (drn::EngineView& out);
    // The names and skin of the loaded instrument; never null.
    std::shared_ptr<const drn::InstrumentTexts> getInstrumentTexts() const;
    // The number of groups of the loaded instrument, as the last load published it.
    int getPublishedGroupCount() const noexcept { return publishedGroupCount.load(); }

    // ---- jobs and the message thread ----------------------------------------------
    // Runs fn on the message thread and waits until it returned (at once when called
    // on the message thread). Meant for jobs of jobPool: the wait ends, and fn is never
    // run, when the processor starts shutting down first. True when fn ran.
    bool callOnMessageThreadAndWait (std::function<void()> fn);

    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    // ---- information box (CDRNInfoBox.cpp) ---------------------------------------------
    // Message thread: shows the vendor and the engine and player versions in the
    // instrument's colours. Returns at once; the window closes itself when answered,
    // and at the latest with the processor.
    void showInfoBox();
    juce::AlertWindow* getInfoBox() const noexcept { return infoBox.getComponent(); }
    // The processor's message boxes on screen now.
    std::vector<juce::Component*> getMessageBoxes() const { return messageBoxes.getOpenBoxes(); }

    // ---- members -------------------------------------------------------------------
    // The plug-in's look and feel, one for all processors of the module: the desktop's
    // default while any of them lives, so that closing one instance leaves the others
    // in the plug-in's look.
    std::shared_ptr<juce::LookAndFeel> lookAndFeel { sharedPluginLookAndFeel() };
    MInstrument instrument;
    juce::String vendorName;
    juce::String productName;
    // The library: replaced as a whole by each scan, under libraryLock (see below).
    juce::Array<juce::File> instrumentFiles;
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 };
    std::atomic<std::int32_t> currentIndex { -1 };
    std::atomic<bool> loading { false };
    std::atomic<bool> lastLoadSucceeded { true };
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    juce::String instrumentFolder;   // under libraryLock
    Levels levels;
    juce::ThreadPool jobPool { 1 };

    // MIDI for the editor's keyboard and note display (audio thread -> message thread).
    drn::EditorMidiFifoOf<plugin::editorMidiFifoCapacity> editorMidi;

    // Set from any thread by the engine's delegate calls; the editor polls and clears.
    std::atomic<bool> editorRefreshPending { false };
    // The last progress the engine reported (0..1), kept between loads; -1 until the
    // first report, which the loading overlay shows as its indeterminate bar.
    std::atomic<float> loadProgress { -1.0f };
    // Reports made so far; raised after loadProgress is stored, so a reader that sees a
    // count reads a value at least that recent.
    std::atomic<std::uint32_t> loadProgressReports { 0 };

    // ---- KWODelegate -----------------------------------------------------------------
    bool reportLoadProgress (float progress, const std::string& groupName, const std::string& samplePath) override;
    bool spareQuery() override { return true; }
    void groupsChanged() override;
    void locateMissingFile (const std::string& path, char result[512]) override;
    void parametersChanged() override;
    void spareNotice() override {}

    // ---- instrument library and loading (CDRNLibrary.cpp, CDRNLoading.cpp) ------------
    // Rebuilds the library from a folder text (one folder, or several separated by
    // ';'), then requests its first instrument and remembers the folder text.
    void scanInstrumentFolder (juce::String folder);
    // Requests an instrument by library index or by path, optionally with a saved
    // state to apply once it has loaded; the load runs as a job of jobPool.
    // The saved state is shared, never copied, on its way to the engine.
    void loadInstrument (int index, juce::String path, MSavedStateBytes savedState, bool restoreState);
    void onInstrumentLoaded();
    // Message thread only: the searches below the sample's folder and the remembered
    // folder, then the user through chooseFolderHook when one is set (no dialog is
    // opened here: a load asks through the asynchronous chooser).
    juce::String locateMissingSample (juce::String path);
    // True while a load job waits for the answer about a missing sample (the search
    // posted to the message thread, or the folder chooser open).
    bool isAskingAboutMissingSample() const;
    // The first file named fileName (compared literally, case ignored) below the
    // folders of folderList (separated by ';'); empty when there is none.
    static juce::String findFileInFolders (juce::String folderList, juce::String fileName);
    // Writes a saved state (settings and group records) into the engine.
    void applySavedState (MSavedStateBytes block);
    // The same for a block of the caller's, copied first.
    void applySavedState (juce::MemoryBlock block);

    // Library readers, safe on any thread: each sees one whole library.
    juce::Array<juce::File> getInstrumentFiles() const;
    juce::String getInstrumentName (const juce::String& fullPath) const;
    juce::String getVendorName() const;
    juce::String getInstrumentFolder() const;
    // The last instrument that loaded (empty after a failed load), and the last path
    // whose load was requested (empty again when that load failed).
    juce::String getCurrentPath() const;
    juce::String getRequestedPath() const;
    // The path of the current program: the instrument loaded, or after a failed load
    // the one that failed (the engine then holds none).
    juce::String getProgramPath() const;
    // After a failed load: true once per failed path, with that path, so that an editor
    // opening afterwards asks for it again a single time and never loops on a file that
    // keeps failing.
    bool takeEditorRetry (juce::String& path);

    // Colour of the instrument being loaded (0xAARRGGBB), for the loading overlay.
    std::atomic<std::uint32_t> loadingColour { 0 };
    // The editor's rebuild after a load: set by onInstrumentLoaded, polled and cleared by the editor.
    std::atomic<bool> instrumentChangePending { false };

    // Stand-ins for the dialogs (tests, hosts without a display). chooseFolderHook
    // answers a folder chooser (a non-existent file for "cancelled");
    // showMessageHook receives the text of a message box.
    std::function<juce::File (const juce::String& title, const juce::File& startFolder)> chooseFolderHook;
    std::function<void (const juce::String& message)> showMessageHook;

    juce::CriticalSection libraryLock;   // instrumentFiles, instrumentNames, vendorName, instrumentFolder

    // ---- host parameters and state (CDRNParameters.cpp, CDRNState.cpp) ---------------
    // Asks an open editor to refresh its controls from the engine's fields; safe from
    // any thread, the audio thread included.
    void triggerEditorUpdate() noexcept { editorRefreshPending.store (true); }

    // Host parameter values reach the engine only through this hand-over (see
    // HostParameterHandOver.h); slot = the parameter's index in getParameters().
    drn::HostParameterHandOver hostParameters;
    // Called by the parameters' value-changed hooks, on any thread: stores the value,
    // writes it into the engine at once when that cannot race with anything, and
    // asks an open editor to refresh.
    void hostParameterChanged (int slot, float value) noexcept;
    // Takes the hand-over's values and the editor's queued writes over at once when
    // processing is idle (no block for a while, see blocksFlowing) and that cannot
    // race: no block in progress, nothing suspended, no load or restore. While blocks
    // flow it leaves them for the next block's start: the callback lock is the next
    // block's, and the thread calling this never holds it then.
    void takeOverIfIdle() noexcept;
    // True while the host renders: a block started within the flowing window (the
    // larger of plugin::minFlowingWindowMs and a few block lengths) on the engine clock.
    bool blocksFlowing() const noexcept;
    // Writes the marked values, then the editor's queued writes, into the engine. Only where nothing else writes the
    // engine meanwhile: the audio thread between blocks, the job thread while
    // processing is suspended, or, while processing is idle, a thread holding the
    // callback lock with no load running.
    void takeOverHostParameters() noexcept;
    // Records where each parameter writes; called once the tree is built.
    void bindHostParameters();
    HostParameterTarget getHostParameterTarget (int slot) const noexcept;

    // Users of the engine's group list outside the job thread (state saves) enter it;
    // the load job and applySavedState change the groups under it.
    drn::GroupAccessGuard groupAccess;
    // Keeps the settings as they stand before a load or a restore rewrites them (call
    // it before taking groupAccess's Change): a state saved meanwhile carries these
    // rather than a half-written record.
    void snapshotSettings();
    std::mutex settingsSnapshotLock;
    MInstrumentSettings settingsSnapshot {};

    // True from setStateInformation until its settings are in the engine (or the
    // restore failed, or a newer load request replaced it).
    bool isRestoreOutstanding() const;
    // The path of the outstanding restore; empty when none.
    juce::String getRestoringPath() const;

private:
    // Copies the engine into the view when no other producer is at it and the group
    // list is not being rebuilt; skips otherwise. Never allocates or waits: the audio
    // thread calls it after each block while an editor is open.
    void publishEngineView() noexcept;
    // The job thread (or the constructor), holding groupAccess's Change: a new group
    // list and texts (newInstrument), or new values in the same one (a restore).
    void publishFromJob (bool newInstrument);

    drn::EngineViewBuffer engineView;
    std::atomic<bool> editorAttached { false };
    std::atomic<bool> refreshAfterPublish { false };
    std::atomic<std::uint64_t> instrumentSerial { 0 };
    std::atomic<int> publishedGroupCount { 0 };
    mutable std::mutex textsLock;   // never taken by the audio thread
    std::shared_ptr<const drn::InstrumentTexts> instrumentTexts;
    std::mutex viewReadLock;        // one reader at a time

    void loadInstrumentJob (juce::String path, int index, MSavedStateBytes savedState, std::uint64_t generation,
                            std::uint64_t restore);
    void restoreStateJob (MSavedStateBytes savedState, std::uint64_t restore);
    // Writes a saved state into the engine, then the host's values set since the
    // request; the caller has suspended processing and holds groupAccess's Change.
    void writeSavedStateSuspended (const MSavedStateBytes& block);
    // Writes the host values set since the last load or restore request.
    void writeHostValuesSinceRequest() noexcept;
    // Writes one host value into its field; true when it was a field of the settings
    // record (updateParameters is then due).
    bool writeHostValue (int slot, float value) noexcept;
    void finishRestore (std::uint64_t restore);
    // Appends the blob of an outstanding restore, with the host's values written since
    // its request; false (nothing appended) when the blob does not read.
    bool writeRestoringState (const MSavedStateBytes& blob, juce::MemoryBlock& destData) const;

    std::array<HostParameterTarget, drn::HostParameterHandOver::capacity> hostTargets {};

    // Engine clock (ms) at the start of the last block; NaN before the first block and
    // after releaseResources. flowingWindowMs: see blocksFlowing.
    std::atomic<double> lastBlockStartMs { std::numeric_limits<double>::quiet_NaN() };
    std::atomic<double> flowingWindowMs { plugin::minFlowingWindowMs };

    // The blob of the outstanding restore (empty when none; its block is the one the
    // load or state job holds) and the number of the newest restore request; a newer
    // load request without restore ends it too.
    mutable std::mutex restoreLock;
    MSavedStateBytes outstandingRestore;
    juce::String outstandingRestorePath;
    std::uint64_t restoreSerial = 0;
    // The missing-sample search (CDRNMissingSample.cpp). A search that ends with
    // askUser set names the folder chooser's title and starting folder.
    struct MissingSampleSearch
    {
        juce::String found, name, title;
        juce::File startFolder;
        bool askUser = false;
    };
    struct MissingSampleQuestion;
    MissingSampleSearch searchMissingSample (const juce::String& path);
    // Remembers a folder the user picked and searches it; empty for a cancelled chooser.
    juce::String useChosenSampleFolder (const juce::File& picked, const juce::String& name);
    void askAboutMissingSample (const std::shared_ptr<MissingSampleQuestion>& question);
    // Shutdown: wakes a job waiting for an answer and closes an open chooser.
    void cancelMissingSampleQuestion();
    mutable std::mutex questionLock;
    std::shared_ptr<MissingSampleQuestion> openQuestion;   // under questionLock

    void setWaitCursor (bool show);
    void showMessage (const juce::String& message);
    bool canShowDialogs() const;

    mutable std::mutex pathLock;          // currentPath, requestedPath, loadGeneration
    juce::String currentPath;
    juce::String requestedPath;
    juce::String lastFailedPath;          // for the failure message
    juce::String editorRetriedPath;       // the failed path an editor asked for again
    juce::String lastFailureReason;       // the engine's reason, when it gave one
    std::uint64_t loadGeneration = 0;     // number of the newest load request
    std::mutex requestLock;               // one loadInstrument at a time

    // prepareToPlay and reset against the load job's suspension: a sample rate that
    // arrives while a load runs is applied when the load resumes.
    std::mutex hostCallLock;
    bool loadRunning = false;
    float pendingSampleRate = 0.0f;
    bool waitCursorShown = false;

private:
    static BusesProperties makeBuses();
    void stopJobs();

    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> editorShowing { false };
    juce::CriticalSection editorLock;
    CDRNGUI* registeredEditor = nullptr;
    juce::Component::SafePointer<juce::AlertWindow> infoBox;
    drn::NoticeBoxes messageBoxes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDRN)
};
