// Cost of one voice per output sample, for each interpolation mode, 16-bit and
// float sample memory, mono and stereo, at a constant and at a gliding pitch (a
// glide too slow for the ratio's resolution, which holds its pitch, and one that
// keeps moving): the block
// render; the engine's sample-by-sample render (the reference of the block
// render's identity tests, with its virtual calls per frame); and the
// yardstick, a plain scalar rendition of the same per-sample arithmetic that
// reads the sample memory directly. Ratios are taken against the yardstick.
#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"
#include "MemorySound.h"

#include <benchmark/benchmark.h>

#include "dsp/EngineTables.h"

#include <chrono>
#include <cmath>
#include <type_traits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 256;
constexpr int sampleFrames = 1 << 20;

// Exposes a voice's state, so that the plain rendition starts where the
// voice stands.
class OpenVoice : public MVoice
{
public:
    using MVoice::MVoice;

    struct State
    {
        double position, pitchStep, baseRatio, gainLeft, gainRight;
        float envelope, velocityGain, glideRatio, glideTarget, glideStep, glideTime;
        bool attacking;
    };

    State state() const
    {
        return { position, pitchStep, baseRatio, gainLeft, gainRight, envelope, velocityGain,
                 glideRatio, glideTarget, glideStep, glideTime, attacking };
    }
};

// The voice's per-sample arithmetic written out plainly for an in-memory,
// looping region held at its sustain (no release): four direct reads
// of the sample memory, the interpolation of the mode, the attack and decay
// step, the slewed channel gains, the glide and the pitch step, the advance
// through the loop. No virtual call, no format check per frame.
template <typename Sample, int mode, int channels>
struct PlainVoice
{
    static float value (std::int16_t v) { return (float) v * (1.0f / 32768.0f); }
    static float value (float v) { return v; }

    PlainVoice (const MRegion& r, const OpenVoice::State& s, const Sample* memory)
        : data (memory), frames (r.memoryFrames), st (s),
          attackCoefficient (r.attackCoefficient), decayCoefficient (r.decayCoefficient), sustain (r.sustainGain),
          targetLeft (r.volumeGain * r.panLeft * s.velocityGain), targetRight (r.volumeGain * r.panRight * s.velocityGain),
          loopStart ((double) r.settings.loopStart), loopEnd ((double) r.settings.loopEnd),
          loopLength ((double) (r.settings.loopEnd - r.settings.loopStart)) {}

    void frame (std::int64_t i, float& l, float& r) const
    {
        const std::uint64_t k = (std::uint64_t) i < frames ? (std::uint64_t) i : frames - 1;
        l = value (data[channels * k]);
        r = value (data[channels * k + channels - 1]);
    }

    static double slew (double gain, float target)
    {
        if (std::fabs (gain - (double) target) < 0.01)
            return (double) target;
        return gain < (double) target ? gain + 0.01 : gain - 0.01;
    }

    void render (float* outLeft, float* outRight, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const double x = st.position;
            const std::int64_t b = (std::int64_t) x;
            const float f = (float) (x - (double) b);
            float left, right;
            if (f == 0.0f)
                frame (b, left, right);
            else
            {
                float pl = 0.0f, pr = 0.0f, cl, cr, nl, nr, ml, mr;
                if (b >= 1)
                    frame (b - 1, pl, pr);
                frame (b, cl, cr);
                frame (b + 1, nl, nr);
                frame (b + 2, ml, mr);
                left = interpolateSample (f, pl, cl, nl, ml, mode);
                right = channels == 1 ? left : interpolateSample (f, pr, cr, nr, mr, mode);
            }

            if (st.attacking)
            {
                st.envelope = st.envelope + (1.5873016f - st.envelope) * attackCoefficient;
                if (st.envelope > 1.0f)
                {
                    st.envelope = 1.0f;
                    st.attacking = false;
                }
            }
            else if (decayCoefficient != 0.0f)
                st.envelope = st.envelope + (sustain - st.envelope) * decayCoefficient;
            left *= st.envelope;
            right *= st.envelope;

            st.gainLeft = slew (st.gainLeft, targetLeft);
            st.gainRight = slew (st.gainRight, targetRight);
            outLeft[i] = (float) ((double) left * st.gainLeft);
            outRight[i] = (float) ((double) right * st.gainRight);

            if (st.glideTime > 0.0f)
            {
                st.glideRatio = std::fabs (st.glideStep) > std::fabs (st.glideTarget - st.glideRatio) ? st.glideTarget
                                                                                                   : st.glideRatio + st.glideStep;
                st.pitchStep = (double) ((float) st.baseRatio * (1.0f * st.glideRatio));
            }

            double next = st.position + st.pitchStep;
            if (next - loopEnd >= 0.0)
            {
                double excess = next - loopEnd;
                if (excess >= loopLength)
                    excess = std::fmod (excess, loopLength);
                next = loopStart + excess;
            }
            st.position = next;
        }
    }

    const Sample* data;
    std::uint64_t frames;
    OpenVoice::State st;
    float attackCoefficient, decayCoefficient, sustain, targetLeft, targetRight;
    double loopStart, loopEnd, loopLength;
};

