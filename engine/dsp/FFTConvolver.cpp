/*
 * Partitioned FFT convolution. Convolver cuts the response into block-size partitions and keeps
 * their spectra at twice the block length, zero padded. It also keeps a ring of input spectra,
 * newest at `current`. Each call transforms the partly filled input block, adds the tail sum
 * (older inputs times the later partitions, computed once per block start) and the current input
 * times partition 0, then inverse transforms and overlap-adds. ImprovConv puts a head at a small
 * block size together with a delayed first tail and a long tail at 4096 or more. The vector and
 * scalar loops keep the same per-element order, so results do not depend on the path taken.
 */
#include "dsp/FFTConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Simd.h"

// 256-bit sums of products where the processor has them.
#include "dsp/WideVectors.h"

#if DRN_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace fftconvolver
{

namespace
{
// Trailing samples of the response whose magnitude is below this are dropped before it is
// partitioned.
constexpr float kSilenceThreshold = 0.000001f;

// Smallest power of two at or above n: 0 and 1 give 1, and 300 gives 512.
std::size_t nextPowerOfTwo (std::size_t n) noexcept
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Length of the response without its trailing samples below the threshold.
std::size_t trimmedLength (const float* ir, std::size_t irLength) noexcept
{
    if (ir == nullptr)
        return 0;
    // Written as a negated >=, so a NaN at the end also counts as silent and is dropped.
    while (irLength > 0 && ! (std::fabs (ir[irLength - 1]) >= kSilenceThreshold))
        --irLength;
    return irLength;
}
} // namespace

// Copies only the bins both buffers have; any further bins of this buffer keep their values.
void ComplexBuffer::copyFrom (const ComplexBuffer& other)
{
    const std::size_t n = std::min (size, other.size);
    if (n > 0)
    {
        std::memcpy (re.data(), other.re.data(), n * sizeof (float));
        std::memcpy (im.data(), other.im.data(), n * sizeof (float));
    }
}

#if DRN_WIDE_VECTORS
// The elements 0 ... (a multiple of 16 below n) of multiplyAccumulate in
// 512-bit registers, with its operations per element; returns the first
// element not done.
__attribute__ ((target ("avx512f")))
static std::size_t multiplyAccumulateAvx512 (float* re, float* im, const float* aRe, const float* aIm,
                                             const float* bRe, const float* bIm, std::size_t n) noexcept
{
    // Sixteen complex elements per step: result += a * b, with the real part ar*br - ai*bi and the
    // imaginary part ar*bi + ai*br.
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 ar = _mm512_loadu_ps (aRe + i), ai = _mm512_loadu_ps (aIm + i);
        const __m512 br = _mm512_loadu_ps (bRe + i), bi = _mm512_loadu_ps (bIm + i);
        const __m512 r = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (ar, br), _mm512_mul_ps (ai, bi)), _mm512_loadu_ps (re + i));
        const __m512 m = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (ar, bi), _mm512_mul_ps (ai, br)), _mm512_loadu_ps (im + i));
        _mm512_storeu_ps (re + i, r);
        _mm512_storeu_ps (im + i, m);
    }
    // Clears the upper register halves before returning to 128-bit code, avoiding the transition
    // penalty between wide and legacy vector instructions.
    _mm256_zeroupper();
    return i;
}
#endif

// Groups of four, then the rest; each element's arithmetic is the same in both
// (separate multiplies and adds, no fused operations), so the result does not
// depend on the grouping (nor on whether 512-bit registers take the first
// groups of sixteen).
void multiplyAccumulate (float* re, float* im, const float* aRe, const float* aIm,
                         const float* bRe, const float* bIm, std::size_t n) noexcept
{
    // End of the groups of four: n = 13 gives 12, and element 12 goes to the last loop.
    const std::size_t end4 = n & ~std::size_t (3);
    std::size_t i = 0;
#if DRN_WIDE_VECTORS
    // The 512-bit part stops at a multiple of 16, which is also a multiple of 4, so the loop below
    // can carry on from there up to end4.
    if (widevectors::enabled512())
        i = multiplyAccumulateAvx512 (re, im, aRe, aIm, bRe, bIm, n);
#endif
#if DRN_SSE2
    for (; i < end4; i += 4)
    {
        const __m128 ar = _mm_loadu_ps (aRe + i), ai = _mm_loadu_ps (aIm + i);
        const __m128 br = _mm_loadu_ps (bRe + i), bi = _mm_loadu_ps (bIm + i);
        const __m128 r = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi)), _mm_loadu_ps (re + i));
        const __m128 m = _mm_add_ps (_mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br)), _mm_loadu_ps (im + i));
        _mm_storeu_ps (re + i, r);
        _mm_storeu_ps (im + i, m);
    }
#else
    for (; i < end4; i += 4)
    {
        for (std::size_t j = i; j < i + 4; ++j)
        {
            const float r = (aRe[j] * bRe[j] - aIm[j] * bIm[j]) + re[j];
            const float m = (aRe[j] * bIm[j] + aIm[j] * bRe[j]) + im[j];
            re[j] = r;
            im[j] = m;
        }
    }
#endif
    // The last n mod 4 elements, or all of them when nothing above ran.
    for (; i < n; ++i)
    {
        const float r = (aRe[i] * bRe[i] - aIm[i] * bIm[i]) + re[i];
        const float m = (aRe[i] * bIm[i] + aIm[i] * bRe[i]) + im[i];
        re[i] = r;
        im[i] = m;
    }
}

// The length is taken from result, so a and b must have at least result.size bins.
void multiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept
{
    multiplyAccumulate (result.re.data(), result.im.data(), a.re.data(), a.im.data(),
                        b.re.data(), b.im.data(), result.size);
}

