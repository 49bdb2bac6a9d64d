// Block render and parameter update.
#include "instrument/MInstrument.h"

#include "EngineConstants.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/DesignFrequency.h"
#include "dsp/Silence.h"
#include "dsp/Simd.h"
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif
#if DRN_SSE2
#include <xmmintrin.h>
#endif

namespace
{
// One voice's run into its output pair: out += voice x gain x pan, in that
// order for every sample.
void mixVoiceNarrow (float* outLeft, float* outRight, const float* voiceLeft, const float* voiceRight,
                     const float* gain, const float* panLeft, const float* panRight, std::int32_t count) noexcept
{
    for (std::int32_t i = 0; i < count; ++i)
    {
        outLeft[i] += voiceLeft[i] * gain[i] * panLeft[i];
        outRight[i] += voiceRight[i] * gain[i] * panRight[i];
    }
}

#if DRN_WIDE_VECTORS
// The same, eight samples at a time: each lane takes the same two products
// and the one sum.
__attribute__ ((target ("avx"))) void mixVoiceWide (float* outLeft, float* outRight, const float* voiceLeft,
                                                   const float* voiceRight, const float* gain, const float* panLeft,
                                                   const float* panRight, std::int32_t count) noexcept
{
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 g = _mm256_loadu_ps (gain + i);
        const __m256 l = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (voiceLeft + i), g), _mm256_loadu_ps (panLeft + i));
        const __m256 r = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (voiceRight + i), g), _mm256_loadu_ps (panRight + i));
        _mm256_storeu_ps (outLeft + i, _mm256_add_ps (_mm256_loadu_ps (outLeft + i), l));
        _mm256_storeu_ps (outRight + i, _mm256_add_ps (_mm256_loadu_ps (outRight + i), r));
    }
    _mm256_zeroupper();
    mixVoiceNarrow (outLeft + i, outRight + i, voiceLeft + i, voiceRight + i, gain + i, panLeft + i, panRight + i, count - i);
}
#endif

void mixVoice (float* outLeft, float* outRight, const float* voiceLeft, const float* voiceRight,
               const float* gain, const float* panLeft, const float* panRight, std::int32_t count) noexcept
{
#if DRN_WIDE_VECTORS
    if (widevectors::enabled())
    {
        mixVoiceWide (outLeft, outRight, voiceLeft, voiceRight, gain, panLeft, panRight, count);
        return;
    }
#endif
    mixVoiceNarrow (outLeft, outRight, voiceLeft, voiceRight, gain, panLeft, panRight, count);
}

std::uint64_t packFloats (float a, float b) noexcept
{
    std::uint32_t ua, ub;
    std::memcpy (&ua, &a, 4);
    std::memcpy (&ub, &b, 4);
    return ((std::uint64_t) ua << 32) | ub;
}

void unpackFloats (std::uint64_t packed, float& a, float& b) noexcept
{
    const auto ua = (std::uint32_t) (packed >> 32);
    const auto ub = (std::uint32_t) packed;
    std::memcpy (&a, &ua, 4);
    std::memcpy (&b, &ub, 4);
}

// True when every sample is finite: one pass over the exponent bits, four
// samples at a time, so the check costs little next to the render itself.
inline bool allFinite (const float* samples, std::int32_t count) noexcept
{
    std::uint32_t bad = 0;
    std::int32_t i = 0;
#if DRN_SSE2
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4)
    {
        const __m128i bits = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (samples + i));
        any = _mm_or_si128 (any, _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent));
    }
    bad = (std::uint32_t) _mm_movemask_epi8 (any);
#endif
    for (; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, 4);
        bad |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}

// Silences the samples that are not finite; false when there were any.
inline bool silenceNonFinite (float* samples, std::int32_t count) noexcept
{
    if (allFinite (samples, count))
        return true;
    for (std::int32_t i = 0; i < count; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
    return false;
}

inline void hardClip (float* samples, std::int32_t count) noexcept
{
    for (std::int32_t i = 0; i < count; ++i)
    {
        const float x = samples[i];
        samples[i] = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
    }
}
} // namespace

