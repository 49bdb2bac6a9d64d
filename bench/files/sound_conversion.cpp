// Throughput of the PCM converters against a plain copy of the same bytes.
// Bytes/s counts input bytes. Targets: 16-bit into int16 at least 80% of the
// copy; 24-bit into float at least 1 GB/s of input.
#include "files/SampleConversion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr std::size_t kFrames = 44100;   // one scratch piece of stereo
// Samples interleave both channels, so there are 88,200 per buffer: 176,400 input bytes at 16 bits
// and 264,600 at 24 bits.
constexpr std::size_t kSamples = 2 * kFrames;

std::vector<unsigned char> input (int bytesPerSample)
{
    std::vector<unsigned char> in (kSamples * (std::size_t) bytesPerSample);
    // Each byte is the low 8 bits of i * 131 + 7, which gives varied sample values; for example, i
    // = 2 gives 269, stored as 13.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (unsigned char) (i * 131u + 7u);
    return in;
}

void copyBytes (benchmark::State& state, int bytesPerSample)
{
    const auto in = input (bytesPerSample);
    std::vector<unsigned char> out (in.size());
    for (auto _ : state)
    {
        // This is the baseline: the same input bytes are moved with no conversion, and the
        // converter rates are read against it.
        std::memcpy (out.data(), in.data(), in.size());
        benchmark::DoNotOptimize (out.data());
        // These mark the output as used and memory as written, so the compiler cannot drop the
        // copy as having no effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) in.size());
}

void toInt16 (benchmark::State& state, int bytesPerSample)
{
    const auto in = input (bytesPerSample);
    std::vector<std::int16_t> out (kSamples);
    for (auto _ : state)
    {
        // Each iteration converts all 88,200 samples, and the output holds one int16 per sample
        // whatever the input width.
        convertPcmToInt16 (in.data(), out.data(), kSamples, bytesPerSample);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) in.size());
}

void toFloat (benchmark::State& state, int bytesPerSample)
{
    const auto in = input (bytesPerSample);
    std::vector<float> out (kSamples);
    for (auto _ : state)
    {
        convertPcmToFloat (in.data(), out.data(), kSamples, bytesPerSample);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) in.size());
}
} // namespace

// Each width has a memcpy row, so its int16 and float rows are compared with copying the same
// input.
BENCHMARK_CAPTURE (copyBytes, stereo16_memcpy, 2);
BENCHMARK_CAPTURE (toInt16, stereo16, 2);
BENCHMARK_CAPTURE (toFloat, stereo16, 2);
BENCHMARK_CAPTURE (copyBytes, stereo24_memcpy, 3);
BENCHMARK_CAPTURE (toInt16, stereo24, 3);
BENCHMARK_CAPTURE (toFloat, stereo24, 3);