// out may be the same array as a (ImprovConv adds into its output in place): each element is read
// before it is written.
void addBuffers (float* out, const float* a, const float* b, std::size_t n) noexcept
{
    const std::size_t end4 = n & ~std::size_t (3);
    std::size_t i = 0;
#if DRN_SSE2
    for (; i < end4; i += 4)
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
#else
    for (; i < end4; i += 4)
    {
        out[i] = a[i] + b[i];
        out[i + 1] = a[i + 1] + b[i + 1];
        out[i + 2] = a[i + 2] + b[i + 2];
        out[i + 3] = a[i + 3] + b[i + 3];
    }
#endif
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

// ---- Convolver ---------------------------------------------------------------

Convolver::~Convolver()
{
    // reset() frees every spectrum this convolver owns.
    reset();
}

// Deletes the spectra this convolver owns. The partitions list only borrows them; entries appended
// from another Convolver stay owned by that one, so they are just dropped here and must outlive
// this convolver's use of them.
void Convolver::reset()
{
    for (auto* s : inputSpectra)
        delete s;
    inputSpectra.clear();
    for (auto* s : irSpectra)
        delete s;
    irSpectra.clear();
    for (auto* s : groupSpectra)
        delete s;
    groupSpectra.clear();
    for (auto* s : groupSums)
        delete s;
    groupSums.clear();
    partitions.clear();

    blockSize = 0;
    segmentSize = 0;
    segmentCount = 0;
    complexSize = 0;
    current = 0;
    inputFill = 0;

    fftBuffer.clear();
    tailSum.clear();
    spectrum.clear();
    overlap.clear();
    inputBlock.clear();
    // Length 0 empties the transform tables.
    fft.init (0);
}

// Keeps the response spectra and all sizes, but zeroes every stored input, overlap and partial
// block. The next output is then what it would be after silence.
void Convolver::clearHistory() noexcept
{
    for (auto* s : inputSpectra)
        if (s != nullptr)
            s->setZero();
    // groupSpectra and groupSums are not zeroed here: processBlocksStereo rewrites them fully
    // before it reads them.
    fftBuffer.setZero();
    tailSum.setZero();
    spectrum.setZero();
    overlap.setZero();
    inputBlock.setZero();
    current = 0;
    inputFill = 0;
}

// Returns false only for a zero block size. A null or silent response returns true with
// segmentCount 0, and process then writes zeros.
bool Convolver::init (std::size_t newBlockSize, const float* ir, std::size_t irLength)
{
    reset();

    if (newBlockSize == 0)
        return false;

    irLength = trimmedLength (ir, irLength);
    if (irLength == 0)
        return true;

    // Example: block size 300 gives blockSize 512, segmentSize 1024 and complexSize 513 bins. A
    // trimmed length of 1300 gives segmentCount ceil(1300/512) = 3.
    blockSize = nextPowerOfTwo (newBlockSize);
    segmentSize = 2 * blockSize;
    segmentCount = static_cast<std::size_t> (std::ceil (static_cast<float> (irLength) / static_cast<float> (blockSize)));
    complexSize = blockSize + 1;

    fft.init (segmentSize);
    fftBuffer.resize (segmentSize);

    inputSpectra.reserve (segmentCount);
    for (std::size_t i = 0; i < segmentCount; ++i)
        inputSpectra.push_back (new ComplexBuffer (complexSize));

    irSpectra.reserve (segmentCount);
    for (std::size_t i = 0; i < segmentCount; ++i)
    {
        const std::size_t offset = i * blockSize;
        // In that example the last partition starts at offset 1024 and takes min(512, 276) = 276
        // samples. The remainder of the segment stays zero, so the linear convolution of a block
        // with a partition fits without wrapping.
        const std::size_t n = offset < irLength ? std::min (blockSize, irLength - offset) : 0;
        fftBuffer.setZero();
        if (n > 0)
            std::memcpy (fftBuffer.data(), ir + offset, n * sizeof (float));
        auto* s = new ComplexBuffer (complexSize);
        fft.fft (fftBuffer.data(), s->re.data(), s->im.data());
        irSpectra.push_back (s);
    }

    // Partition i is the response delayed by i blocks; it is paired with the input spectrum that
    // is i blocks old.
    partitions.assign (irSpectra.begin(), irSpectra.end());

    // Per-block spectra and sums used by processBlocksStereo. They are allocated here even when
    // that path never runs.
    groupSpectra.reserve (maxGroupBlocks);
    groupSums.reserve (maxGroupBlocks);
    for (std::size_t i = 0; i < maxGroupBlocks; ++i)
    {
        groupSpectra.push_back (new ComplexBuffer (complexSize));
        groupSums.push_back (new ComplexBuffer (complexSize));
    }

    tailSum.resize (complexSize);
    spectrum.resize (complexSize);
    overlap.resize (blockSize);
    inputBlock.resize (blockSize);
    fftBuffer.setZero();
    inputFill = 0;
    current = 0;
    return true;
}

// Fails if this convolver is empty, if the block sizes differ, or if the offset would overlap
// partitions already present. Gaps are filled with null entries, which the sums skip. The input
// ring is grown to the new partition count, so ring slot and partition index keep wrapping
// together.
bool Convolver::appendPartitions (const Convolver& later, std::size_t offsetBlocks)
{
    if (segmentCount == 0 || (later.segmentCount > 0 && later.blockSize != blockSize) || offsetBlocks < partitions.size())
        return false;
    if (later.segmentCount == 0)
        return true;   // a silent part adds nothing

    const std::size_t total = offsetBlocks + later.segmentCount;
    partitions.reserve (total);
    inputSpectra.reserve (total);
    // Example: head block 512 with T = 4096 gives an offset of 8. If the head was trimmed to 5
    // partitions, entries 5..7 are null and the later part's partitions follow from entry 8.
    while (partitions.size() < offsetBlocks)
        partitions.push_back (nullptr);
    for (const auto* s : later.irSpectra)
        partitions.push_back (s);
    while (inputSpectra.size() < total)
        inputSpectra.push_back (new ComplexBuffer (complexSize));
    return true;
}

namespace
{
#if DRN_WIDE_VECTORS

// The bins k = 0 ... (a multiple of 16 below n) of sumOfProducts, sixteen at
// a time in 256-bit registers: each element gets the same multiplies and adds
// in the same order as in the 128-bit and the plain loops (no fused
// operations), so the result is identical. Returns the first bin not done.
__attribute__ ((target ("avx")))
std::size_t sumBinsAvx (float* re, float* im, const float* const* ar, const float* const* ai,
                        const float* const* br, const float* const* bi, std::size_t used, std::size_t n, bool first) noexcept
{
    // Sixteen bins per step, as two halves of eight. The first group of products starts from zero;
    // later groups add onto the sums stored by the earlier ones.
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16)
    {
        __m256 r0, r1, m0, m1;
        if (first)
            r0 = r1 = m0 = m1 = _mm256_setzero_ps();
        else
        {
            r0 = _mm256_loadu_ps (re + k);
            r1 = _mm256_loadu_ps (re + k + 8);
            m0 = _mm256_loadu_ps (im + k);
            m1 = _mm256_loadu_ps (im + k + 8);
        }
        for (std::size_t j = 0; j < used; ++j)
        {
            const __m256 ar0 = _mm256_loadu_ps (ar[j] + k), ai0 = _mm256_loadu_ps (ai[j] + k);
            const __m256 br0 = _mm256_loadu_ps (br[j] + k), bi0 = _mm256_loadu_ps (bi[j] + k);
            const __m256 ar1 = _mm256_loadu_ps (ar[j] + k + 8), ai1 = _mm256_loadu_ps (ai[j] + k + 8);
            const __m256 br1 = _mm256_loadu_ps (br[j] + k + 8), bi1 = _mm256_loadu_ps (bi[j] + k + 8);
            r0 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar0, br0), _mm256_mul_ps (ai0, bi0)), r0);
            m0 = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar0, bi0), _mm256_mul_ps (ai0, br0)), m0);
            r1 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar1, br1), _mm256_mul_ps (ai1, bi1)), r1);
            m1 = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar1, bi1), _mm256_mul_ps (ai1, br1)), m1);
        }
        _mm256_storeu_ps (re + k, r0);
        _mm256_storeu_ps (re + k + 8, r1);
        _mm256_storeu_ps (im + k, m0);
        _mm256_storeu_ps (im + k + 8, m1);
    }
    _mm256_zeroupper();
    return k;
}

