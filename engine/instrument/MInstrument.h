// The engine's instrument: settings, texts and skin, groups with their regions,
// the voice pool, the MIDI event queue, the LFO, the filter and the effect chain.
#pragma once

#include "files/InstrumentFile.h"
#include "EngineConstants.h"
#include "dsp/EngineTables.h"
#include "instrument/KWODelegate.h"
#include "voice/KWOThreadClient.h"
#include "dsp/MBiquad.h"
#include "instrument/MGroup.h"
#include "dsp/MLFO.h"
#include "midi/MMidiEvent.h"
#include "midi/MMidiQueue.h"
#include "files/Records.h"
#include "files/SampleMemory.h"
#include "dsp/MEffectRack.h"
#include "platform/Platform.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class MRegion;
class MVoice;

// Marks the audio thread's entry points for the real-time sanitizer (clang 20 and
// later): nothing below them may allocate, lock or make a system call.
#if defined(__clang__) && __clang_major__ >= 20
 #define DRN_NONBLOCKING [[clang::nonblocking]]
#else
 #define DRN_NONBLOCKING
#endif

// Declares, in a block below those entry points, that the rest of the block may
// wait on purpose and is exempt from the real-time sanitizer's checks. Only for
// offline (non-real-time) rendering, which waits for late stream refills.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #include <sanitizer/rtsan_interface.h>
  #define DRN_OFFLINE_WAIT_SCOPE __rtsan::ScopedDisabler drnOfflineWaitScope
 #endif
#endif
#ifndef DRN_OFFLINE_WAIT_SCOPE
 #define DRN_OFFLINE_WAIT_SCOPE do {} while (false)
#endif

class MInstrument : public KWOThreadClient
{
public:
    MInstrument();
    ~MInstrument();
    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    // ---- set-up -----------------------------------------------------------
    void setDelegate (KWODelegate* newDelegate) noexcept { delegate = newDelegate; }
    KWODelegate* getDelegate() const noexcept { return delegate; }
    void setSuspended (bool shouldBeSuspended) noexcept;
    bool isSuspended() const noexcept { return suspended.load(); }
    void setSampleRate (float rate);
    float getSampleRate() const noexcept { return sampleRate; }
    void setTempo (float newTempo, std::int32_t denominator);
    std::int32_t getVersion() const noexcept { return 290; }

    // Silences the instrument filter's and the effect chain's memory. Loads,
    // sample-rate changes and resets call it; so does the render when a
    // non-finite value reached pair 0, so that it never stays in a recursion.
    void clearFilterAndEffectState() noexcept;
    // The same from any thread: the render clears the state before its next block.
    void requestStateClear() noexcept { stateClearRequested.store (true); }

    // The render skips work that cannot change its output: the instrument's own
    // per-sample steps while no voice sounds, the filter, clip and checks of pairs
    // that stay silent, and the effect stages that sleep through silence. On by
    // default; the tests switch it off to compare the output bit for bit.
    void setSkippingSilence (bool on) noexcept
    {
        skipSilentWork = on;
        effectRack.skipSilentStages = on;
    }
    // The output pairs (bit p for pair p, 0..31) that the last render left all
    // +0, so that the level meters need not read them. Audio thread only.
    std::uint32_t getSilentPairs() const noexcept { return silentPairs; }
    void resetSettings();
    void clear();
    void resetInstrument();
    void applyStoredSettings() noexcept;
    // A new pool of voiceCount voices: streaming voices when streaming is on,
    // with stream buffers of streamFrames frames unless withStreamBuffers is false.
    void createVoices (bool withStreamBuffers = true);
    void deleteVoices();
    // Whether a voice of this instrument can need stream buffers: streaming is
    // on and a region of it plays more than its head (MRegion::needsStreamData).
    bool needsStreamBuffers() const noexcept;
    // Gives every streaming voice its stream buffers; false when one could not have
    // them (the voices then hold none).
    bool allocateStreamBuffers();

