// Real discrete Fourier transform of power-of-two length, computed in double
// precision on float input and output. The spectrum of N samples has N/2 + 1
// bins in split form (separate real and imaginary arrays):
//   X[k] = sum_j x[j] * exp(-2 pi i j k / N), k = 0 ... N/2, unnormalised;
// im[0] and im[N/2] are always 0 after a forward transform. The inverse is
// scaled so that ifft(fft(x)) returns x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiofft
{

class FFTAbstract
{
public:
    virtual ~FFTAbstract();
    // Prepares the tables for length n (a power of two, or 0 to empty them);
    // does nothing when n is the present length.
    virtual void init (std::size_t n) = 0;
    // Forward transform of N samples into N/2 + 1 bins.
    virtual void fft (const float* data, float* re, float* im) = 0;
    // Inverse transform of N/2 + 1 bins into N samples (im[0], im[N/2] ignored).
    virtual void ifft (float* data, const float* re, const float* im) = 0;
};

// Real transform through a complex transform of half the length plus a
// real-to-complex split. Tables are made once in init(); fft() and ifft()
// allocate nothing and run in the preallocated work buffer.
class R4Fft final : public FFTAbstract
{
public:
    R4Fft() = default;
    ~R4Fft() override;

    void init (std::size_t n) override;
    void fft (const float* data, float* re, float* im) override;
    void ifft (float* data, const float* re, const float* im) override;

    std::size_t getSize() const noexcept { return size; }

    // The packed in-place form of the transform on N doubles: entry 0 the real
    // part of bin 0, entry 1 the real part of bin N/2, entries 2k and 2k + 1
    // (0 < k < N/2) the real part of bin k and the negated imaginary part.
    // forwardPacked turns N samples into that form; inversePacked turns it back
    // into N/2 times the samples.
    void forwardPacked (double* a) noexcept;
    void inversePacked (double* a) noexcept;

private:
    // The complex transform of m = size/2 points in a: bit reversal, then
    // the butterflies (complexStages), which expect bit-reversed input.
    void complexTransform (double* a, bool inverse) noexcept;
    void complexStages (double* a, bool inverse) noexcept;

    std::size_t size = 0;
    std::vector<std::int32_t> ip;   // bit-reversal permutation of the half-length complex transform
    std::vector<std::int32_t> swaps; // the pairs (k, ip[k]) with ip[k] > k, in increasing k: the permutation's exchanges
    std::vector<double> w;          // stage twiddles of both directions, then the split twiddles
    std::vector<double> buffer;     // N doubles: the work array
    std::size_t stageTwiddles = 0;  // doubles per direction of the stage twiddles in w
    // The stage twiddles of w laid out for the vector butterflies: per complex
    // twiddle (wr, wr, -wi, wi), both directions.
    std::vector<double> butterflyTwiddles;
    // The same for the 256-bit butterflies, which take two neighbouring
    // twiddles k, k + 1 (k even) at once: at 4 k the eight values
    // (wr_k, wr_k, wr_k+1, wr_k+1, -wi_k, wi_k, -wi_k+1, wi_k+1).
    std::vector<double> pairTwiddles;
};

} // namespace audiofft