// sumBinsAvx for two channels that share the partitions a: each partition's
// bins are loaded once for both. Per channel the arithmetic is sumBinsAvx's.
// Starts at bin start (where a wider form stopped).
__attribute__ ((target ("avx")))
std::size_t sumBinsStereoAvx (float* const* re, float* const* im, const float* const* ar, const float* const* ai,
                              const float* const* leftRe, const float* const* leftIm,
                              const float* const* rightRe, const float* const* rightIm,
                              std::size_t used, std::size_t n, bool first, std::size_t start) noexcept
{
    // Starts at the bin where the 512-bit form stopped (a multiple of 32), so both forms together
    // cover the same bins as one loop.
    std::size_t k = start;
    for (; k + 16 <= n; k += 16)
    {
        __m256 r0a, r1a, m0a, m1a, r0b, r1b, m0b, m1b;
        if (first)
            r0a = r1a = m0a = m1a = r0b = r1b = m0b = m1b = _mm256_setzero_ps();
        else
        {
            r0a = _mm256_loadu_ps (re[0] + k);
            r1a = _mm256_loadu_ps (re[0] + k + 8);
            m0a = _mm256_loadu_ps (im[0] + k);
            m1a = _mm256_loadu_ps (im[0] + k + 8);
            r0b = _mm256_loadu_ps (re[1] + k);
            r1b = _mm256_loadu_ps (re[1] + k + 8);
            m0b = _mm256_loadu_ps (im[1] + k);
            m1b = _mm256_loadu_ps (im[1] + k + 8);
        }
        for (std::size_t j = 0; j < used; ++j)
        {
            const __m256 ar0 = _mm256_loadu_ps (ar[j] + k), ai0 = _mm256_loadu_ps (ai[j] + k);
            const __m256 ar1 = _mm256_loadu_ps (ar[j] + k + 8), ai1 = _mm256_loadu_ps (ai[j] + k + 8);
            {
                const __m256 br0 = _mm256_loadu_ps (leftRe[j] + k), bi0 = _mm256_loadu_ps (leftIm[j] + k);
                const __m256 br1 = _mm256_loadu_ps (leftRe[j] + k + 8), bi1 = _mm256_loadu_ps (leftIm[j] + k + 8);
                r0a = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar0, br0), _mm256_mul_ps (ai0, bi0)), r0a);
                m0a = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar0, bi0), _mm256_mul_ps (ai0, br0)), m0a);
                r1a = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar1, br1), _mm256_mul_ps (ai1, bi1)), r1a);
                m1a = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar1, bi1), _mm256_mul_ps (ai1, br1)), m1a);
            }
            {
                const __m256 br0 = _mm256_loadu_ps (rightRe[j] + k), bi0 = _mm256_loadu_ps (rightIm[j] + k);
                const __m256 br1 = _mm256_loadu_ps (rightRe[j] + k + 8), bi1 = _mm256_loadu_ps (rightIm[j] + k + 8);
                r0b = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar0, br0), _mm256_mul_ps (ai0, bi0)), r0b);
                m0b = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar0, bi0), _mm256_mul_ps (ai0, br0)), m0b);
                r1b = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (ar1, br1), _mm256_mul_ps (ai1, bi1)), r1b);
                m1b = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (ar1, bi1), _mm256_mul_ps (ai1, br1)), m1b);
            }
        }
        _mm256_storeu_ps (re[0] + k, r0a);
        _mm256_storeu_ps (re[0] + k + 8, r1a);
        _mm256_storeu_ps (im[0] + k, m0a);
        _mm256_storeu_ps (im[0] + k + 8, m1a);
        _mm256_storeu_ps (re[1] + k, r0b);
        _mm256_storeu_ps (re[1] + k + 8, r1b);
        _mm256_storeu_ps (im[1] + k, m0b);
        _mm256_storeu_ps (im[1] + k + 8, m1b);
    }
    _mm256_zeroupper();
    return k;
}

// sumBinsStereoAvx in 512-bit registers, 32 bins at a time: per element the
// same multiplies and adds in the same order, so the same result.
__attribute__ ((target ("avx512f")))
std::size_t sumBinsStereoAvx512 (float* const* re, float* const* im, const float* const* ar, const float* const* ai,
                              const float* const* leftRe, const float* const* leftIm,
                              const float* const* rightRe, const float* const* rightIm,
                              std::size_t used, std::size_t n, bool first) noexcept
{
    // Thirty-two bins per step, as two halves of sixteen; it returns the first bin not done for
    // sumBinsStereoAvx to take over.
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32)
    {
        __m512 r0a, r1a, m0a, m1a, r0b, r1b, m0b, m1b;
        if (first)
            r0a = r1a = m0a = m1a = r0b = r1b = m0b = m1b = _mm512_setzero_ps();
        else
        {
            r0a = _mm512_loadu_ps (re[0] + k);
            r1a = _mm512_loadu_ps (re[0] + k + 16);
            m0a = _mm512_loadu_ps (im[0] + k);
            m1a = _mm512_loadu_ps (im[0] + k + 16);
            r0b = _mm512_loadu_ps (re[1] + k);
            r1b = _mm512_loadu_ps (re[1] + k + 16);
            m0b = _mm512_loadu_ps (im[1] + k);
            m1b = _mm512_loadu_ps (im[1] + k + 16);
        }
        for (std::size_t j = 0; j < used; ++j)
        {
            const __m512 ar0 = _mm512_loadu_ps (ar[j] + k), ai0 = _mm512_loadu_ps (ai[j] + k);
            const __m512 ar1 = _mm512_loadu_ps (ar[j] + k + 16), ai1 = _mm512_loadu_ps (ai[j] + k + 16);
            {
                const __m512 br0 = _mm512_loadu_ps (leftRe[j] + k), bi0 = _mm512_loadu_ps (leftIm[j] + k);
                const __m512 br1 = _mm512_loadu_ps (leftRe[j] + k + 16), bi1 = _mm512_loadu_ps (leftIm[j] + k + 16);
                r0a = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (ar0, br0), _mm512_mul_ps (ai0, bi0)), r0a);
                m0a = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (ar0, bi0), _mm512_mul_ps (ai0, br0)), m0a);
                r1a = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (ar1, br1), _mm512_mul_ps (ai1, bi1)), r1a);
                m1a = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (ar1, bi1), _mm512_mul_ps (ai1, br1)), m1a);
            }
            {
                const __m512 br0 = _mm512_loadu_ps (rightRe[j] + k), bi0 = _mm512_loadu_ps (rightIm[j] + k);
                const __m512 br1 = _mm512_loadu_ps (rightRe[j] + k + 16), bi1 = _mm512_loadu_ps (rightIm[j] + k + 16);
                r0b = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (ar0, br0), _mm512_mul_ps (ai0, bi0)), r0b);
                m0b = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (ar0, bi0), _mm512_mul_ps (ai0, br0)), m0b);
                r1b = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (ar1, br1), _mm512_mul_ps (ai1, bi1)), r1b);
                m1b = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (ar1, bi1), _mm512_mul_ps (ai1, br1)), m1b);
            }
        }
        _mm512_storeu_ps (re[0] + k, r0a);
        _mm512_storeu_ps (re[0] + k + 16, r1a);
        _mm512_storeu_ps (im[0] + k, m0a);
        _mm512_storeu_ps (im[0] + k + 16, m1a);
        _mm512_storeu_ps (re[1] + k, r0b);
        _mm512_storeu_ps (re[1] + k + 16, r1b);
        _mm512_storeu_ps (im[1] + k, m0b);
        _mm512_storeu_ps (im[1] + k + 16, m1b);
    }
    _mm256_zeroupper();
    return k;
}
#endif