    // ---- groups -------------------------------------------------------------
    MGroup* addGroup (const std::string& groupName);
    std::int32_t getNumGroups() const noexcept { return (std::int32_t) groups.size(); }
    MGroup* getGroup (std::int32_t index) const noexcept;
    // The current group is kept as its index in the group list, an atomic that any
    // thread may read and set (the editor chooses it while blocks render and state
    // saves read it). An index without a group means none.
    MGroup* getCurrentGroup() const noexcept { return getGroup (currentGroup.load (std::memory_order_relaxed)); }
    void setCurrentGroupIndex (std::int32_t index) noexcept
    {
        currentGroup.store (index >= 0 && index < getNumGroups() ? index : -1, std::memory_order_relaxed);
    }
    std::int32_t getCurrentGroupIndex() const noexcept;
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void deactivateAllGroups() noexcept;
    bool isGroupActive (const MGroup* group) const noexcept;
    void clearGroups();

    // ---- MIDI ---------------------------------------------------------------
    // Callable from any thread; never blocks and never allocates. An offset of -1
    // stamps the event from the clock. Events with a data byte of 128 or more are
    // not MIDI and are dropped; when the queue is full the event is dropped and counted.
    void queueMidiEvent (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2, std::int32_t sampleOffset = -1);
    void queueMidiBytes (const std::uint8_t bytes[3], std::int32_t sampleOffset);
    void dispatchMidiEvents (std::int32_t sample, bool lastSample);
    void updateGroupActivation (const MMidiEvent& event);
    void applyControllerRule (MGroup* group);
    void resetAllControllers();
    void setPitchBend (float bend);
    float getPitchBend() const noexcept { return pitchBend.load (std::memory_order_relaxed); }
    // Events dropped because the queue was full.
    std::uint32_t getDroppedEventCount() const noexcept { return droppedEvents.load(); }

    // Requests from other threads (editor, processor) that change what the audio
    // thread walks: they are queued and applied by dispatch, in order with the notes.
    // False when the queue is full (the request is dropped and counted).
    bool queueGroupActivation (std::int32_t groupIndex, bool activate);
    bool queueReleaseAllVoices (bool fast);
    // Makes the group at groupIndex the only active group (every other group is
    // deactivated without notification; the activation notifies). An index without a
    // group changes nothing when the request is applied.
    bool queueGroupSelection (std::int32_t groupIndex);

    // The engine clock in milliseconds (replaceable in tests).
    double now() const noexcept { return clockSource(); }

    // ---- notes and voices -----------------------------------------------------
    void startNote (MGroup* group, const MMidiEvent& event);
    void chokeVoices (std::int32_t chokeGroup);
    MVoice* allocateVoice();
    MVoice* findVoiceToRelease (std::uint8_t note, std::uint8_t channelTag);
    void releaseVoices (bool sustainedOnly, bool fast);
    void stopAllVoices();
    std::int32_t getLastNote() const noexcept { return lastNote; }
    std::int32_t getNumVoices() const noexcept { return (std::int32_t) voices.size(); }
    MVoice* getVoice (std::int32_t slot) const noexcept;

    // ---- render ---------------------------------------------------------------
    void renderInstrument (float* const* channels, std::int32_t numChannels, std::int32_t numSamples) DRN_NONBLOCKING;
    void updateParameters();
    float getLfoModulation() const noexcept { return lfo.value * settings.lfoDepth; }
    // Takes over the values that updateParameters published (filter design, pan
    // gains); the render calls it before every run of samples between events.
    void applyPublishedParameters() noexcept;
    // Pan law of the instrument pan: p <= 0 keeps the left side at 1, p > 0 the right.
    static void panGains (float pan, float& left, float& right) noexcept
    {
        if (pan <= 0.0f) { left = 1.0f; right = std::fabs (pan + 1.0f); }
        else             { right = 1.0f; left = std::fabs (1.0f - pan); }
    }
    // Filter frequency in hertz for a cutoff value (clamped to 0..1) at a sample rate:
    // 20 + 19980 * cutoff, truncated, and kept below the Nyquist frequency.
    static std::int32_t filterFrequency (float cutoff, float rate) noexcept;
    bool isBendMoving() const noexcept { return bendMoving; }
    float getBendRatio() const noexcept { return bendRatio; }

