// An instrument holding a number of notes on one long looping 16-bit sound
// that covers every key, rendered a block at a time into its output channels.
// The render benchmarks build their instruments from it.
#pragma once

#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "MemorySound.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace benchsupport
{
// The test signal of channel 0 or 1 at frame i.
inline std::int16_t loopSignal (int channel, int i)
{
    const double w = channel == 0 ? 0.031 : 0.017;
    return (std::int16_t) std::lrint (8000.0 * std::sin (i * w));
}

struct SustainedVoicesSetup
{
    int notes = 0;            // keys 30, 31, ... held (and voices made for them, at least 1)
    int soundChannels = 2;    // 1 mono, 2 stereo
    int soundFrames = 20000;  // looped from 1000 to soundFrames - 1000
    int soundRate = 44100;
    int interpolation = 2;
    int filterType = 0;       // with cutoff 0.5 when on
    int outputs = 32;         // output channels rendered, at most maxOutputs
    int blockSize = 512;
    float sampleRate = 48000.0f;
    bool ownSamples = false;  // each note its own region and sound (keys 0, 1, ...), else one shared sound
    float decay = 0.0f;       // the regions' decay (ms) and sustain (dB)
    float sustain = 0.0f;
    int spareVoices = 0;      // voices beyond the notes, for notes that end while others start
    // Every note a key of its own from a ring of notes + spareVoices keys around key 64
    // (else keys repeat after 64): a note struck while others release takes a free key.
    bool distinctKeys = false;
    float release = 100.0f;   // the regions' release (ms)
};

class SustainedVoices
{
public:
    static constexpr int maxOutputs = 32;

    explicit SustainedVoices (const SustainedVoicesSetup& setup) : blockSize (setup.blockSize)
    {
        auto& s = instrument.settings;
        s.streaming = 0;
        s.sample16Bit = 1;
        s.voiceCount = (setup.notes < 1 ? 1 : setup.notes) + setup.spareVoices;
        s.interpolation = setup.interpolation;
        s.filterType = setup.filterType;
        if (setup.filterType != 0)
            s.filterCutoff = 0.5f;
        s.lfoDepth = 0.0f;
        instrument.createVoices();
        instrument.setSampleRate (setup.sampleRate);
        instrument.updateParameters();

        const int channels = setup.soundChannels;
        const int sounds = setup.ownSamples ? (setup.notes < 1 ? 1 : setup.notes) : 1;
        for (int k = 0; k < sounds; ++k)
        {
            // Each sound its own stretch of the signal, so that no two share their data.
            const int shift = setup.ownSamples ? 977 * k : 0;
            std::vector<std::int16_t> samples ((size_t) setup.soundFrames * (size_t) channels);
            for (int i = 0; i < setup.soundFrames; ++i)
                for (int c = 0; c < channels; ++c)
                    samples[(size_t) i * (size_t) channels + (size_t) c] = loopSignal (c, i + shift);
            auto* region = new MRegion (&instrument, std::make_unique<testsupport::MemorySound> (std::move (samples), channels, setup.soundRate));
            region->settings.rootKey = 60;
            region->settings.keyLow = setup.ownSamples ? k : 0;
            region->settings.keyHigh = setup.ownSamples ? k : 127;
            region->settings.velocityLow = 0;
            region->settings.velocityHigh = 127;
            region->settings.loopMode = 2;
            region->settings.loopStart = 1000;
            region->settings.loopEnd = (std::uint64_t) setup.soundFrames - 1000;
            region->settings.release = setup.release;
            region->settings.decay = setup.decay;
            region->settings.sustain = setup.sustain;
            instrument.getGroup (0)->addRegion (region);
        }

        outputCount = setup.outputs < 1 ? 1 : (setup.outputs > maxOutputs ? maxOutputs : setup.outputs);
        for (int c = 0; c < outputCount; ++c)
        {
            buffers[c].assign ((size_t) blockSize, 0.0f);
            pointers[c] = buffers[c].data();
        }

        for (int v = 0; v < setup.notes; ++v)
            instrument.queueMidiEvent (0x90, 0, keyOf (setup, v), 100, 0);
        render();
    }

    // The key of note v.
    static std::uint8_t keyOf (const SustainedVoicesSetup& setup, int v)
    {
        if (setup.distinctKeys)
            return ringKey (setup.notes + setup.spareVoices, v);
        return (std::uint8_t) (setup.ownSamples ? v % 128 : 30 + v % 64);
    }

    // Key v of a ring of keys distinct keys (at most 128), centred on key 64.
    static std::uint8_t ringKey (int keys, int v)
    {
        keys = keys < 1 ? 1 : (keys > 128 ? 128 : keys);
        return (std::uint8_t) (64 - keys / 2 + v % keys);
    }

    void render() { instrument.renderInstrument (pointers, outputCount, blockSize); }

    int sounding() const
    {
        int n = 0;
        for (auto* v : instrument.voiceArray)
            n += v->isPlaying() ? 1 : 0;
        return n;
    }

    MInstrument instrument;
    const int blockSize;
    int outputCount = maxOutputs;
    std::vector<float> buffers[maxOutputs];
    float* pointers[maxOutputs] = {};
};
} // namespace benchsupport