// sum = sum over i = 1 ... count - 1 of a[i] * b[(current + i) % count], each
// product added in turn to a running sum that starts at 0: the same arithmetic
// as zeroing sum and multiply-accumulating partition after partition, but the
// running sums stay in registers across the partitions.
void sumOfProducts (ComplexBuffer& sum, const ComplexBuffer* const* a, ComplexBuffer* const* b,
                    std::size_t count, std::size_t current) noexcept
{
    // The ring is walked from current: a[i] meets b[(current + i) % count], the spectrum i blocks
    // older than the newest. Example: count 4 and current 2 give i = 1 at slot 3, i = 2 at slot 0
    // and i = 3 at slot 1.
    const std::size_t n = sum.size;
    float* const re = sum.re.data();
    float* const im = sum.im.data();

    // The arrays of every product in summation order, so that the loops below
    // read plain pointers. Bounded by the partitions of one call; the cabinet
    // has 34. Longer rings are handled in groups.
    constexpr std::size_t group = 64;
    const float* ar[group];
    const float* ai[group];
    const float* br[group];
    const float* bi[group];

    // The first group writes its sums from zero, and each later group adds onto them; so a count
    // of 100 runs groups from 1 and from 65 with the same result.
    bool first = true;
    std::size_t index = current;
    for (std::size_t start = 1; start < count; start += group)
    {
        std::size_t used = 0;
        for (std::size_t i = start; i < count && i < start + group; ++i)
        {
            if (++index == count)
                index = 0;
            // Null partitions (gaps left by appendPartitions) contribute nothing, and their ring
            // slot is still stepped past.
            if (a[i] == nullptr)
                continue;
            ar[used] = a[i]->re.data();
            ai[used] = a[i]->im.data();
            br[used] = b[index]->re.data();
            bi[used] = b[index]->im.data();
            ++used;
        }

        std::size_t k = 0;
#if DRN_WIDE_VECTORS
        if (widevectors::enabled())
            k = sumBinsAvx (re, im, ar, ai, br, bi, used, n, first);
#endif
#if DRN_SSE2
        for (; k + 8 <= n; k += 8)
        {
            __m128 r0, r1, m0, m1;
            if (first)
                r0 = r1 = m0 = m1 = _mm_setzero_ps();
            else
            {
                r0 = _mm_loadu_ps (re + k);
                r1 = _mm_loadu_ps (re + k + 4);
                m0 = _mm_loadu_ps (im + k);
                m1 = _mm_loadu_ps (im + k + 4);
            }
            for (std::size_t j = 0; j < used; ++j)
            {
                const __m128 ar0 = _mm_loadu_ps (ar[j] + k), ai0 = _mm_loadu_ps (ai[j] + k);
                const __m128 br0 = _mm_loadu_ps (br[j] + k), bi0 = _mm_loadu_ps (bi[j] + k);
                const __m128 ar1 = _mm_loadu_ps (ar[j] + k + 4), ai1 = _mm_loadu_ps (ai[j] + k + 4);
                const __m128 br1 = _mm_loadu_ps (br[j] + k + 4), bi1 = _mm_loadu_ps (bi[j] + k + 4);
                r0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (ar0, br0), _mm_mul_ps (ai0, bi0)), r0);
                m0 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (ar0, bi0), _mm_mul_ps (ai0, br0)), m0);
                r1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (ar1, br1), _mm_mul_ps (ai1, bi1)), r1);
                m1 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (ar1, bi1), _mm_mul_ps (ai1, br1)), m1);
            }
            _mm_storeu_ps (re + k, r0);
            _mm_storeu_ps (re + k + 4, r1);
            _mm_storeu_ps (im + k, m0);
            _mm_storeu_ps (im + k + 4, m1);
        }
#endif
        for (; k < n; ++k)
        {
            float r = first ? 0.0f : re[k], m = first ? 0.0f : im[k];
            for (std::size_t j = 0; j < used; ++j)
            {
                r = (ar[j][k] * br[j][k] - ai[j][k] * bi[j][k]) + r;
                m = (ar[j][k] * bi[j][k] + ai[j][k] * br[j][k]) + m;
            }
            re[k] = r;
            im[k] = m;
        }
        first = false;
    }
    // With count below 2, or with only null partitions, nothing was written, so the sum is set to
    // zero explicitly.
    if (first)
        sum.setZero();
}