    // ---- streaming ----------------------------------------------------------------
    void serviceStreams() override;
    // Returns once the streaming thread is not serving this instrument. Call it
    // after setSuspended (true) and before freeing voices or regions (a load):
    // a service that starts afterwards sees the suspension and does nothing.
    void waitForStreamingIdle();
    // Offline (non-real-time) rendering: a streaming voice whose next buffer is
    // not ready waits for its refill instead of playing silence.
    void setRenderingOffline (bool offline) noexcept { renderingOffline.store (offline); }
    bool isRenderingOffline() const noexcept { return renderingOffline.load (std::memory_order_relaxed); }
    // Stream buffers that were not refilled in time (played as silence).
    std::uint32_t getStreamUnderrunCount() const noexcept { return streamUnderruns.load (std::memory_order_relaxed); }
    void countStreamUnderrun() noexcept { streamUnderruns.fetch_add (1, std::memory_order_relaxed); }
    std::atomic<bool> renderingOffline { false };
    std::atomic<std::uint32_t> streamUnderruns { 0 };
    plat::Mutex streamServiceMutex;   // held while the instrument's streams are served

    // ---- instrument file (MInstrumentFile.cpp) ----------------------------------
    // Replaces the instrument's contents with those of the .kwo file at path.
    // True when the whole file was read.
    bool loadInstrumentFile (const std::string& path);
    // The open instrument file that embedded sounds read from; null when the
    // instrument has no embedded samples. Closed by the next load and on destruction.
    FileHandle instrumentFile;
    // Why the last load failed, for the user ("" when it succeeded or the
    // file simply could not be read).
    const char* getLoadError() const noexcept { return loadError; }
    const char* loadError = "";   // a fixed text: setting it never allocates
    // The sample memory pool of the load in progress (null outside a load):
    // regions share their memory through it and it keeps the load in budget.
    MSampleMemoryPool* sampleMemoryPool = nullptr;

    // ---- members, in the order of the stored layout of the instrument -------------
    MInstrumentSettings settings;
    std::string name;
    std::string vendor;
    // The skin's background image file; null when the instrument has none. Never
    // changed once read, so the texts published for the editor share these bytes.
    std::shared_ptr<const std::vector<std::uint8_t>> skinImage;
    std::string extraText;
    std::string skinXml;
    std::vector<MGroup*> groups;                      // owned
    std::vector<std::unique_ptr<MVoice>> voices;      // owned, slot order
    MMidiQueue pendingEvents { engine::midiQueueCapacity };
    std::vector<MMidiEvent> processingEvents;         // capacity reserved up front
    std::vector<MGroup*> activeGroups;                // not owned
    std::vector<MVoice*> voiceArray;                  // not owned, same order as voices
    std::uint8_t noteVelocity[128];
    double noteOnTime[128];
    std::uint8_t controllerValues[128];
    std::uint8_t program = 0;
    std::int32_t eventReadIndex = 0;
    std::atomic<std::int32_t> currentGroup { -1 };   // index into groups, -1 for none
    std::atomic<bool> suspended { false };
    bool sustainPedal = false;
    // Engine clock at the start of the current block; not-a-number while no block
    // has started since construction or since the suspension last changed.
    std::atomic<double> blockStartTime { std::numeric_limits<double>::quiet_NaN() };
    std::int32_t lastNote = 60;
    // Voice allocations so far: orders voices that started in the same
    // millisecond (audio thread).
    std::uint64_t voiceAllocations = 0;
    KWODelegate* delegate = nullptr;
    MLFO lfo;
    MBiquad filterLeft, filterRight;
    MEffectRack effectRack;                           // the effect chain of output pair 0
    float tempo = 120.0f;
    std::int32_t timeSignatureDenominator = 4;
    float bendRatio = 1.0f;
    std::atomic<float> bendTarget { 1.0f };
    bool bendMoving = false;
    std::atomic<float> pitchBend { 0.0f };
    std::atomic<std::int32_t> bendRange { 2 };
    float panLeft = 1.0f, panRight = 1.0f;
    float masterGain = 1.0f;
    std::atomic<float> masterGainTarget { 1.0f };
    float sampleRate = 44100.0f;

