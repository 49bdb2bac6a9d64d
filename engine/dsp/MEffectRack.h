#pragma once

#include "EngineConstants.h"
#include "files/Records.h"
#include "dsp/MCabinet.h"
#include "dsp/MChorus.h"
#include "dsp/MDistortion.h"
#include "dsp/MReverb.h"
#include "dsp/MStereoDelay.h"

#include <cstdint>

// The instrument's effect chain on output pair 0: distortion, speaker cabinet,
// stereo delay, chorus and reverb, each switched on or off by itself.
class MEffectRack
{
public:
    // Divisors of the reference length per delay sync index; index 0 selects
    // the free delay time and is never used as a divisor.
    static constexpr float syncDivisors[engine::delaySyncEntries] = {
        0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 96.0f
    };

    MEffectRack();
    ~MEffectRack() = default;

    // Prepares every stage for a sample rate, clears the delay and reverb, and
    // applies the last settings again for the new rate. A rate that is not
    // finite and positive is ignored.
    void prepare (double newSampleRate);

    // Silences every stage's memory (delay and chorus lines, reverb, the
    // distortion's filters, the cabinet's history); allocates nothing, so the
    // render may call it when a non-finite value got into the chain.
    void clearState() noexcept;

    // Takes the stage switches and the parameters of the switched-on stages.
    void setParameters (const MInstrumentSettings& settings);

    // Stores the tempo and time signature denominator; nothing else.
    void setTempo (float newTempo, std::int32_t newDenominator) noexcept
    {
        tempo = newTempo;
        timeSignatureDenominator = newDenominator;
    }

    // One stereo sample through the chain, in place.
    void process (float& left, float& right) noexcept;

    // A whole block through the chain, stage after stage. Identical to
    // process per sample except for the cabinet, whose block convolution
    // matches within float precision.
    // The delay, chorus and reverb sleep through silence: while a stage's input is
    // silent (every sample +0), its memory holds only +0 and its parameters are at
    // rest, running it would give +0 and change nothing but its positions, so only
    // those move on. The output is bit for bit that of running every stage.
    // Answers true when the block was left as it came in.
    bool processBlock (float* left, float* right, int numSamples) noexcept;

    // Skipping of silent stages; on unless a test compares against the full chain.
    bool skipSilentStages = true;

    bool isDelayAsleep() const noexcept { return delaySleep.asleep; }
    bool isChorusAsleep() const noexcept { return chorusSleep.asleep; }
    bool isReverbAsleep() const noexcept { return reverbSleep.asleep; }

    // Delay time in seconds for a sync index, or the free time when the index
    // is outside 1..13 or the tempo is not above 0.
    static double delaySeconds (std::int32_t syncIndex, float freeTime, float tempo, std::int32_t denominator) noexcept;

    MStereoDelay delay;
    MDistortion distortion[2];
    MCabinet cabinet[2];
    MChorus chorus;
    MReverb reverb;
    double sampleRate = 48000.0;
    bool distortionOn = false, delayOn = false, chorusOn = false, reverbOn = false;
    bool cabinetOn = false;
    float tempo = 120.0f;
    std::int32_t timeSignatureDenominator = 4;

private:
    struct Sleep
    {
        bool asleep = false;
        std::int32_t scanWait = 0;   // samples until the memory may be scanned again
    };
    // After a silent block, whether the stage may fall asleep: check (a scan of its
    // memory) runs at most once every wait samples while it finds sound.
    template <typename Check>
    static bool mayFallAsleep (Sleep& sleep, int numSamples, std::int32_t wait, Check check) noexcept;
    // Counts the delay's writes of +0 in a row per line, from the write positions
    // and lengths before the block; a line whose count passes its length is silent.
    void countQuietWrites (const std::int32_t* writesBefore, const std::int32_t* lengthsBefore, int numSamples) noexcept;

    Sleep delaySleep, chorusSleep, reverbSleep;
    std::int64_t quietWrites[2] = { 0, 0 };
    bool linesClear = true;   // both delay lines hold only +0 over their whole size
    std::int32_t quietLength[2] = { -1, -1 };

    MInstrumentSettings lastSettings {};
    bool hasSettings = false;
};
