// The real FFT against a textbook real-input transform of the same length (a
// complex transform of half the length and the split into N/2 + 1 bins), and
// the cabinet over whole blocks against one sample per call.
#include "dsp/AudioFFT.h"
#include "dsp/MCabinet.h"
#include "dsp/MDistortion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (std::size_t n, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Iterative textbook radix-2 complex transform in double, unnormalised.
void textbookFft (std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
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

// Textbook real-input transform of N samples: the even and odd samples as
// the real and imaginary parts of N/2 points, one complex transform of N/2,
// then the split into bins 0 ... N/2 with exp(-2 pi i k / N). The inverse
// merges the bins back and scales by 1/N. Twiddles are made once, as a real
// implementation would.
struct TextbookRealFft
{
    explicit TextbookRealFft (std::size_t n) : size (n), z (n / 2), twiddle (n / 2 + 1)
    {
        for (std::size_t k = 0; k <= n / 2; ++k)
            twiddle[k] = std::polar (1.0, -2.0 * 3.14159265358979323846 * double (k) / double (n));
    }

    void forward (const float* x, float* re, float* im)
    {
        const std::size_t m = size / 2;
        for (std::size_t j = 0; j < m; ++j)
            z[j] = { double (x[2 * j]), double (x[2 * j + 1]) };
        textbookFft (z, false);
        for (std::size_t k = 0; k <= m; ++k)
        {
            const auto a = z[k % m], b = std::conj (z[(m - k) % m]);
            const auto even = 0.5 * (a + b);
            const auto odd = std::complex<double> (0.0, -0.5) * (a - b);
            const auto bin = even + twiddle[k] * odd;
            re[k] = float (bin.real());
            im[k] = float (bin.imag());
        }
    }

    void inverse (float* x, const float* re, const float* im)
    {
        const std::size_t m = size / 2;
        for (std::size_t k = 0; k < m; ++k)
        {
            const std::complex<double> a (re[k], im[k]), b (re[m - k], -im[m - k]);
            const auto even = a + b;
            const auto odd = (a - b) * std::conj (twiddle[k]);
            z[k] = even + std::complex<double> (0.0, 1.0) * odd;
        }
        textbookFft (z, true);
        const double scale = 1.0 / double (size);
        for (std::size_t j = 0; j < m; ++j)
        {
            x[2 * j] = float (z[j].real() * scale);
            x[2 * j + 1] = float (z[j].imag() * scale);
        }
    }

    std::size_t size;
    std::vector<std::complex<double>> z;
    std::vector<std::complex<double>> twiddle;
};

// A stereo pair of sources, copied in before each pass so that repeated
// in-place processing never decays into denormal numbers.
struct StereoInput
{
    explicit StereoInput (std::size_t n) : sourceLeft (noise (n)), sourceRight (noise (n, 2)), left (n), right (n) {}
    void refill()
    {
        std::copy (sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy (sourceRight.begin(), sourceRight.end(), right.begin());
    }
    std::vector<float> sourceLeft, sourceRight, left, right;
};
} // namespace

static void BM_RealFftPair (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    audiofft::R4Fft fft;
    fft.init (n);
    auto x = noise (n);
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    for (auto _ : state)
    {
        fft.fft (x.data(), re.data(), im.data());
        fft.ifft (x.data(), re.data(), im.data());
        benchmark::DoNotOptimize (x.data());
    }
}
BENCHMARK (BM_RealFftPair)->RangeMultiplier (2)->Range (256, 8192);

static void BM_TextbookRealFftPair (benchmark::State& state)
{
    const auto n = static_cast<std::size_t> (state.range (0));
    TextbookRealFft fft (n);
    auto x = noise (n);
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    for (auto _ : state)
    {
        fft.forward (x.data(), re.data(), im.data());
        fft.inverse (x.data(), re.data(), im.data());
        benchmark::DoNotOptimize (x.data());
    }
}
BENCHMARK (BM_TextbookRealFftPair)->RangeMultiplier (2)->Range (256, 8192);

// Stereo cabinet, one sample per call (items = stereo samples).
static void BM_CabinetPerSample (benchmark::State& state)
{
    MCabinet left, right;
    const std::size_t block = 512;
    StereoInput in (block);
    for (auto _ : state)
    {
        in.refill();
        for (std::size_t i = 0; i < block; ++i)
        {
            left.process (in.left[i]);
            right.process (in.right[i]);
        }
        benchmark::DoNotOptimize (in.left.data());
        benchmark::DoNotOptimize (in.right.data());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
BENCHMARK (BM_CabinetPerSample);

// Stereo cabinet over whole blocks (items = stereo samples).
static void BM_CabinetBlock (benchmark::State& state)
{
    MCabinet left, right;
    const auto block = static_cast<std::size_t> (state.range (0));
    StereoInput in (block);
    for (auto _ : state)
    {
        in.refill();
        left.process (in.left.data(), block);
        right.process (in.right.data(), block);
        benchmark::DoNotOptimize (in.left.data());
        benchmark::DoNotOptimize (in.right.data());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
BENCHMARK (BM_CabinetBlock)->Arg (32)->Arg (64)->Arg (500)->Arg (512)->Arg (2048);

// Distortion, stereo, per block (items = stereo samples).
static void BM_Distortion (benchmark::State& state)
{
    MDistortion left, right;
    const std::size_t block = 512;
    StereoInput in (block);
    for (auto _ : state)
    {
        in.refill();
        MDistortion::processStereo (left, right, in.left.data(), in.right.data(), block);
        benchmark::DoNotOptimize (in.left.data());
        benchmark::DoNotOptimize (in.right.data());
    }
    state.SetItemsProcessed (int64_t (state.iterations()) * int64_t (block));
}
BENCHMARK (BM_Distortion);