    // The instrument's own random source (region picks); seed it in tests.
    MRandom random;
    // Source of the engine clock; tests may install their own.
    double (*clockSource)() noexcept = engineTimeMilliseconds;

private:
    bool readInstrumentFile (const std::string& path);
    std::int32_t stampNow() const noexcept;
    void takeOverQueue() noexcept;
    void dispatchEvent (const MMidiEvent& event);
    void applyCommand (const MMidiEvent& event);
    void applyController (std::uint8_t number, std::uint8_t value);
    void startRegion (MRegion* region, std::uint8_t note, std::uint8_t velocity, std::uint8_t channelTag);
    void renderSpan (float* const* channels, std::int32_t numChannels, std::int32_t start, std::int32_t count) noexcept;
    // A run in which no voice sounds: the per-sample values are stepped over and
    // only pair 0's filter and effects (when they still sound) are run.
    void renderQuietSpan (float* const* channels, std::int32_t numChannels, std::int32_t start, std::int32_t count) noexcept;
    // Pair 0 through the filter and the effect chain, then the checks and the clip.
    // silentIn: pair 0 holds only +0 (no voice reached it).
    void finishPairZero (float* const* channels, std::int32_t start, std::int32_t count, bool silentIn) noexcept;
    // Answers true when pair 0 was left as it came in.
    bool processPairZero (float* left, float* right, std::int32_t count, bool silentIn) noexcept;
    // The instrument's per-sample values over a run in which no voice sounds: only
    // their values after the run matter, so the run is stepped over at once.
    void stepOverQuietSpan (std::int32_t count) noexcept;
    bool skipSilentWork = true;
    std::uint32_t silentPairs = ~0u;

    std::atomic<std::uint32_t> droppedEvents { 0 };
    std::atomic<bool> stateClearRequested { false };

    // Filter design requested by the last updateParameters: the sample rate's bits in
    // the upper word, the design type (1..9) and frequency in the lower; 0 = none yet.
    // The render designs the filter itself when the request changes, so the audio
    // thread never reads coefficients that another thread is writing.
    std::atomic<std::uint64_t> filterRequest { 0 };
    std::uint64_t appliedFilterRequest = 0;
    // Pan gains of the last updateParameters, both floats in one word.
    std::atomic<std::uint64_t> panRequest { 0 };
    std::uint64_t appliedPanRequest = 0;

    // Per-sample values of the run being rendered.
    float spanBend[engine::renderChunkSize];
    bool spanBendMoving[engine::renderChunkSize];
    float spanLfo[engine::renderChunkSize];
    float spanLfoFactor[engine::renderChunkSize];     // the pitch LFO's factor, for every voice
    float spanPitchRatio[engine::renderChunkSize];    // bend times that factor: an unglided voice's ratio
    float spanGain[engine::renderChunkSize];
    float spanPanLeft[engine::renderChunkSize];
    float spanPanRight[engine::renderChunkSize];
    // Envelope levels of up to envelopeLanes voices, worked out side by side
    // ahead of their renders (one lane per voice).
    static constexpr int envelopeLanes = 16;
    float envelopesAhead[envelopeLanes][engine::renderChunkSize];
    std::size_t planEnvelopes (std::size_t from, std::int32_t count) noexcept;
    float voiceLeft[engine::renderChunkSize];
    float voiceRight[engine::renderChunkSize];
};