#if DRN_WIDE_VECTORS
// The sums of older blocks of `blocks` consecutive blocks of two channels at
// once over the n bins, sixteen at a time in 512-bit registers, the rest one
// by one. Block g's sum for channel c is the sum over j of
// a[j] * x[c][blocks - g + j]: x holds each channel's spectra from the newest
// block on, so a spectrum serves every block of the group while its bins are
// at hand, and each partition is read once for all. Per element, each sum
// gets the multiplies and adds of sumOfProductsStereo in the same order,
// starting at 0, so the same result.
template <int blocks>
__attribute__ ((target ("avx512f")))
void sumBlocksStereoAvx512 (float* const (*re)[2], float* const (*im)[2], const float* const* ar, const float* const* ai,
                            const float* const* const* xr, const float* const* const* xi,
                            std::size_t used, std::size_t n) noexcept
{
    // Block g of the group, partition j + 1, reads entry blocks - g + j. With blocks = 3, block 0
    // and partition 1 read entry 3, the ring spectrum one block older than block 0's, while block
    // 2 and partition 1 read entry 1, block 1's spectrum.
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16)
    {
        // Unrolled, so that the sums stay in registers (no 64-byte values on
        // the stack, which GCC for 64-bit Windows cannot align).
        __m512 r[blocks][2], m[blocks][2];
#pragma GCC unroll 4
        for (int g = 0; g < blocks; ++g)
#pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
                r[g][c] = m[g][c] = _mm512_setzero_ps();
        // All products go into one running sum per block and channel, starting at 0. This matches
        // sumOfProductsStereo only while every product fits in its first group.
        for (std::size_t j = 0; j < used; ++j)
        {
            const __m512 pr = _mm512_loadu_ps (ar[j] + k), pi = _mm512_loadu_ps (ai[j] + k);
#pragma GCC unroll 4
            for (int g = 0; g < blocks; ++g)
            {
#pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    const __m512 br = _mm512_loadu_ps (xr[c][blocks - g + j] + k);
                    const __m512 bi = _mm512_loadu_ps (xi[c][blocks - g + j] + k);
                    r[g][c] = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (pr, br), _mm512_mul_ps (pi, bi)), r[g][c]);
                    m[g][c] = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (pr, bi), _mm512_mul_ps (pi, br)), m[g][c]);
                }
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < blocks; ++g)
        {
#pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                _mm512_storeu_ps (re[g][c] + k, r[g][c]);
                _mm512_storeu_ps (im[g][c] + k, m[g][c]);
            }
        }
    }
    // Clears the upper register halves before the scalar bins that follow.
    _mm256_zeroupper();
    // The last bins one at a time with the operations of the last loop of
    // sumOfProductsStereo; all the sums side by side, so that their running
    // additions overlap.
    for (; k < n; ++k)
    {
        float r[blocks][2], m[blocks][2];
#pragma GCC unroll 4
        for (int g = 0; g < blocks; ++g)
#pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
                r[g][c] = m[g][c] = 0.0f;
        for (std::size_t j = 0; j < used; ++j)
        {
            const float pr = ar[j][k], pi = ai[j][k];
#pragma GCC unroll 4
            for (int g = 0; g < blocks; ++g)
            {
#pragma GCC unroll 2
                for (int c = 0; c < 2; ++c)
                {
                    const float br = xr[c][blocks - g + j][k], bi = xi[c][blocks - g + j][k];
                    r[g][c] = (pr * br - pi * bi) + r[g][c];
                    m[g][c] = (pr * bi + pi * br) + m[g][c];
                }
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < blocks; ++g)
        {
#pragma GCC unroll 2
            for (int c = 0; c < 2; ++c)
            {
                re[g][c][k] = r[g][c];
                im[g][c][k] = m[g][c];
            }
        }
    }
}
#endif

// sumOfProducts for two rings of input spectra b[0] and b[1] that share the
// partitions a and the position current: each partition is read once for
// both sums. Each sum gets exactly the arithmetic of sumOfProducts.
void sumOfProductsStereo (ComplexBuffer* const* sum, const ComplexBuffer* const* a, ComplexBuffer* const* const* b,
                          std::size_t count, std::size_t current) noexcept
{
    // Both sums are assumed to have as many bins as sum[0].
    const std::size_t n = sum[0]->size;
    float* const re[2] = { sum[0]->re.data(), sum[1]->re.data() };
    float* const im[2] = { sum[0]->im.data(), sum[1]->im.data() };

    constexpr std::size_t group = 64;
    const float* ar[group];
    const float* ai[group];
    const float* br[2][group];
    const float* bi[2][group];

    bool first = true;
    std::size_t index = current;
    for (std::size_t start = 1; start < count; start += group)
    {
        std::size_t used = 0;
        for (std::size_t i = start; i < count && i < start + group; ++i)
        {
            if (++index == count)
                index = 0;
            if (a[i] == nullptr)
                continue;
            ar[used] = a[i]->re.data();
            ai[used] = a[i]->im.data();
            for (int c = 0; c < 2; ++c)
            {
                br[c][used] = b[c][index]->re.data();
                bi[c][used] = b[c][index]->im.data();
            }
            ++used;
        }

        std::size_t k = 0;
#if DRN_WIDE_VECTORS
        // The 512-bit form runs from bin 0, the 256-bit form continues from where it stopped, and
        // then come the 128-bit and scalar loops. Each bin is done once, with the same arithmetic.
        if (widevectors::enabled())
        {
            if (widevectors::enabled512())
                k = sumBinsStereoAvx512 (re, im, ar, ai, br[0], bi[0], br[1], bi[1], used, n, first);
            k = sumBinsStereoAvx (re, im, ar, ai, br[0], bi[0], br[1], bi[1], used, n, first, k);
        }
#endif
#if DRN_SSE2
        for (; k + 8 <= n; k += 8)
        {
            for (int c = 0; c < 2; ++c)
            {
                __m128 r0, r1, m0, m1;
                if (first)
                    r0 = r1 = m0 = m1 = _mm_setzero_ps();
                else
                {
                    r0 = _mm_loadu_ps (re[c] + k);
                    r1 = _mm_loadu_ps (re[c] + k + 4);
                    m0 = _mm_loadu_ps (im[c] + k);
                    m1 = _mm_loadu_ps (im[c] + k + 4);
                }
                for (std::size_t j = 0; j < used; ++j)
                {
                    const __m128 ar0 = _mm_loadu_ps (ar[j] + k), ai0 = _mm_loadu_ps (ai[j] + k);
                    const __m128 br0 = _mm_loadu_ps (br[c][j] + k), bi0 = _mm_loadu_ps (bi[c][j] + k);
                    const __m128 ar1 = _mm_loadu_ps (ar[j] + k + 4), ai1 = _mm_loadu_ps (ai[j] + k + 4);
                    const __m128 br1 = _mm_loadu_ps (br[c][j] + k + 4), bi1 = _mm_loadu_ps (bi[c][j] + k + 4);
                    r0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (ar0, br0), _mm_mul_ps (ai0, bi0)), r0);
                    m0 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (ar0, bi0), _mm_mul_ps (ai0, br0)), m0);
                    r1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (ar1, br1), _mm_mul_ps (ai1, bi1)), r1);
                    m1 = _mm_add_ps (_mm_add_ps (_mm_mul_ps (ar1, bi1), _mm_mul_ps (ai1, br1)), m1);
                }
                _mm_storeu_ps (re[c] + k, r0);
                _mm_storeu_ps (re[c] + k + 4, r1);
                _mm_storeu_ps (im[c] + k, m0);
                _mm_storeu_ps (im[c] + k + 4, m1);
            }
        }
