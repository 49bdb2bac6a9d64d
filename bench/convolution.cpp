// The real FFT against a textbook transform, and the cabinet over whole blocks
// against one sample per call.
#include "dsp/AudioFFT.h"
#include "dsp/MDistortion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
// Fixed seed 1, so every call with the same n returns the same values; the left and right buffers
// of the cabinet and distortion benchmarks are therefore identical.
std::vector<float> noise (std::size_t n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Recursive-free textbook radix-2 complex transform in double.
void textbookFft (std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    // Bit-reversal permutation: j holds the bit-reversed form of i and moves on by clearing its
    // leading run of set bits from the top, then setting the next clear bit. For n = 8, i = 1 and
    // 3 give j = 4 and 6 and are swapped; i = 4 and 6 later meet j = 1 and 3, and the i < j test
    // keeps them from being swapped back. This needs n to be a power of two, which every
    // registered size is.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Butterfly stages of doubling length: each span of len combines its two halves with twiddles
    // stepped by repeated multiplication by wl, which is exp(-2 pi i / len) forward and exp(+2 pi
    // i / len) inverse. No 1/n scaling is applied, so forward then inverse returns n times the
    // input.
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * 3.14159265358979323846 / double (len);
        const std::complex<double> wl (std::cos (angle), std::sin (angle));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (std::size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}
} // namespace

static void BM_RealFftPair (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    audiofft::R4Fft fft;
    fft.init (n);
    auto x = noise (n);
    // Sized for the n/2 + 1 bins of a real transform of n samples.
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    for (auto _ : state)
    {
        fft.fft (x.data(), re.data(), im.data());
        // The inverse writes back into x, so each iteration transforms the previous iteration's
        // output.
        fft.ifft (x.data(), re.data(), im.data());
        benchmark::DoNotOptimize (x.data());
    }
}
BENCHMARK (BM_RealFftPair)->RangeMultiplier (2)->Range (256, 8192);

static void BM_TextbookComplexFftPair (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    const auto x = noise (n);
    std::vector<std::complex<double>> a (n);
    for (auto _ : state)
    {
        // Refilled from x on each pass because the unnormalised pair leaves a scaled by n; without
        // the copy, the values would grow by that factor every iteration.
        for (std::size_t i = 0; i < n; ++i)
            a[i] = x[i];
        textbookFft (a, false);
        textbookFft (a, true);
        benchmark::DoNotOptimize (a.data());
    }
}
BENCHMARK (BM_TextbookComplexFftPair)->RangeMultiplier (2)->Range (256, 8192);

// Stereo cabinet, one sample per call (items = stereo samples).
static void BM_CabinetPerSample (benchmark::State& state)
{
    MDistortion left, right;
    const std::size_t block = 512;
    auto l = noise (block), r = noise (block);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < block; ++i)
        {
            left.processCabinet (l[i]);
            right.processCabinet (r[i]);
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    // Each item is one left and one right sample, so the rate counts stereo samples per second.
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
BENCHMARK (BM_CabinetPerSample);

// Stereo cabinet over whole blocks (items = stereo samples).
static void BM_CabinetBlock (benchmark::State& state)
{
    MDistortion left, right;
    const auto block = static_cast<std::size_t> (state.range (0));
    auto l = noise (block), r = noise (block);
    for (auto _ : state)
    {
        left.processCabinet (l.data(), block);
        right.processCabinet (r.data(), block);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
// The length 500 is not a power of two and runs alongside 512.
BENCHMARK (BM_CabinetBlock)->Arg (32)->Arg (64)->Arg (500)->Arg (512)->Arg (2048);

// Distortion, stereo, per block (items = stereo samples).
static void BM_Distortion (benchmark::State& state)
{
    MDistortion left, right;
    const std::size_t block = 512;
    auto l = noise (block), r = noise (block);
    for (auto _ : state)
    {
        left.process (l.data(), block);
        right.process (r.data(), block);
        benchmark::DoNotOptimize (l.data());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
BENCHMARK (BM_Distortion);
