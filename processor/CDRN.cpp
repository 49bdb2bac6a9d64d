#include "CDRN.h"

#include "CDRNParameters.h"
#include "InstrumentFolder.h"
#include "SettingsLocation.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
// Settings key of the remembered instrument folder: the plug-in code as a decimal
// number, then ".instruments".
const char* const instrumentFolderKey = "1414935858.instruments";
} // namespace

CDRN::BusesProperties CDRN::makeBuses()
{
    BusesProperties buses;
    for (int i = 1; i <= plugin::numOutputBuses; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CDRN::CDRN()
    : juce::AudioProcessor (makeBuses())
{
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
    settingsFile = drn::openSettingsFile();
    clearLevels();
    plat::enableFlushToZero();

    const auto defaultFolder = drn::defaultInstrumentFolder (getModulePath().toStdString());
    const auto storedFolder = settingsFile->getValue (instrumentFolderKey).toStdString();
    instrumentFolder = juce::String::fromUTF8 (drn::chooseInstrumentFolder (defaultFolder, storedFolder).c_str());

    productName = "Tarnivelle";
    vendorName = "Vulmo Audio";

    instrument.setDelegate (this);
    loading = false;
    lastLoadSucceeded = true;

    // The default instrument's view and texts, before any job can change the engine.
    {
        const drn::GroupAccessGuard::Change change (groupAccess);
        publishFromJob (true);
    }

    // Queues the first instrument's load, which may start on the worker at once.
    scanInstrumentFolder (instrumentFolder);

    // Last, the host parameters; building them writes nothing into the engine.
    addHostParameters (*this);
}

CDRN::~CDRN()
{
    // The job pool goes first: a running job may still use the settings file, the
    // library members or the engine. Jobs waiting for the message thread give up as
    // soon as shuttingDown is set.
    stopJobs();
    instrument.setDelegate (nullptr);

    if (settingsFile != nullptr)
        settingsFile->saveIfNeeded();
    settingsFile.reset();

    if (infoBox != nullptr)
        delete infoBox.getComponent();
    messageBoxes.closeAll();
    // The last processor hands the desktop back its own look and feel before the
    // shared one goes; the others keep using it.
    if (lookAndFeel.use_count() == 1
        && &juce::LookAndFeel::getDefaultLookAndFeel() == lookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void CDRN::stopJobs()
{
    shuttingDown.store (true);
    // A job waiting for the user's answer about a missing sample gets "not found".
    cancelMissingSampleQuestion();
    // Running jobs are asked to stop and waited for, step by step, as long as it takes;
    // none is ever killed. Queued jobs are dropped.
    while (! jobPool.removeAllJobs (true, plugin::jobPoolStopStepMs))
    {
    }
}

bool CDRN::callOnMessageThreadAndWait (std::function<void()> fn)
{
    if (shuttingDown.load())
        return false;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return false;

    if (messageManager->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    struct PendingCall
    {
        std::mutex mutex;
        std::condition_variable finished;
        std::function<void()> function;
        bool done = false;
        bool abandoned = false;
    };

    auto call = std::make_shared<PendingCall>();
    call->function = std::move (fn);

    const bool posted = juce::MessageManager::callAsync ([call]
    {
        const std::lock_guard<std::mutex> lock (call->mutex);
        if (call->abandoned)
            return;   // the processor may be gone: touch nothing

        call->function();
        call->done = true;
        call->finished.notify_all();
    });

    if (! posted)
        return false;

    std::unique_lock<std::mutex> lock (call->mutex);
    while (! call->done)
    {
        if (shuttingDown.load())
        {
            call->abandoned = true;
            return false;
        }
        call->finished.wait_for (lock, std::chrono::milliseconds (plugin::messageThreadWaitPollMs));
    }
    return true;
}

// ---- audio -------------------------------------------------------------------------

void CDRN::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Large blocks come further apart: the flowing window spans a few of them.
    double window = plugin::minFlowingWindowMs;
    if (sampleRate > 0.0 && maximumExpectedSamplesPerBlock > 0)
        window = std::max (window, plugin::flowingBlockLengths * 1000.0 * maximumExpectedSamplesPerBlock / sampleRate);
    if (std::isfinite (window))
        flowingWindowMs.store (window, std::memory_order_relaxed);

    // While a load job has the engine suspended the engine is the job's: the rate is
    // handed over when the load resumes, so the new instrument is computed for it.
    const std::lock_guard<std::mutex> lock (hostCallLock);
    if (loadRunning)
        pendingSampleRate = (float) sampleRate;
    else
        instrument.setSampleRate ((float) sampleRate);
}

void CDRN::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) DRN_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    lastBlockStartMs.store (instrument.now(), std::memory_order_relaxed);

    const bool realtime = ! isNonRealtime();
    const bool toEditor = realtime && isEditorShowing();

    // Host parameter values set since the last block, on whatever thread, reach the
    // engine here, before anything reads them (the engine is idle while a load has it).
    if (! instrument.isSuspended())
        takeOverHostParameters();

    // An offline bounce waits for late stream refills so it sounds exactly
    // like real-time playback; in real time the engine never waits.
    instrument.setRenderingOffline (! realtime);

    for (const auto metadata : midiMessages)
    {
        const int size = metadata.numBytes;
        if (size < 1 || size > 3)
            continue;

        const auto* data = metadata.data;
        const std::uint8_t status = data[0];
        const std::uint8_t kind = (std::uint8_t) (status & 0xF0);

        if (toEditor && (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0))
            editorMidi.push (data, size, metadata.samplePosition);

        instrument.queueMidiEvent (kind,
                                   (std::uint8_t) (status & 0x0F),
                                   size > 1 ? data[1] : (std::uint8_t) 0,
                                   size > 2 ? data[2] : (std::uint8_t) 0,
                                   (std::int32_t) metadata.samplePosition);
    }
    midiMessages.clear();

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            // The same defaults as the play head's older position record: 120 beats per
            // minute and 4/4 when the host leaves them out.
            const double bpm = position->getBpm().orFallback (120.0);
            const auto signature = position->getTimeSignature();
            const int denominator = signature.hasValue() ? signature->denominator : 4;

            // The engine divides by both; a host that reports nonsense changes nothing.
            if (std::isfinite (bpm) && bpm > 0.0 && denominator > 0)
                instrument.setTempo ((float) bpm, (std::int32_t) denominator);
        }
    }

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    instrument.renderInstrument (buffer.getArrayOfWritePointers(), numChannels, numSamples);

    if (realtime)
        raiseLevels (levels, buffer, instrument.getSilentPairs());

    // What an open editor shows: copied here, where nothing else writes the engine.
    if (editorAttached.load (std::memory_order_relaxed) && ! instrument.isSuspended())
        publishEngineView();
}