#endif
        // The channels side by side, so that their four running sums overlap.
        for (; k < n; ++k)
        {
            float r0 = first ? 0.0f : re[0][k], m0 = first ? 0.0f : im[0][k];
            float r1 = first ? 0.0f : re[1][k], m1 = first ? 0.0f : im[1][k];
            for (std::size_t j = 0; j < used; ++j)
            {
                const float xr = ar[j][k], xi = ai[j][k];
                r0 = (xr * br[0][j][k] - xi * bi[0][j][k]) + r0;
                m0 = (xr * bi[0][j][k] + xi * br[0][j][k]) + m0;
                r1 = (xr * br[1][j][k] - xi * bi[1][j][k]) + r1;
                m1 = (xr * bi[1][j][k] + xi * br[1][j][k]) + m1;
            }
            re[0][k] = r0;
            im[0][k] = m0;
            re[1][k] = r1;
            im[1][k] = m1;
        }
        first = false;
    }
    if (first)
    {
        sum[0]->setZero();
        sum[1]->setZero();
    }
}
} // namespace

void Convolver::process (const float* input, float* output, std::size_t length)
{
    // With no response the output is silent. The input is not read, which is fine even when it is
    // the same array as the output.
    if (segmentCount == 0)
    {
        std::fill (output, output + length, 0.0f);
        return;
    }

    float* const fb = fftBuffer.data();
    std::size_t done = 0;
    while (done < length)
    {
        // The tail sum depends only on older inputs, which do not change within a block, so it is
        // computed once when a block starts and reused by every later call in that block.
        const bool wasEmpty = (inputFill == 0);
        // A chunk never crosses a block end. With blockSize 512, inputFill 500 and length 100, the
        // first chunk is 12 samples, completing the block, and the next 88 start a new one.
        const std::size_t n = std::min (length - done, blockSize - inputFill);
        const std::size_t p = inputFill;

        // Input and output may be the same array: this chunk's input is copied here, before its
        // output is written below.
        std::memcpy (inputBlock.data() + p, input + done, n * sizeof (float));

        // The whole block is transformed, with its unfilled part still zero, into the ring's
        // current slot. This replaces the partial spectrum left by an earlier call in the same
        // block.
        std::memcpy (fb, inputBlock.data(), blockSize * sizeof (float));
        std::fill (fb + blockSize, fb + segmentSize, 0.0f);
        ComplexBuffer& in = *inputSpectra[current];
        fft.fft (fb, in.re.data(), in.im.data());

        if (wasEmpty)
            sumOfProducts (tailSum, partitions.data(), inputSpectra.data(), partitions.size(), current);

        spectrum.copyFrom (tailSum);
        multiplyAccumulate (spectrum, in, *partitions[0]);

        // The first blockSize samples of the result belong to this block; the second half spills
        // into the next block.
        fft.ifft (fb, spectrum.re.data(), spectrum.im.data());

        // Only samples p ... p + n - 1 are new; the earlier ones were output by previous calls for
        // this block.
        addBuffers (output + done, fb + p, overlap.data() + p, n);

        inputFill += n;
        if (inputFill == blockSize)
        {
            inputBlock.setZero();
            inputFill = 0;
            // The spill of the completed block becomes the overlap for the next one.
            std::memcpy (overlap.data(), fb + blockSize, blockSize * sizeof (float));
            // The ring moves back one slot, wrapping from 0 to the last. The next block's spectrum
            // then lands in the slot of the oldest one, which is count - 1 blocks old and no
            // longer read by any sum.
            current = (current > 0 ? current : partitions.size()) - 1;
        }
        done += n;
    }
}

// Both convolvers must sit at the same ring slot and fill, so that a's current and inputFill can
// drive both. The partitions themselves are not compared: the stepped path reads only a's.
bool Convolver::inStep (const Convolver& a, const Convolver& b) noexcept
{
    return a.segmentCount > 0 && a.blockSize == b.blockSize && a.segmentCount == b.segmentCount
        && a.partitions.size() == b.partitions.size() && a.inputSpectra.size() == b.inputSpectra.size()
        && a.current == b.current && a.inputFill == b.inputFill;
}