// ---- render -------------------------------------------------------------------------

void MInstrument::renderInstrument (float* const* channels, std::int32_t numChannels, std::int32_t numSamples) DRN_NONBLOCKING
{
    if (channels == nullptr || numChannels < 0)
        numChannels = 0;

    // A channel that holds silence already (most do, block after block) is only
    // read: reading is cheaper than writing and leaves the cache lines clean.
    if (numSamples > 0)
        for (std::int32_t c = 0; c < numChannels; ++c)
            if (channels[c] != nullptr && ! silence::isSilent (channels[c], numSamples))
                std::memset (channels[c], 0, sizeof (float) * (size_t) numSamples);

    silentPairs = ~0u;
    if (suspended || numSamples < 1)
        return;

    if (stateClearRequested.load (std::memory_order_relaxed) && stateClearRequested.exchange (false))
        clearFilterAndEffectState();

    // Channels the host did not give us are treated as absent.
    for (std::int32_t c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
        {
            numChannels = c;
            break;
        }

    // Between two events nothing but the render's own per-sample steps changes the
    // state, so each run of samples from one event to the next renders as a block.
    std::int32_t sample = 0;
    while (sample < numSamples)
    {
        const bool last = sample == numSamples - 1;
        dispatchMidiEvents (sample, last);

        std::int32_t end = numSamples;
        if (eventReadIndex < (std::int32_t) processingEvents.size())
        {
            // The next event waits for its offset, or for the last sample.
            const auto due = (std::uint32_t) processingEvents[(size_t) eventReadIndex].sampleOffset;
            end = (std::int32_t) std::min<std::uint32_t> (due, (std::uint32_t) (numSamples - 1));
        }

        applyPublishedParameters();

        // No voice sounds, and none can start before the next event: the whole run
        // at once, with only what may still sound (filter and effect tails).
        if (skipSilentWork && sample < end && std::none_of (voiceArray.begin(), voiceArray.end(), [] (const MVoice* v) { return v->isPlaying(); }))
        {
            renderQuietSpan (channels, numChannels, sample, end - sample);
            sample = end;
        }

        while (sample < end)
        {
            const std::int32_t count = std::min (end - sample, (std::int32_t) engine::renderChunkSize);
            renderSpan (channels, numChannels, sample, count);
            sample += count;
        }
    }
}

void MInstrument::renderSpan (float* const* channels, std::int32_t numChannels, std::int32_t start, std::int32_t count) noexcept
{
    // 1. The instrument's per-sample values: bend and gain slews, LFO and its
    //    amplitude or pan destination.
    const std::int32_t destination = settings.lfoDestination;
    const float depth = settings.lfoDepth;
    const float bendGoal = bendTarget.load (std::memory_order_relaxed);
    const float gainGoal = masterGainTarget.load (std::memory_order_relaxed);

    float bend = bendRatio;
    bool moving = bendMoving;
    float gain = masterGain;
    float panL = panLeft, panR = panRight;
    float pan = settings.pan;
    float lfoValue = lfo.value;
    // The LFO on the pitch, as a voice's pitch step takes it.
    const std::int32_t pitchDestination = voicestep::pitchLfoDestinationFor (destination, depth);
    const bool pitchLfo = pitchDestination == lfoToPitch;

    // The bounds of the unglided ratios over the run (NaN once one is NaN).
    float ratioLeast = std::numeric_limits<float>::infinity(), ratioMost = -std::numeric_limits<float>::infinity();
    bool ratiosNumbers = true;
    for (std::int32_t i = 0; i < count; ++i)
    {
        moving = true;
        if (bend == bendGoal)
            moving = false;
        else if (std::fabs (bend - bendGoal) < 0.01f)
            bend = bendGoal;
        else
            bend = bend < bendGoal ? bend + 0.01f : bend - 0.01f;

        if (std::fabs (gain - gainGoal) < 0.01f)
            gain = gainGoal;
        else
            gain = gain < gainGoal ? gain + 0.01f : gain - 0.01f;

        lfoValue = lfo.nextValue();
        if (destination == lfoToAmplitude)
        {
            gain = std::fabs (lfoValue * depth * 0.5f + 0.5f);
        }
        else if (destination == lfoToPan)
        {
            pan = lfoValue * depth;
            panGains (pan, panL, panR);
        }

        spanBend[i] = bend;
        spanBendMoving[i] = moving;
        spanLfo[i] = lfoValue;
        // What every voice's pitch step takes from this sample, worked out once.
        voicestep::sharedPitchOf (bend, lfoValue, pitchDestination, depth, spanLfoFactor[i], spanPitchRatio[i]);
        const float ratio = spanPitchRatio[i];
        ratiosNumbers = ratiosNumbers && ratio == ratio;
        ratioLeast = std::min (ratioLeast, ratio);
        ratioMost = std::max (ratioMost, ratio);
        spanGain[i] = gain;
        spanPanLeft[i] = panL;
        spanPanRight[i] = panR;
    }

    masterGain = gain;
    panLeft = panL;
    panRight = panR;
    if (destination == lfoToPan)
        settings.pan = pan;

    // 2. Voices, each over the whole run, into their groups' output pairs. Per sample
    //    the additions happen in slot order, as when all voices step together.
    //    A voice takes the bend and LFO of each sample from the run's values.
    const std::int32_t pairs = numChannels / 2;
    bool pairTouched[16] = {};
    bool anyHighPair = false;

    MVoiceModulation modulation;
    modulation.bendRatio = spanBend;
    modulation.bendMoving = spanBendMoving;
    modulation.lfoValue = spanLfo;
    modulation.lfoFactor = pitchLfo ? spanLfoFactor : nullptr;
    modulation.unglidedRatio = spanPitchRatio;
    if (ratiosNumbers && count > 0)
    {
        modulation.unglidedLeast = ratioLeast;
        modulation.unglidedMost = ratioMost;
    }
    modulation.lfoDestination = pitchDestination;
    modulation.lfoDepth = depth;

    auto outputChannel = [pairs, &pairTouched, &anyHighPair] (const MVoice* voice) -> std::int32_t
    {
        std::int32_t pair = 0;
        if (const MRegion* region = voice->getRegion())
            if (region->group != nullptr)
                pair = region->group->settings.outputPair;
        // A pair the host does not provide (or a negative one) goes to pair 0.
        if (pair < 0 || pair >= pairs)
            pair = 0;
        if (pair < 16)
            pairTouched[pair] = true;
        else
            anyHighPair = true;
        return 2 * pair;
    };

    std::size_t planned = 0;   // the voices before this slot have had their envelopes planned
    for (std::size_t slot = 0; slot < voiceArray.size(); ++slot)
    {
        MVoice* voice = voiceArray[slot];
        if (! voice->isPlaying())
            continue;
        if (slot >= planned)
            planned = planEnvelopes (slot, count);

        if (voice->isPending())
        {
            // A stolen voice may start its waiting note (of another group) in the
            // middle of the run: take it sample by sample.
            for (std::int32_t i = 0; i < count; ++i)
            {
                MVoiceModulation one;
                one.bendRatio = spanBend + i;
                one.bendMoving = spanBendMoving + i;
                one.lfoValue = spanLfo + i;
                float left = 0.0f, right = 0.0f;
                if (voice->renderBlock (&left, &right, 1, &one) < 1)
                    break;
                if (pairs < 1)
                    continue;
                const std::int32_t c = outputChannel (voice);
                channels[c][start + i] += left * spanGain[i] * spanPanLeft[i];
                channels[c + 1][start + i] += right * spanGain[i] * spanPanRight[i];
            }
            continue;
        }

        // The region (and so the output pair) stays the same for the whole run.
        const std::int32_t c = pairs < 1 ? 0 : outputChannel (voice);
        const std::int32_t sounded = voice->renderBlock (voiceLeft, voiceRight, count, &modulation);
        voice->takeEnvelopes (nullptr, 0, 0.0f, 0.0f, 0.0f);
        if (pairs < 1 || sounded < 1)
            continue;
        mixVoice (channels[c] + start, channels[c + 1] + start, voiceLeft, voiceRight, spanGain, spanPanLeft, spanPanRight,
                  sounded);
    }

    bendRatio = bend;
    bendMoving = moving;
    lfo.value = lfoValue;

    if (pairs < 1)
        return;

    // Last line of defence: a value that is not finite never reaches the host,
    // nor the filter and effects, whose recursions would keep it for good. A pair
    // no voice reached this run is still all +0.
    for (std::int32_t p = 0; p < pairs && p < 16; ++p)
        if (pairTouched[p])
        {
            silenceNonFinite (channels[2 * p] + start, count);
            silenceNonFinite (channels[2 * p + 1] + start, count);
        }

    for (std::int32_t p = 0; p < pairs && p < 32; ++p)
        if (p < 16 ? pairTouched[p] : anyHighPair)
            silentPairs &= ~(1u << p);

    // 3. Output pair 0: filter, effect chain and clip.
    finishPairZero (channels, start, count, ! pairTouched[0]);

    // 4. Hard clip on the other pairs. A pair no voice reached this run is still
    //    all zero and needs no clipping.
    if (settings.hardClip != 0)
        for (std::int32_t p = 1; p < pairs; ++p)
            if (p < 16 ? pairTouched[p] : anyHighPair)
            {
                hardClip (channels[2 * p] + start, count);
                hardClip (channels[2 * p + 1] + start, count);
            }
}

// The envelopes of the next voices from slot `from` on whose levels follow
// one recurrence over the span (decays and releases), side by side: each
// voice's recurrence is a chain of dependent steps, and several chains in one
// loop keep the processor busy while each waits on its own. Every lane takes
// the voice's own operations in the voice's order, so the levels are the
// voice's to the bit. Returns the slot after the last voice taken.
std::size_t MInstrument::planEnvelopes (std::size_t from, std::int32_t count) noexcept
{
    MVoice* lanes[envelopeLanes];
    float levels[envelopeLanes], aims[envelopeLanes], rates[envelopeLanes];
    int used = 0;
    std::size_t slot = from;
    for (; slot < voiceArray.size() && used < envelopeLanes; ++slot)
    {
        MVoice* voice = voiceArray[slot];
        if (voice->envelopePlan (levels[used], aims[used], rates[used]))
            lanes[used++] = voice;
    }
    // One voice alone gains nothing.
    if (used < 2)
        return slot;
    for (int j = used; j < envelopeLanes; ++j)
    {
        levels[j] = 0.0f;
        aims[j] = 0.0f;
        rates[j] = 0.0f;
    }

    std::int32_t i = 0;
    float run[envelopeLanes];
    std::memcpy (run, levels, sizeof run);
#if DRN_SSE2
    // Four lanes to a vector; four samples at a time, turned round in the
    // registers so that each lane's four levels go out as one store.
    const int groups = (used + 3) / 4;
    __m128 level[envelopeLanes / 4], aim[envelopeLanes / 4], rate[envelopeLanes / 4];
    for (int g = 0; g < groups; ++g)
    {
        level[g] = _mm_loadu_ps (levels + 4 * g);
        aim[g] = _mm_loadu_ps (aims + 4 * g);
        rate[g] = _mm_loadu_ps (rates + 4 * g);
    }
    for (; i + 4 <= count; i += 4)
        for (int g = 0; g < groups; ++g)
        {
            __m128 a = _mm_add_ps (level[g], _mm_mul_ps (_mm_sub_ps (aim[g], level[g]), rate[g]));
            __m128 b = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (aim[g], a), rate[g]));
            __m128 c = _mm_add_ps (b, _mm_mul_ps (_mm_sub_ps (aim[g], b), rate[g]));
            __m128 d = _mm_add_ps (c, _mm_mul_ps (_mm_sub_ps (aim[g], c), rate[g]));
            level[g] = d;
            _MM_TRANSPOSE4_PS (a, b, c, d);
            _mm_storeu_ps (envelopesAhead[4 * g] + i, a);
            _mm_storeu_ps (envelopesAhead[4 * g + 1] + i, b);
            _mm_storeu_ps (envelopesAhead[4 * g + 2] + i, c);
            _mm_storeu_ps (envelopesAhead[4 * g + 3] + i, d);
        }
    for (int g = 0; g < groups; ++g)
        _mm_storeu_ps (run + 4 * g, level[g]);