// A voice on a long looping region. The block render takes its fast
// path only for a plain MVoice, so the block and reference benches use one;
// the yardstick's rig opens the voice's state through OpenVoice.
template <typename Voice>
struct RigOf
{
    // glide: 0 none; 1 a glide whose step is below the ratio's resolution (the
    // ratio holds); 2 a 10 s glide, restarted every restartBlocks blocks so
    // that it moves for the whole run.
    RigOf (bool sample16, int interpolation, int glide, int channels) : glideKind (glide)
    {
        instrument.settings.streaming = 0;
        instrument.settings.sample16Bit = sample16 ? 1 : 0;
        instrument.settings.interpolation = interpolation;
        instrument.settings.voiceMode = glide != 0 ? 1 : 0;
        instrument.settings.glideTime = glide == 1 ? 1.0e7f : glide == 2 ? 1.0e4f : 0.0f;
        instrument.lastNote = 40;

        std::vector<std::int16_t> samples ((size_t) sampleFrames * (size_t) channels);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (std::int16_t) std::lrint (15000.0 * std::sin ((double) i * 0.0123));
        region = new MRegion (&instrument, std::make_unique<testsupport::MemorySound> (std::move (samples), channels, 44100));
        region->settings.rootKey = 60;
        region->settings.loopMode = 2;
        region->settings.loopStart = 1000;
        region->settings.loopEnd = (std::uint64_t) sampleFrames - 1000;
        instrument.getGroup (0)->addRegion (region);
        voice = std::make_unique<Voice> (instrument);
    }

    void restartIfStopped()
    {
        if (glideKind == 2 && ++blocks % restartBlocks == 0)
            voice->stop();
        if (! voice->isPlaying())
            voice->start (region, 67, 100, 0);   // a fifth up: fractional positions
    }

    static constexpr int restartBlocks = 1024;
    int glideKind = 0;
    std::int64_t blocks = 0;

    MInstrument instrument;
    MRegion* region = nullptr;
    std::unique_ptr<Voice> voice;
};
using Rig = RigOf<MVoice>;
using OpenRig = RigOf<OpenVoice>;

int channelsOf (const benchmark::State& state) { return state.range (3) != 0 ? 2 : 1; }

