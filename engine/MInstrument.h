// The engine's instrument: settings, texts and skin, groups with their regions,
// the voice pool, the MIDI event queue, the LFO, the filter and the effect chain.
#pragma once

#include "InstrumentFile.h"
#include "KWODelegate.h"
#include "KWOThreadClient.h"
#include "MBiquad.h"
#include "MGroup.h"
#include "MLFO.h"
#include "MMidiEvent.h"
#include "Records.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MRegion;
class MVoice;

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

    void resetSettings();
    void clear();
    void resetInstrument();
    void applyStoredSettings() noexcept;
    void createVoices();
    void deleteVoices();

    // ---- groups -------------------------------------------------------------
    MGroup* addGroup (const std::string& groupName);
    std::int32_t getNumGroups() const noexcept { return (std::int32_t) groups.size(); }
    MGroup* getGroup (std::int32_t index) const noexcept;
    MGroup* getCurrentGroup() const noexcept { return currentGroup; }
    void setCurrentGroupIndex (std::int32_t index) noexcept { currentGroup = getGroup (index); }
    std::int32_t getCurrentGroupIndex() const noexcept;
    void activateGroup (MGroup* group);
    void deactivateGroup (MGroup* group);
    void deactivateAllGroups() noexcept;
    bool isGroupActive (const MGroup* group) const noexcept;
    void clearGroups();

    // ---- MIDI ---------------------------------------------------------------
    // Callable from any thread. An offset of -1 stamps the event from the clock.
    void queueMidiEvent (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2, std::int32_t sampleOffset = -1);
    void queueMidiBytes (const std::uint8_t bytes[3], std::int32_t sampleOffset);
    void dispatchMidiEvents (std::int32_t sample, bool lastSample);
    void updateGroupActivation (const MMidiEvent& event);
    void applyControllerRule (MGroup* group);
    void resetAllControllers();
    void setPitchBend (float bend);
    float getPitchBend() const noexcept { return pitchBend; }
    // Events dropped because the queue was full.
    std::uint32_t getDroppedEventCount() const noexcept { return droppedEvents.load(); }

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
    void renderInstrument (float* const* channels, std::int32_t numChannels, std::int32_t numSamples);
    void updateParameters();
    float getLfoModulation() const noexcept { return lfo.value * settings.lfoDepth; }
    bool isBendMoving() const noexcept { return bendMoving; }
    float getBendRatio() const noexcept { return bendRatio; }

    // ---- streaming ----------------------------------------------------------------
    void serviceStreams() override;

    // ---- instrument file (MInstrumentFile.cpp) ----------------------------------
    // Replaces the instrument's contents with those of the .kwo file at path.
    // True when the whole file was read.
    bool loadInstrumentFile (const std::string& path);
    // The open instrument file that embedded sounds read from; null when the
    // instrument has no embedded samples. Closed by the next load and on destruction.
    FileHandle instrumentFile;

    // ---- members, in the order of the stored layout of the instrument -------------
    MInstrumentSettings settings;
    std::string name;
    std::string vendor;
    std::int32_t skinImageSize = 0;
    std::unique_ptr<std::uint8_t[]> skinImage;
    std::string extraText;
    std::string skinXml;
    std::vector<MGroup*> groups;                      // owned
    std::vector<std::unique_ptr<MVoice>> voices;      // owned, slot order
    std::vector<MMidiEvent> pendingEvents;            // capacity reserved up front
    std::vector<MMidiEvent> processingEvents;
    std::vector<MGroup*> activeGroups;                // not owned
    std::vector<MVoice*> voiceArray;                  // not owned, same order as voices
    std::uint8_t noteVelocity[128];
    double noteOnTime[128];
    std::uint8_t controllerValues[128];
    std::uint8_t program = 0;
    std::int32_t eventReadIndex = 0;
    MGroup* currentGroup = nullptr;
    std::atomic<bool> suspended { false };
    bool sustainPedal = false;
    double blockStartTime = 0.0;
    std::int32_t lastNote = 60;
    plat::Mutex queueMutex;
    KWODelegate* delegate = nullptr;
    MLFO lfo;
    MBiquad filterLeft, filterRight;
    float tempo = 120.0f;
    std::int32_t timeSignatureDenominator = 4;
    float bendRatio = 1.0f;
    float bendTarget = 1.0f;
    bool bendMoving = false;
    float pitchBend = 0.0f;
    std::int32_t bendRange = 2;
    float panLeft = 1.0f, panRight = 1.0f;
    float masterGain = 1.0f;
    float masterGainTarget = 1.0f;
    float sampleRate = 44100.0f;

private:
    std::atomic<std::uint32_t> droppedEvents { 0 };
};