#endif
    for (int j = 0; j < used; ++j)
    {
        float* const out = envelopesAhead[j];
        float v = run[j];
        for (std::int32_t k = i; k < count; ++k)
            out[k] = v = v + (aims[j] - v) * rates[j];
        lanes[j]->takeEnvelopes (out, count, levels[j], aims[j], rates[j]);
    }
    return slot;
}

void MInstrument::renderQuietSpan (float* const* channels, std::int32_t numChannels, std::int32_t start, std::int32_t count) noexcept
{
    stepOverQuietSpan (count);
    if (numChannels / 2 >= 1)
        finishPairZero (channels, start, count, true);
}

void MInstrument::stepOverQuietSpan (std::int32_t count) noexcept
{
    // The same steps as renderSpan's first part, taken only as far as they change
    // anything: the slews until they have arrived, and the LFO's last step only,
    // since without a voice no one reads the values in between.
    const std::int32_t destination = settings.lfoDestination;
    const float depth = settings.lfoDepth;
    const float bendGoal = bendTarget.load (std::memory_order_relaxed);
    const float gainGoal = masterGainTarget.load (std::memory_order_relaxed);
    // With the LFO on the amplitude, the last sample's LFO value sets the gain.
    const bool gainSlews = destination != lfoToAmplitude;

    float bend = bendRatio;
    bool moving = bendMoving;
    float gain = masterGain;
    std::int32_t i = 0;
    for (; i < count; ++i)
    {
        // From here on every step leaves both as they are (the gain compared by its
        // bits: a step on -0 towards +0 still writes +0).
        if (bend == bendGoal && (! gainSlews || silence::bitsOf (gain) == silence::bitsOf (gainGoal)))
            break;

        moving = true;
        if (bend == bendGoal)
            moving = false;
        else if (std::fabs (bend - bendGoal) < 0.01f)
            bend = bendGoal;
        else
            bend = bend < bendGoal ? bend + 0.01f : bend - 0.01f;

        if (gainSlews)
        {
            if (std::fabs (gain - gainGoal) < 0.01f)
                gain = gainGoal;
            else
                gain = gain < gainGoal ? gain + 0.01f : gain - 0.01f;
        }
    }
    if (i < count)
        moving = false;

    // The LFO: count - 1 phase steps (integer additions, so at once), then the last.
    lfo.phase += lfo.getIncrement() * (std::uint32_t) (count - 1);
    const float lfoValue = lfo.nextValue();
    if (destination == lfoToAmplitude)
    {
        gain = std::fabs (lfoValue * depth * 0.5f + 0.5f);
    }
    else if (destination == lfoToPan)
    {
        settings.pan = lfoValue * depth;
        panGains (settings.pan, panLeft, panRight);
    }

    bendRatio = bend;
    bendMoving = moving;
    masterGain = gain;
    lfo.value = lfoValue;
}

