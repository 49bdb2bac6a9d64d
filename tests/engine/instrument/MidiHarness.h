// Test harness for MIDI dispatch, note start and render: a controllable clock,
// a recording delegate, and recording voices that stand in for the real ones
// where a test is about which voice does what.
#pragma once

#include "instrument/MInstrument.h"
#include "TestSupport.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

#include <memory>
#include <string>
#include <vector>

namespace midiharness
{
// The engine clock of every harness instrument, in milliseconds.
inline double& clockValue()
{
    static double value = 1000.0;
    return value;
}
inline double testClock() noexcept { return clockValue(); }

using RecordingDelegate = testsupport::CountingDelegate;

struct StartRecord
{
    int slot;
    MRegion* region;
    int note, velocity, tag;
    bool wasPlaying;
};

// A voice that records what it is asked to do. While playing it sounds a
// constant level (velocity / 127, times the bend ratio, plus a tenth of the LFO
// value) for `length` samples; a release lasts `releaseSamples` samples (4 when
// fast or stolen). Pending notes after a steal behave as the real voice's.
class FakeVoice : public MVoice
{
public:
    FakeVoice (MInstrument& owner, int slotNumber, std::vector<StartRecord>* log)
        : MVoice (owner), slot (slotNumber), starts (log) {}

    bool start (MRegion* newRegion, std::uint8_t n, std::uint8_t velocity, std::uint8_t tag) override
    {
        if (newRegion == nullptr)
            return false;
        if (pending)
        {
            pendingRegion = newRegion;
            pendingNote = n;
            pendingVelocity = velocity;
            pendingChannelTag = tag;
            return false;
        }
        if (starts != nullptr)
            starts->push_back ({ slot, newRegion, n, velocity, tag, playing.load() });
        if (! playing)
        {
            region = newRegion;
            level = (float) velocity / 127.0f;
            age = 0;
        }
        note = n;
        channelTag = tag;
        playing = true;
        releasing = false;
        sustained = false;
        releaseLeft = -1;
        return true;
    }

    bool render (float& left, float& right) override
    {
        return renderWith (left, right, instrument.bendRatio, instrument.lfo.value);
    }

    int renderBlock (float* left, float* right, int numSamples, const MVoiceModulation* m) override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float bend = m != nullptr && m->bendRatio != nullptr ? m->bendRatio[i] : instrument.bendRatio;
            const float lfoValue = m != nullptr && m->lfoValue != nullptr ? m->lfoValue[i] : instrument.lfo.value;
            if (! renderWith (left[i], right[i], bend, lfoValue))
                return i;
        }
        return numSamples;
    }

    void release() override
    {
        if (playing && ! releasing)
        {
            releasing = true;
            releaseLeft = releaseSamples;
        }
        ++releaseCalls;
    }
    void fastRelease() override
    {
        if (playing)
        {
            releasing = true;
            fastReleaseFlag = true;
            releaseLeft = 4;
        }
        ++fastReleaseCalls;
    }
    void stop() override
    {
        playing = false;
        releasing = false;
        fastReleaseFlag = false;
        if (pending)
        {
            pending = false;
            if (pendingRegion != nullptr)
            {
                MRegion* next = pendingRegion;
                pendingRegion = nullptr;
                start (next, pendingNote, pendingVelocity, pendingChannelTag);
            }
        }
    }
    void steal() override
    {
        ++stealCalls;
        if (pending)
        {
            // Polyphonic: goes on waiting for the next start's note.
            if (instrument.settings.voiceMode != voiceModePoly)
                stop();
            return;
        }
        pending = true;
        if (playing)
        {
            releasing = true;
            releaseLeft = 4;
        }
    }
    void clearPending() override
    {
        pending = false;
        pendingRegion = nullptr;
    }
    bool isPendingNote (std::uint8_t n, std::uint8_t tag) const override
    {
        return pending && pendingNote == n && (pendingChannelTag == tag || pendingChannelTag == 0);
    }

    int slot;
    int length = 1 << 30;
    int releaseSamples = 100;
    int releaseCalls = 0, fastReleaseCalls = 0, stealCalls = 0;

private:
    bool renderWith (float& left, float& right, float bend, float lfoValue)
    {
        if (! playing)
            return false;
        const float v = level * bend + 0.1f * lfoValue + 0.001f * (float) (age % 7);
        left = v;
        right = -0.5f * v;
        ++age;
        if (releasing && --releaseLeft <= 0)
            stop();
        else if (age >= length)
            stop();
        return playing;
    }

    std::vector<StartRecord>* starts;
    float level = 0.0f;
    int age = 0;
    int releaseLeft = -1;
};

// An instrument on the test clock with `voiceCount` recording voices and a
// seeded random source.
struct Harness
{
    explicit Harness (int voiceCount = 8)
    {
        instrument.clockSource = testClock;
        instrument.random.setSeed (12345);
        instrument.setDelegate (&delegate);
        instrument.voices.clear();
        instrument.voiceArray.clear();
        instrument.settings.voiceCount = voiceCount;
        for (int slot = 0; slot < voiceCount; ++slot)
        {
            instrument.voices.push_back (std::make_unique<FakeVoice> (instrument, slot, &starts));
            instrument.voiceArray.push_back (instrument.voices.back().get());
        }
    }

    FakeVoice& voice (int slot) { return *static_cast<FakeVoice*> (instrument.voiceArray[(size_t) slot]); }

    // A record-only region over the given keys and velocities, added to the group.
    MRegion* addRegion (MGroup* group, int keyLow, int keyHigh, int velocityLow = 0, int velocityHigh = 127,
                        int loopMode = 2, int chokeGroup = 0)
    {
        auto* region = new MRegion (&instrument, group);
        region->settings.keyLow = keyLow;
        region->settings.keyHigh = keyHigh;
        region->settings.velocityLow = velocityLow;
        region->settings.velocityHigh = velocityHigh;
        region->settings.loopMode = loopMode;
        region->settings.chokeGroup = chokeGroup;
        group->addRegion (region);
        return region;
    }

    // Renders one block into `channels` x `samples` (stereo pairs), returns channel data.
    std::vector<std::vector<float>> render (int samples, int channels = 2)
    {
        std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f));
        std::vector<float*> pointers;
        for (auto& c : data)
            pointers.push_back (c.data());
        instrument.renderInstrument (pointers.data(), channels, samples);
        return data;
    }

    // Dispatches everything queued as one block of `samples` samples would, without audio.
    void dispatchBlock (int samples = 64)
    {
        for (int i = 0; i < samples; ++i)
            instrument.dispatchMidiEvents (i, i == samples - 1);
    }

    void noteOn (int note, int velocity, int channel = 0) { instrument.queueMidiEvent (0x90, (std::uint8_t) channel, (std::uint8_t) note, (std::uint8_t) velocity, 0); }
    void noteOff (int note, int channel = 0) { instrument.queueMidiEvent (0x80, (std::uint8_t) channel, (std::uint8_t) note, 0, 0); }
    void controller (int number, int value, int channel = 0) { instrument.queueMidiEvent (0xB0, (std::uint8_t) channel, (std::uint8_t) number, (std::uint8_t) value, 0); }

    int playingCount()
    {
        int n = 0;
        for (auto* v : instrument.voiceArray)
            n += v->isPlaying() ? 1 : 0;
        return n;
    }

    // Declared before the instrument: voices may still start waiting notes while it is destroyed.
    std::vector<StartRecord> starts;
    RecordingDelegate delegate;
    MInstrument instrument;
};
} // namespace midiharness