void runVoice (benchmark::State& state, bool block)
{
    const bool sample16 = state.range (0) != 0;
    const int interpolation = (int) state.range (1);
    const int glide = (int) state.range (2);
    Rig rig (sample16, interpolation, glide, channelsOf (state));
    rig.restartIfStopped();

    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        rig.restartIfStopped();
        if (block)
        {
            benchmark::DoNotOptimize (rig.voice->renderBlock (left.data(), right.data(), blockSize));
        }
        else
        {
            for (int i = 0; i < blockSize; ++i)
                rig.voice->render (left[(size_t) i], right[(size_t) i]);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_voice_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Sample, int mode, int channels>
void runPlain (benchmark::State& state, OpenRig& rig, const Sample* memory)
{
    // The yardstick must compute what the voice computes: compare a stretch
    // (the attack, the start of the glide) with the voice's own render first.
    PlainVoice<Sample, mode, channels> plain (*rig.region, rig.voice->state(), memory);
    constexpr int checked = 4096;
    std::vector<float> pl (checked), pr (checked);
    plain.render (pl.data(), pr.data(), checked);
    for (int i = 0; i < checked; ++i)
    {
        float l = 0.0f, r = 0.0f;
        rig.voice->render (l, r);
        if (std::memcmp (&l, &pl[(size_t) i], sizeof (float)) != 0 || std::memcmp (&r, &pr[(size_t) i], sizeof (float)) != 0)
        {
            state.SkipWithError ("the plain rendition differs from the voice");
            return;
        }
    }

    std::vector<float> left (blockSize), right (blockSize);
    for (auto _ : state)
    {
        plain.render (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_voice_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <typename Sample, int channels>
void runPlainMode (benchmark::State& state, OpenRig& rig, const Sample* memory, int mode)
{
    switch (mode)
    {
        case 0:  runPlain<Sample, 0, channels> (state, rig, memory); break;
        case 1:  runPlain<Sample, 1, channels> (state, rig, memory); break;
        default: runPlain<Sample, 2, channels> (state, rig, memory); break;
    }
}

// The ratio in one run: a block of the block render and a block of the
// yardstick in turn, each timed, so that a busy machine slows both alike.
template <typename Sample, int mode, int channels>
void runOverPlain (benchmark::State& state, Rig& rig, OpenRig& open, const Sample* memory)
{
    PlainVoice<Sample, mode, channels> plain (*open.region, open.voice->state(), memory);
    std::vector<float> left (blockSize), right (blockSize);
    using Clock = std::chrono::steady_clock;
    Clock::duration blockTime {}, plainTime {};
    for (auto _ : state)
    {
        rig.restartIfStopped();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize (rig.voice->renderBlock (left.data(), right.data(), blockSize));
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        plain.render (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        blockTime += t1 - t0;
        plainTime += t2 - t1;
    }
    const double samples = (double) state.iterations() * blockSize;
    const double b = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (blockTime).count() / samples;
    const double y = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (plainTime).count() / samples;
    state.counters["block_ns"] = b;
    state.counters["plain_ns"] = y;
    state.counters["ratio"] = y > 0.0 ? b / y : 0.0;
}

void BM_VoiceBlockOverPlain (benchmark::State& state)
{
    const bool sample16 = state.range (0) != 0;
    const int interpolation = (int) state.range (1);
    const int glide = (int) state.range (2);
    const int channels = channelsOf (state);
    Rig rig (sample16, interpolation, glide, channels);
    OpenRig open (sample16, interpolation, glide, channels);
    rig.restartIfStopped();
    open.restartIfStopped();
    auto run = [&] (auto* memory, auto channelsTag)
    {
        using Sample = std::remove_const_t<std::remove_pointer_t<decltype (memory)>>;
        constexpr int c = decltype (channelsTag)::value;
        switch (interpolation)
        {
            case 0:  runOverPlain<Sample, 0, c> (state, rig, open, memory); break;
            case 1:  runOverPlain<Sample, 1, c> (state, rig, open, memory); break;
            default: runOverPlain<Sample, 2, c> (state, rig, open, memory); break;
        }
    };
    using Mono = std::integral_constant<int, 1>;
    using Stereo = std::integral_constant<int, 2>;
    if (sample16)
        channels == 1 ? run ((const std::int16_t*) open.region->int16Memory.get(), Mono {})
                      : run ((const std::int16_t*) open.region->int16Memory.get(), Stereo {});
    else
        channels == 1 ? run ((const float*) open.region->floatMemory.get(), Mono {})
                      : run ((const float*) open.region->floatMemory.get(), Stereo {});
}

void BM_VoiceBlock (benchmark::State& state) { runVoice (state, true); }
void BM_VoiceReference (benchmark::State& state) { runVoice (state, false); }

void BM_VoicePlainScalar (benchmark::State& state)
{
    const bool sample16 = state.range (0) != 0;
    const int interpolation = (int) state.range (1);
    const int channels = channelsOf (state);
    OpenRig rig (sample16, interpolation, (int) state.range (2), channels);
    rig.restartIfStopped();
    if (rig.region->memory16Bit != sample16 || rig.region->memoryFrames == 0)
    {
        state.SkipWithError ("the region's memory is not of the kind asked for");
        return;
    }
    if (sample16)
        channels == 1 ? runPlainMode<std::int16_t, 1> (state, rig, rig.region->int16Memory.get(), interpolation)
                      : runPlainMode<std::int16_t, 2> (state, rig, rig.region->int16Memory.get(), interpolation);
    else
        channels == 1 ? runPlainMode<float, 1> (state, rig, rig.region->floatMemory.get(), interpolation)
                      : runPlainMode<float, 2> (state, rig, rig.region->floatMemory.get(), interpolation);
}

// Arguments: 16-bit memory (1) or float (0), interpolation mode, glide (0
// none, 1 holding, 2 moving), stereo (1) or mono (0) sample.
void voiceArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "int16", "mode", "glide", "stereo" });
    for (int stereo : { 1, 0 })
        for (int sample16 : { 1, 0 })
            for (int mode : { 0, 1, 2 })
                for (int glide : { 0, 1, 2 })
                    b->Args ({ sample16, mode, glide, stereo });
}
} // namespace

BENCHMARK (BM_VoiceBlockOverPlain)->Apply (voiceArguments);
BENCHMARK (BM_VoiceBlock)->Apply (voiceArguments);
BENCHMARK (BM_VoiceReference)->Apply (voiceArguments);
BENCHMARK (BM_VoicePlainScalar)->Apply (voiceArguments);