void MInstrument::finishPairZero (float* const* channels, std::int32_t start, std::int32_t count, bool silentIn) noexcept
{
    float* const left = channels[0] + start;
    float* const right = channels[1] + start;
    // Silence that nothing touched is finite and within the clip.
    if (processPairZero (left, right, count, silentIn) && silentIn)
        return;

    if (! allFinite (left, count) || ! allFinite (right, count))
    {
        // The filter or an effect overflowed: its state is lost, start it afresh.
        std::memset (left, 0, sizeof (float) * (size_t) count);
        std::memset (right, 0, sizeof (float) * (size_t) count);
        clearFilterAndEffectState();
    }

    if (settings.hardClip != 0)
    {
        hardClip (left, count);
        hardClip (right, count);
    }

    // Effects fed silence may still give silence (all stages at rest or asleep).
    if (! (silentIn && silence::isSilent (left, count) && silence::isSilent (right, count)))
        silentPairs &= ~1u;
}

bool MInstrument::processPairZero (float* left, float* right, std::int32_t count, bool silentIn) noexcept
{
    bool untouched = true;
    if (settings.filterType > filterNone)
    {
        // A filter at rest leaves silence exactly as it is.
        if (! (silentIn && skipSilentWork && filterLeft.keepsSilence() && filterRight.keepsSilence()))
        {
            filterLeft.processBlock (left, count);
            filterRight.processBlock (right, count);
            untouched = false;
        }
    }
    return effectRack.processBlock (left, right, count) && untouched;
}

