#include "dsp/MEffectRack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
MInstrumentSettings everyStageOn()
{
    MInstrumentSettings s;
    setInstrumentSettingsDefaults (s);
    s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    s.delayFeedback = 0.3f;
    return s;
}

struct Fixture
{
    explicit Fixture (int frames) : left ((size_t) frames), right ((size_t) frames), sourceLeft ((size_t) frames), sourceRight ((size_t) frames)
    {
        rack->setParameters (everyStageOn());
        rack->prepare (48000.0);
        for (int i = 0; i < frames; ++i)
        {
            left[(size_t) i] = 0.5f * std::sin ((float) i * 0.03f);
            sourceLeft[(size_t) i] = 0.5f * std::sin ((float) i * 0.03f);
            sourceRight[(size_t) i] = 0.5f * std::sin ((float) i * 0.041f);
        }
    }
    // Fresh input for every block, so the signal never builds up through
    // repeated in-place passes.
    void refill()
    {
        std::copy (sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy (sourceRight.begin(), sourceRight.end(), right.begin());
    }
    std::unique_ptr<MEffectRack> rack = std::make_unique<MEffectRack>();
    std::vector<float> left, right, sourceLeft, sourceRight;
};

// Every stage off but one: 0 distortion, 1 cabinet, 2 delay, 3 chorus, 4 reverb.
MInstrumentSettings onlyStage (int stage)
{
    MInstrumentSettings s = everyStageOn();
    s.distortionOn = stage == 0;
    s.cabinetOn = stage == 1;
    s.delayOn = stage == 2;
    s.chorusOn = stage == 3;
    s.reverbOn = stage == 4;
    return s;
}

// Blocks of the given length through one rack with the given stages.
void timeRack (benchmark::State& state, const MInstrumentSettings& s, int frames)
{
    Fixture f (frames);
    f.rack->setParameters (s);
    for (auto _ : state)
    {
        f.refill();
        f.rack->processBlock (f.left.data(), f.right.data(), frames);
        benchmark::DoNotOptimize (f.left.data());
    }
    state.SetItemsProcessed (state.iterations() * frames);
}

void chainBlock (benchmark::State& state)
{
    timeRack (state, everyStageOn(), (int) state.range (0));
}

// One stage alone over whole blocks of 512: 0 distortion, 1 cabinet, 2 delay,
// 3 chorus, 4 reverb.
void stageBlock (benchmark::State& state)
{
    timeRack (state, onlyStage ((int) state.range (0)), 512);
}

// The same five stages as chainBlock, each in a rack of its own, the block
// passed from one rack to the next. Same work on the same signal with the same
// state touched per block, so the difference from chainBlock is what the rack
// adds around its stages. The stageBlock figures do not sum to chainBlock: each
// runs one stage alone, its memory staying warm from block to block, and feeds
// it the plain sine instead of the earlier stages' output.
void stagesInSeries (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    Fixture f (frames);
    std::unique_ptr<MEffectRack> racks[5];
    for (int stage = 0; stage < 5; ++stage)
    {
        racks[stage] = std::make_unique<MEffectRack>();
        racks[stage]->setParameters (onlyStage (stage));
        racks[stage]->prepare (48000.0);
    }
    for (auto _ : state)
    {
        f.refill();
        for (auto& rack : racks)
            rack->processBlock (f.left.data(), f.right.data(), frames);
        benchmark::DoNotOptimize (f.left.data());
    }
    state.SetItemsProcessed (state.iterations() * frames);
}

// The distortion and the cabinet together over whole blocks of 512, the rest
// off: against stageBlock 0 and 1, what the two cost each other (the
// distortion's clipper tables and the cabinet's spectra share the caches).
void distortionAndCabinet (benchmark::State& state)
{
    MInstrumentSettings s = everyStageOn();
    s.delayOn = s.chorusOn = s.reverbOn = 0;
    timeRack (state, s, 512);
}

void chainPerSample (benchmark::State& state)
{
    const int frames = (int) state.range (0);
    Fixture f (frames);
    for (auto _ : state)
    {
        f.refill();
        for (int i = 0; i < frames; ++i)
            f.rack->process (f.left[(size_t) i], f.right[(size_t) i]);
        benchmark::DoNotOptimize (f.left.data());
    }
    state.SetItemsProcessed (state.iterations() * frames);
}
} // namespace

// Items are stereo samples; the goal is at most 100 ns per item for blocks of 512.
// Compare chainBlock with stagesInSeries and the stageBlock sum in one run with
// --benchmark_enable_random_interleaving=true: run in registration order,
// chainBlock comes first and pays for whatever else the machine was doing.
BENCHMARK (chainBlock)->Arg (64)->Arg (512);
BENCHMARK (stagesInSeries)->Arg (64)->Arg (512);
BENCHMARK (chainPerSample)->Arg (64)->Arg (512);
BENCHMARK (stageBlock)->DenseRange (0, 4);
BENCHMARK (distortionAndCabinet);