bool Convolver::processBlocksStereo (Convolver& a, Convolver& b, float* left, float* right, std::size_t blocks) noexcept
{
#if DRN_WIDE_VECTORS
    const std::size_t count = a.partitions.size();
    // Any refusal returns before state is touched, so the caller can fall back. Conditions: 2 to
    // maxGroupBlocks blocks, a block boundary, at least two partitions, the product arrays large
    // enough, group buffers present and 512-bit vectors enabled.
    if (blocks < 2 || blocks > maxGroupBlocks || a.inputFill != 0 || count < 2 || count - 1 > maxGroupProducts
        || a.groupSpectra.size() < maxGroupBlocks || b.groupSpectra.size() < maxGroupBlocks
        || ! widevectors::enabled512())
        return false;
    // Gaps left by appendPartitions exclude this path: the grouped sums read every partition
    // pointer.
    for (const auto* part : a.partitions)
        if (part == nullptr)
            return false;

    Convolver* const c[2] = { &a, &b };
    float* const io[2] = { left, right };
    const std::size_t blockSize = a.blockSize, segmentSize = a.segmentSize, bins = a.complexSize;

    // Each block's spectrum: the first one's in its place in the ring (whose
    // oldest spectrum no sum of the group reads), the others' aside until the
    // sums are done, as their places hold spectra that the earlier blocks'
    // sums still read.
    for (int ch = 0; ch < 2; ++ch)
    {
        Convolver& v = *c[ch];
        float* const fb = v.fftBuffer.data();
        for (std::size_t g = 0; g < blocks; ++g)
        {
            std::memcpy (fb, io[ch] + g * blockSize, blockSize * sizeof (float));
            std::fill (fb + blockSize, fb + segmentSize, 0.0f);
            // Block 0 can go straight into the current slot, because the spectrum there is the
            // oldest, and no sum of the group reads it.
            ComplexBuffer& spectrum = g == 0 ? *v.inputSpectra[v.current] : *v.groupSpectra[g - 1];
            v.fft.fft (fb, spectrum.re.data(), spectrum.im.data());
        }
    }

    // The spectra of each channel from the newest block back: block g's
    // product with partition i is entry blocks - 1 - g + i.
    const float* ar[maxGroupProducts];
    const float* ai[maxGroupProducts];
    const float* xr[2][maxGroupProducts + maxGroupBlocks];
    const float* xi[2][maxGroupProducts + maxGroupBlocks];
    // Each block needs the products of partitions 1 ... count - 1; partition 0 is added per block
    // below, once the block's own spectrum is in its ring slot.
    const std::size_t used = count - 1;
    for (std::size_t i = 1; i < count; ++i)
    {
        ar[i - 1] = a.partitions[i]->re.data();
        ai[i - 1] = a.partitions[i]->im.data();
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        Convolver& v = *c[ch];
        for (std::size_t g = 0; g < blocks; ++g)
        {
            const ComplexBuffer& spectrum = g == 0 ? *v.inputSpectra[v.current] : *v.groupSpectra[g - 1];
            xr[ch][blocks - 1 - g] = spectrum.re.data();
            xi[ch][blocks - 1 - g] = spectrum.im.data();
        }
        std::size_t index = v.current;
        // Entry blocks - 1 + d is the ring spectrum d blocks older than block 0's, found by
        // walking forward from the current slot like sumOfProducts.
        for (std::size_t d = 1; d < count; ++d)
        {
            if (++index == count)
                index = 0;
            xr[ch][blocks - 1 + d] = v.inputSpectra[index]->re.data();
            xi[ch][blocks - 1 + d] = v.inputSpectra[index]->im.data();
        }
    }

    float* re[maxGroupBlocks][2];
    float* im[maxGroupBlocks][2];
    for (std::size_t g = 0; g < blocks; ++g)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            re[g][ch] = c[ch]->groupSums[g]->re.data();
            im[g][ch] = c[ch]->groupSums[g]->im.data();
        }
    }
    const float* const* const xrs[2] = { xr[0], xr[1] };
    const float* const* const xis[2] = { xi[0], xi[1] };
    // blocks is already limited to 2 ... maxGroupBlocks; every value above 3 takes the four-block
    // form.
    switch (blocks)
    {
        case 2: sumBlocksStereoAvx512<2> (re, im, ar, ai, xrs, xis, used, bins); break;
        case 3: sumBlocksStereoAvx512<3> (re, im, ar, ai, xrs, xis, used, bins); break;
        default: sumBlocksStereoAvx512<4> (re, im, ar, ai, xrs, xis, used, bins); break;
    }

    // Block after block, as processStereo finishes a whole block.
    for (std::size_t g = 0; g < blocks; ++g)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            Convolver& v = *c[ch];
            float* const fb = v.fftBuffer.data();
            // Swapping, rather than copying, puts block g's spectrum into the slot the ring has
            // now moved to. Its old buffer becomes the group's scratch, and each buffer stays
            // owned exactly once.
            if (g > 0)
                std::swap (v.inputSpectra[v.current], v.groupSpectra[g - 1]);
            ComplexBuffer& sum = *v.groupSums[g];
            multiplyAccumulate (sum, *v.inputSpectra[v.current], *a.partitions[0]);
            v.fft.ifft (fb, sum.re.data(), sum.im.data());
            float* const out = io[ch] + g * blockSize;
            // Writes over the block's input, which was already transformed in the first loop.
            addBuffers (out, fb, v.overlap.data(), blockSize);
            std::memcpy (v.overlap.data(), fb + blockSize, blockSize * sizeof (float));
            // The same step back through the ring as process takes after each full block.
            v.current = (v.current > 0 ? v.current : count) - 1;
        }
    }
    return true;
#else
    (void) a; (void) b; (void) left; (void) right; (void) blocks;
    return false;
#endif
}

void Convolver::processStereo (Convolver& a, Convolver& b, float* left, float* right, std::size_t length)
{
    // If the channels are not at the same point, each runs by itself with its own partitions.
    if (! inStep (a, b))
    {
        a.process (left, left, length);
        b.process (right, right, length);
        return;
    }

    // Whole blocks from the start of one: a group's sums in one pass.
    if (a.inputFill == 0)
    {
        std::size_t done = 0;
        // Groups run while at least two whole blocks remain. Whatever is left, or everything after
        // a refusal, goes to the loop below.
        while (length - done >= 2 * a.blockSize)
        {
            const std::size_t blocks = std::min ((length - done) / a.blockSize, maxGroupBlocks);
            if (! processBlocksStereo (a, b, left + done, right + done, blocks))
                break;
            done += blocks * a.blockSize;
        }
        left += done;
        right += done;
        length -= done;
    }

    Convolver* const c[2] = { &a, &b };
    float* const io[2] = { left, right };
    ComplexBuffer* const sums[2] = { &a.tailSum, &b.tailSum };
    ComplexBuffer* const* const rings[2] = { a.inputSpectra.data(), b.inputSpectra.data() };
    const std::size_t blockSize = a.blockSize, segmentSize = a.segmentSize;

    std::size_t done = 0;
    while (done < length)
    {
        // Both channels are in step, so a's fill and position stand for b's too.
        const bool wasEmpty = (a.inputFill == 0);
        const std::size_t n = std::min (length - done, blockSize - a.inputFill);
        const std::size_t p = a.inputFill;

        for (int ch = 0; ch < 2; ++ch)
        {
            Convolver& v = *c[ch];
            float* const fb = v.fftBuffer.data();
            std::memcpy (v.inputBlock.data() + p, io[ch] + done, n * sizeof (float));
            std::memcpy (fb, v.inputBlock.data(), blockSize * sizeof (float));
            std::fill (fb + blockSize, fb + segmentSize, 0.0f);
            ComplexBuffer& in = *v.inputSpectra[v.current];
            v.fft.fft (fb, in.re.data(), in.im.data());
        }

        // Both channels hold the same response: a's partitions serve both.
        if (wasEmpty)
            sumOfProductsStereo (sums, a.partitions.data(), rings, a.partitions.size(), a.current);

        for (int ch = 0; ch < 2; ++ch)
        {
            Convolver& v = *c[ch];
            float* const fb = v.fftBuffer.data();
            ComplexBuffer& in = *v.inputSpectra[v.current];
            v.spectrum.copyFrom (v.tailSum);
            multiplyAccumulate (v.spectrum, in, *a.partitions[0]);
            v.fft.ifft (fb, v.spectrum.re.data(), v.spectrum.im.data());
            addBuffers (io[ch] + done, fb + p, v.overlap.data() + p, n);

            // Both channels advance together, so they stay in step for the next call.
            v.inputFill += n;
            if (v.inputFill == blockSize)
            {
                v.inputBlock.setZero();
                v.inputFill = 0;
                std::memcpy (v.overlap.data(), fb + blockSize, blockSize * sizeof (float));
                // In step, both rings have the same length, so the wrap agrees with a's.
                v.current = (v.current > 0 ? v.current : v.partitions.size()) - 1;
            }
        }
        done += n;
    }
}

