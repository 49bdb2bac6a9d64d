// Cost of the interpolation kernels the voices run, per output frame, by
// mode and sample format, over a block read at a non-integer pitch ratio: the
// scalar read (the sample-by-sample render's kernel) on mono and stereo
// samples, and the vector reads of the block render (four mono reads or two
// stereo reads at a time). Positions and fractions are prepared beforehand,
// as the block render prepares them, so only the reads are timed.
#include "dsp/Interpolation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using namespace interpolation;

constexpr int sourceFrames = 4096;
constexpr int outFrames = 2048;

// Holds the source samples and the precomputed read positions; left and right receive the output,
// and right is never written for mono.
template <typename Sample>
struct Rig
{
    // The source has four spare frames per channel beyond sourceFrames, covering the four taps
    // read from frame b - 1 to b + 2.
    explicit Rig (int channels)
        : source ((size_t) ((sourceFrames + 4) * channels)), frames ((size_t) outFrames), fractions ((size_t) outFrames),
          left ((size_t) outFrames), right ((size_t) outFrames)
    {
        for (std::size_t i = 0; i < source.size(); ++i)
        {
            const float v = std::sin ((float) i * 0.01f);
            // For 16-bit data the sine is scaled to 30000 and rounded, which stays inside the
            // int16 range; float data keeps the sine itself.
            if constexpr (sizeof (Sample) == 2)
                source[i] = (Sample) std::lrint (v * 30000.0f);
            else
                source[i] = v;
        }
        // Positions start at 1.0, so the first tap, at frame b - 1, is frame 0. With a step of
        // 1.4983, the last position is 1 + 2047 * 1.4983, about 3068.02, so the highest tap is
        // frame 3070, inside the source, and the fractions differ from read to read.
        double position = 1.0;
        for (int i = 0; i < outFrames; ++i)
        {
            frames[(size_t) i] = (std::int64_t) position;
            fractions[(size_t) i] = (float) (position - (double) frames[(size_t) i]);
            position += 1.4983;
        }
    }

    std::vector<Sample> source;
    std::vector<std::int64_t> frames;
    std::vector<float> fractions;
    std::vector<float> left, right;
};

template <typename Sample, int mode, int channels, bool vector>
void readBlock (Rig<Sample>& rig)
{
    const Sample* const s = rig.source.data();
    const std::int64_t* const b = rig.frames.data();
    const float* const x = rig.fractions.data();
    float* const l = rig.left.data();
    float* const r = rig.right.data();
    int i = 0;
#if DRN_SSE2
    // Four mono outputs per step, each read starting one frame before its position. Since 2048 is
    // a multiple of four, the scalar loop below has nothing left to do. Without DRN_SSE2 this code
    // is absent and the scalar loop covers every frame.
    if constexpr (vector && channels == 1)
        for (; i + 3 < outFrames; i += 4)
            _mm_storeu_ps (l + i, readMonoQuad<Sample, mode> (s + b[i] - 1, s + b[i + 1] - 1, s + b[i + 2] - 1, s + b[i + 3] - 1, x + i));
    else if constexpr (vector)
        for (; i + 1 < outFrames; i += 2)
        {
            const __m128 v = readStereoPair<Sample, mode> (s + (b[i] - 1) * 2, s + (b[i + 1] - 1) * 2, x + i);
            // The pair holds left then right of frame i, followed by left then right of frame i +
            // 1. The shuffle moves the two lefts to the low half and the two rights to the high
            // half, so the two 64-bit stores land in l and r.
            const __m128 o = _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 1, 2, 0));
            _mm_storel_pi (reinterpret_cast<__m64*> (l + i), o);
            _mm_storeh_pi (reinterpret_cast<__m64*> (r + i), o);
        }
#endif
    for (; i < outFrames; ++i)
    {
        // The data is interleaved: for stereo, the left taps sit at p[0], p[2], p[4] and p[6] and
        // the right taps at the odd offsets, while for mono the taps are consecutive.
        const Sample* p = s + (b[i] - 1) * channels;
        l[i] = read<mode> (x[i], sampleValue (p[0]), sampleValue (p[channels]), sampleValue (p[2 * channels]), sampleValue (p[3 * channels]));
        if constexpr (channels == 2)
            r[i] = read<mode> (x[i], sampleValue (p[1]), sampleValue (p[3]), sampleValue (p[5]), sampleValue (p[7]));
    }
}

template <typename Sample, int channels, bool vector>
void run (benchmark::State& state, int mode)
{
    Rig<Sample> rig (channels);
    for (auto _ : state)
    {
        // Maps the runtime mode onto the template argument; any value other than 0 or 1 runs mode
        // 2.
        switch (mode)
        {
            case 0:  readBlock<Sample, 0, channels, vector> (rig); break;
            case 1:  readBlock<Sample, 1, channels, vector> (rig); break;
            default: readBlock<Sample, 2, channels, vector> (rig); break;
        }
        benchmark::DoNotOptimize (rig.left.data());
        benchmark::DoNotOptimize (rig.right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * outFrames);
    // Frames over elapsed time, inverted, so the counter shows time per output frame instead of
    // frames per second.
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * outFrames,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool vector>
void readKernel (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const bool sample16 = state.range (1) != 0;
    const bool stereo = state.range (2) != 0;
    if (sample16)
        stereo ? run<std::int16_t, 2, vector> (state, mode) : run<std::int16_t, 1, vector> (state, mode);
    else
        stereo ? run<float, 2, vector> (state, mode) : run<float, 1, vector> (state, mode);
}

void BM_ScalarRead (benchmark::State& state) { readKernel<false> (state); }
void BM_VectorRead (benchmark::State& state) { readKernel<true> (state); }

// Gives twelve argument sets: mono before stereo, 16-bit before float, and modes 0 to 2 within
// each.
void kernelArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "mode", "int16", "stereo" });
    for (int stereo : { 0, 1 })
        for (int sample16 : { 1, 0 })
            for (int mode : { 0, 1, 2 })
                b->Args ({ mode, sample16, stereo });
}
} // namespace

BENCHMARK (BM_ScalarRead)->Apply (kernelArguments);
BENCHMARK (BM_VectorRead)->Apply (kernelArguments);