void CDRN::releaseResources()
{
    // The host has stopped processing: writes reach the engine at once again.
    lastBlockStartMs.store (std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
}

bool CDRN::blocksFlowing() const noexcept
{
    const double start = lastBlockStartMs.load (std::memory_order_relaxed);
    if (std::isnan (start))
        return false;
    return instrument.now() - start < flowingWindowMs.load (std::memory_order_relaxed);
}

void CDRN::reset()
{
    // While a load runs (engine suspended) the voices belong to the loader.
    const std::lock_guard<std::mutex> lock (hostCallLock);
    if (! loadRunning && ! instrument.isSuspended())
        instrument.releaseVoices (false, false);
    // The filter's and effects' tails go too; the render clears them before
    // its next block, so this is safe while a block runs.
    instrument.requestStateClear();
}

bool CDRN::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return ! layouts.outputBuses.isEmpty()
        && layouts.outputBuses.getReference (0) == juce::AudioChannelSet::stereo();
}

// ---- levels ------------------------------------------------------------------------

void CDRN::clearLevels() noexcept
{
    for (auto& level : levels)
        level.store (0.0f, std::memory_order_relaxed);
}

void CDRN::raiseLevels (Levels& levels, const juce::AudioBuffer<float>& buffer, std::uint32_t silentPairs) noexcept
{
    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    auto raise = [&levels] (int index, float peak)
    {
        auto& level = levels[(size_t) index];
        if (peak > level.load (std::memory_order_relaxed))
            level.store (peak, std::memory_order_relaxed);
    };

    float leftPeak = 0.0f, rightPeak = 0.0f;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const int pair = channel / 2;
        if (pair < 32 && (silentPairs >> pair) & 1u)
            continue;   // a peak of 0 raises nothing
        const float peak = buffer.getMagnitude (channel, 0, numSamples);
        if (channel < plugin::numChannelLevels)
            raise (channel, peak);

        float& sidePeak = (channel % 2 == 0) ? leftPeak : rightPeak;
        sidePeak = std::max (sidePeak, peak);
    }
    raise (plugin::numChannelLevels, leftPeak);
    raise (plugin::numChannelLevels + 1, rightPeak);
}