// ---- ImprovConv --------------------------------------------------------------

ImprovConv::~ImprovConv() = default;

// Resets the three convolvers and frees every tail buffer; an empty tailInput then marks the
// head-only case.
void ImprovConv::reset()
{
    headConvolver.reset();
    firstTailConvolver.reset();
    tailConvolver.reset();
    firstTailOutput.clear();
    firstTailReady.clear();
    tailOutput.clear();
    tailReady.clear();
    tailInput.clear();
    tailBlockInput.clear();
    headBlockSize = 0;
    tailBlockSize = 0;
    tailInputFill = 0;
    readyPosition = 0;
}

// Keeps the responses and sizes but silences all stored input and pending tail output.
void ImprovConv::clearHistory() noexcept
{
    headConvolver.clearHistory();
    firstTailConvolver.clearHistory();
    tailConvolver.clearHistory();
    firstTailOutput.setZero();
    firstTailReady.setZero();
    tailOutput.setZero();
    tailReady.setZero();
    tailInput.setZero();
    tailBlockInput.setZero();
    tailInputFill = 0;
    readyPosition = 0;
}

bool ImprovConv::init (std::size_t blockSize, const float* ir, std::size_t irLength)
{
    reset();

    irLength = trimmedLength (ir, irLength);
    if (irLength == 0)
        return true;

    // Block size 0 counts as 1. Example: 256 gives a head block of 256 and T = 4096; 5000 gives a
    // head block of 4096 and T = 8192.
    const std::size_t b = std::max<std::size_t> (blockSize, 1);
    headBlockSize = nextPowerOfTwo (std::min<std::size_t> (b, 4096));
    tailBlockSize = nextPowerOfTwo (std::max<std::size_t> (b, 4096));
    const std::size_t h = headBlockSize, t = tailBlockSize;

    // The head covers the first T samples of the response.
    headConvolver.init (h, ir, std::min (irLength, t));

    if (irLength > t)
    {
        // The first tail covers samples T ... 2T - 1, at the head's block size.
        firstTailConvolver.init (h, ir + t, std::min (irLength - t, t));
        // The first tail runs at the head's block size, T samples (a whole
        // number of head blocks) later: the head takes its partitions into its
        // own sum, which saves its transforms and its cycle buffers. Only a
        // silent head cannot take them, and then the first tail runs itself.
        if (! headConvolver.appendPartitions (firstTailConvolver, t / h))
        {
            firstTailOutput.resize (t);
            firstTailReady.resize (t);
        }
    }
    if (irLength > 2 * t)
    {
        // The rest, from 2T on, runs in T-sample blocks and is produced one T block ahead of its
        // use.
        tailConvolver.init (t, ir + 2 * t, irLength - 2 * t);
        tailOutput.resize (t);
        tailReady.resize (t);
        tailBlockInput.resize (t);
    }
    // tailInput is sized only when a separately run tail exists; process then takes the long path.
    if (firstTailReady.size() > 0 || tailReady.size() > 0)
        tailInput.resize (t);

    tailInputFill = 0;
    readyPosition = 0;
    return true;
}

void ImprovConv::process (const float* input, float* output, std::size_t length)
{
    // Head only, with the first tail possibly folded into its partitions.
    if (tailInput.size() == 0)
    {
        headConvolver.process (input, output, length);
        return;
    }

    const std::size_t h = headBlockSize, t = tailBlockSize;
    std::size_t done = 0;
    while (done < length)
    {
        // Chunks end on the head's block boundaries. With h = 256 and tailInputFill = 300, the
        // chunk is at most 256 - 44 = 212 samples.
        const std::size_t n = std::min (length - done, h - (tailInputFill % h));

        // Keep the chunk's original input before the head writes the output
        // (they may be the same array); the head then reads the copy. The
        // chunks end on the head's block boundaries, so the head sees the
        // same calls as when given the whole length at once.
        float* const chunkInput = tailInput.data() + tailInputFill;
        std::memcpy (chunkInput, input + done, n * sizeof (float));
        headConvolver.process (chunkInput, output + done, n);

        // The ready buffers hold the output computed during the previous T period and are read in
        // step with the input fill. The first tail (response offset T) therefore sounds one period
        // after its input; the long tail (offset 2T) sounds two periods after.
        if (firstTailReady.size() > 0)
            addBuffers (output + done, output + done, firstTailReady.data() + readyPosition, n);
        if (tailReady.size() > 0)
            addBuffers (output + done, output + done, tailReady.data() + readyPosition, n);
        readyPosition += n;

        tailInputFill += n;

        // After each completed head block, the first tail convolves that block into the same
        // positions of firstTailOutput. At the end of the period this becomes the ready output.
        if (firstTailReady.size() > 0 && tailInputFill % h == 0)
        {
            const std::size_t start = tailInputFill - h;
            firstTailConvolver.process (tailInput.data() + start, firstTailOutput.data() + start, h);
            if (tailInputFill == t)
                firstTailOutput.swap (firstTailReady);
        }

        if (tailReady.size() > 0 && tailInputFill == t)
        {
            // The output of the period before last becomes ready, and this period's input is
            // copied out before tailInput is refilled and started on. waitForTailBlock does
            // nothing, and startTailBlock runs the tail to its end, so the swapped-in output is
            // always complete.
            waitForTailBlock();
            tailOutput.swap (tailReady);
            std::memcpy (tailBlockInput.data(), tailInput.data(), t * sizeof (float));
            startTailBlock();
        }

        // A full period restarts the fill and the ready position together.
        if (tailInputFill == t)
        {
            tailInputFill = 0;
            readyPosition = 0;
        }
        done += n;
    }
}

void ImprovConv::processStereo (ImprovConv& a, ImprovConv& b, float* left, float* right, std::size_t length)
{
    // Only the head runs when the response fits the head and its appended first
    // tail (as the cabinet's does); anything longer goes channel by channel.
    if (a.tailInput.size() == 0 && b.tailInput.size() == 0)
    {
        Convolver::processStereo (a.headConvolver, b.headConvolver, left, right, length);
        return;
    }
    // Channel by channel; the output replaces the input in place, which process allows.
    a.process (left, left, length);
    b.process (right, right, length);
}

void ImprovConv::startTailBlock()
{
    // One whole T block, from the copied input into tailOutput, which becomes ready after the next
    // period.
    tailConvolver.process (tailBlockInput.data(), tailOutput.data(), tailBlockSize);
}

// Nothing to wait for: startTailBlock has already run the tail block to its end.
void ImprovConv::waitForTailBlock()
{
}

} // namespace fftconvolver