// ---- parameters -----------------------------------------------------------------------

std::int32_t MInstrument::filterFrequency (float cutoff, float rate) noexcept
{
    const float c = cutoff < 0.0f ? 0.0f : (cutoff > 1.0f ? 1.0f : cutoff);
    const auto f = (std::int32_t) (c * 19980.0f + 20.0f);
    return (std::int32_t) std::max (1.0, std::floor (filterdesign::belowNyquist ((double) f, (double) rate)));
}

void MInstrument::updateParameters()
{
    float target = std::pow (10.0f, settings.volume / 20.0f);
    if (target < 1e-6f)
        target = 0.0f;
    masterGainTarget.store (target, std::memory_order_relaxed);

    float left, right;
    panGains (settings.pan, left, right);
    panRequest.store (packFloats (left, right), std::memory_order_relaxed);

    lfo.increment.store (MLFO::incrementFor (settings.lfoRate, lfo.sampleRate), std::memory_order_relaxed);
    lfo.setShape (settings.lfoShape);

    // The render designs the filter from this request (see applyPublishedParameters).
    const std::int32_t type = settings.filterType;
    const float cutoff = settings.filterCutoff;
    const float rate = sampleRate;
    if (type > 0 && type <= 9 && std::isfinite (cutoff) && std::isfinite (rate) && rate > 0.0f)
    {
        std::uint32_t rateBits;
        std::memcpy (&rateBits, &rate, 4);
        const auto f = (std::uint32_t) filterFrequency (cutoff, rate);
        filterRequest.store (((std::uint64_t) rateBits << 32) | ((std::uint64_t) type << 24) | (f & 0xFFFFFFu),
                             std::memory_order_release);
    }

    effectRack.setParameters (settings);

    if (delegate != nullptr)
        delegate->parametersChanged();
}

void MInstrument::applyPublishedParameters() noexcept
{
    const std::uint64_t filter = filterRequest.load (std::memory_order_acquire);
    if (filter != appliedFilterRequest)
    {
        appliedFilterRequest = filter;
        const auto rateBits = (std::uint32_t) (filter >> 32);
        float rate;
        std::memcpy (&rate, &rateBits, 4);
        const auto type = (std::int32_t) ((filter >> 24) & 0xFF);
        const auto f = (std::int32_t) (filter & 0xFFFFFF);
        computeBiquadCoefficients (filterLeft, type - 1, (double) f, (double) rate, 1.0, 0.0);
        filterRight.b0 = filterLeft.b0;
        filterRight.b1 = filterLeft.b1;
        filterRight.b2 = filterLeft.b2;
        filterRight.a1 = filterLeft.a1;
        filterRight.a2 = filterLeft.a2;
    }

    const std::uint64_t pan = panRequest.load (std::memory_order_relaxed);
    if (pan != appliedPanRequest)
    {
        appliedPanRequest = pan;
        unpackFloats (pan, panLeft, panRight);
    }
}

