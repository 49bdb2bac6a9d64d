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
    void processBlock (float* left, float* right, int numSamples) noexcept;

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
    MInstrumentSettings lastSettings {};
    bool hasSettings = false;
};