float CDRN::getLevel (int index) const noexcept
{
    if (index < 0 || index >= plugin::numLevels)
        return 0.0f;
    return levels[(size_t) index].load (std::memory_order_relaxed);
}

juce::String CDRN::getModulePath()
{
    const auto path = plat::modulePathOf (reinterpret_cast<const void*> (&createPluginFilter));
    return juce::String::fromUTF8 (path.c_str());
}

// ---- editor --------------------------------------------------------------------------

juce::AudioProcessorEditor* CDRN::createEditor()
{
    return createPluginEditor (*this);
}

bool CDRN::takeEditorRetry (juce::String& path)
{
    const std::lock_guard<std::mutex> lock (pathLock);
    if (lastLoadSucceeded || loading || lastFailedPath.isEmpty() || lastFailedPath == editorRetriedPath)
        return false;
    editorRetriedPath = lastFailedPath;
    path = lastFailedPath;
    return true;
}

void CDRN::registerEditor (CDRNGUI& editor)
{
    const juce::ScopedLock lock (editorLock);
    registeredEditor = &editor;
    editorMidi.discardAll();   // whatever an earlier editor left behind
    // The view may be older than the engine (blocks publish only for an editor): the
    // first block that publishes for this editor asks it to refresh.
    refreshAfterPublish.store (true);
    editorAttached.store (true);
}

void CDRN::unregisterEditor (CDRNGUI& editor)
{
    setEditorShowing (false);
    const juce::ScopedLock lock (editorLock);
    if (registeredEditor == &editor)
    {
        registeredEditor = nullptr;
        editorAttached.store (false);
    }
}

// ---- the editor's view ---------------------------------------------------------------------

void CDRN::publishEngineView() noexcept
{
    // Not while a load or restore rebuilds the groups; that job publishes at its end.
    if (! groupAccess.tryEnter())
        return;
    if (auto* view = engineView.tryBeginPublish())
    {
        drn::fillEngineView (*view, instrument, instrumentSerial.load (std::memory_order_relaxed));
        engineView.endPublish();
        if (refreshAfterPublish.load (std::memory_order_relaxed) && refreshAfterPublish.exchange (false))
            triggerEditorUpdate();
    }
    groupAccess.exit();
}

void CDRN::publishFromJob (bool newInstrument)
{
    // Inside the change no other producer and no reader is inside the view.
    if (newInstrument)
    {
        const auto serial = instrumentSerial.fetch_add (1) + 1;
        engineView.resizeGroups ((std::size_t) std::max (0, instrument.getNumGroups()));
        publishedGroupCount.store (instrument.getNumGroups());
        auto texts = drn::captureInstrumentTexts (instrument, serial);
        const std::lock_guard<std::mutex> lock (textsLock);
        instrumentTexts = std::move (texts);
    }
    drn::EngineView* view = nullptr;
    while ((view = engineView.tryBeginPublish()) == nullptr)
        std::this_thread::yield();
    drn::fillEngineView (*view, instrument, instrumentSerial.load());
    engineView.endPublish();
}

bool CDRN::readEngineView (drn::EngineView& out)
{
    const std::lock_guard<std::mutex> reader (viewReadLock);
    const drn::GroupAccessGuard::Access access (groupAccess);
    if (! access)
        return false;
    return engineView.read (out);
}

std::shared_ptr<const drn::InstrumentTexts> CDRN::getInstrumentTexts() const
{
    const std::lock_guard<std::mutex> lock (textsLock);
    return instrumentTexts;
}

// ---- creation --------------------------------------------------------------------------

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    plat::raiseOpenFileLimit (plugin::openFileLimit);
    return new CDRN();
}
