// Uniformly partitioned FFT convolution without latency, and a two-stage
// convolver that handles the head of a long response at a short block size
// and its tails at a long one. Everything runs on the caller's thread; all
// buffers are allocated by init(), process() allocates nothing.
#pragma once

#include "dsp/AudioFFT.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace fftconvolver
{

// An owned, zero-initialised array, aligned to a cache line.
template <typename T>
class Buffer
{
public:
    Buffer() = default;
    explicit Buffer (std::size_t n) { resize (n); }
    virtual ~Buffer() { clear(); }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    // Reallocates when the count changes (no array for 0); always zero-fills.
    void resize (std::size_t n)
    {
        if (n != count)
        {
            clear();
            if (n > 0)
            {
                array = new (std::align_val_t (alignment)) T[n];
                count = n;
            }
        }
        setZero();
    }

    void clear()
    {
        if (array != nullptr)
            ::operator delete[] (array, std::align_val_t (alignment));
        array = nullptr;
        count = 0;
    }

    void setZero() noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            array[i] = T (0);
    }

    void swap (Buffer& other) noexcept
    {
        T* a = array;
        array = other.array;
        other.array = a;
        const std::size_t c = count;
        count = other.count;
        other.count = c;
    }

    T* data() noexcept { return array; }
    const T* data() const noexcept { return array; }
    std::size_t size() const noexcept { return count; }
    T& operator[] (std::size_t i) noexcept { return array[i]; }
    const T& operator[] (std::size_t i) const noexcept { return array[i]; }

private:
    static_assert (std::is_trivially_destructible<T>::value, "the array is freed without destructor calls");
    // Arrays start on a cache line, so that vector loads never straddle two.
    static constexpr std::size_t alignment = 64;
    T* array = nullptr;
    std::size_t count = 0;
};

// A spectrum in split form: size bins of real and imaginary parts.
class ComplexBuffer
{
public:
    explicit ComplexBuffer (std::size_t n = 0) { resize (n); }
    ComplexBuffer (const ComplexBuffer&) = delete;
    ComplexBuffer& operator= (const ComplexBuffer&) = delete;

    void resize (std::size_t n)
    {
        size = n;
        re.resize (n);
        im.resize (n);
    }
    void clear()
    {
        size = 0;
        re.clear();
        im.clear();
    }
    void setZero() noexcept
    {
        re.setZero();
        im.setZero();
    }
    void copyFrom (const ComplexBuffer& other);

    std::size_t size = 0;
    Buffer<float> re;
    Buffer<float> im;
};

// re[k] = (aRe bRe - aIm bIm) + re[k]; im[k] = (aRe bIm + aIm bRe) + im[k].
void multiplyAccumulate (float* re, float* im, const float* aRe, const float* aIm,
                         const float* bRe, const float* bIm, std::size_t n) noexcept;
void multiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept;
// out[k] = a[k] + b[k]
void addBuffers (float* out, const float* a, const float* b, std::size_t n) noexcept;

// Uniformly partitioned overlap-add convolver. Every call of process() returns
// the output of the same samples it was given: the partly filled input block
// is transformed again on each call and the older blocks' products are reused.
class Convolver
{
public:
    Convolver() = default;
    virtual ~Convolver();

    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    // Sets the convolver up for a response (trailing samples below 1e-6 in
    // magnitude dropped); false only for block size 0. An empty or silent
    // response leaves the convolver silent.
    bool init (std::size_t blockSize, const float* ir, std::size_t irLength);
    // Convolution of the next length input samples; input may equal output.
    void process (const float* input, float* output, std::size_t length);
    // Frees every partition and buffer; the convolver then outputs silence.
    void reset();
    // Forgets the input heard so far (the response stays); allocates nothing.
    void clearHistory() noexcept;

    std::size_t getBlockSize() const noexcept { return blockSize; }
    std::size_t getSegmentCount() const noexcept { return segmentCount; }

    // Two channels in place, convolved with the same response: a and b must be
    // set up alike (same response, block size and appended partitions). Each
    // channel's output is exactly that of its own process(); while the two
    // have been given the same calls, each partition of the response is read
    // once for both. Convolvers out of step run one after the other.
    static void processStereo (Convolver& a, Convolver& b, float* left, float* right, std::size_t length);
    // Whether the two are at the same point of the same layout.
    static bool inStep (const Convolver& a, const Convolver& b) noexcept;

    // Takes over the partitions of `later`, a convolver of the same block size
    // set up with the part of the response that starts offsetBlocks blocks
    // into this one's (partitions between are silent). Its products are then
    // summed in the frequency domain with this convolver's, so `later` itself
    // need not run; `later` must outlive this use and stay set up. False, with
    // nothing changed, when this convolver is silent, the block sizes differ
    // or the offset is shorter than this convolver's partitions.
    bool appendPartitions (const Convolver& later, std::size_t offsetBlocks);

private:
    // Whole blocks, from the start of one, of two channels set up alike: the
    // transforms of all, then the sums of older blocks of all in one pass
    // (each spectrum and partition read once for the group), then block after
    // block the rest. The same output as block after block. False, with
    // nothing done, where the processor or the layout does not allow it.
    static bool processBlocksStereo (Convolver& a, Convolver& b, float* left, float* right, std::size_t blocks) noexcept;

    // Blocks in one group, and partitions (beyond the first) a group takes.
    static constexpr std::size_t maxGroupBlocks = 4;
    static constexpr std::size_t maxGroupProducts = 64;

    std::size_t blockSize = 0;
    std::size_t segmentSize = 0;
    std::size_t segmentCount = 0;
    std::size_t complexSize = 0;
    std::vector<ComplexBuffer*> inputSpectra;
    std::vector<ComplexBuffer*> irSpectra;
    // Every partition's spectrum in order: irSpectra, then any appended ones
    // (owned by their convolver); null for a silent partition. The ring of
    // input spectra has as many entries.
    std::vector<const ComplexBuffer*> partitions;
    Buffer<float> fftBuffer;
    audiofft::R4Fft fft;
    ComplexBuffer tailSum;
    ComplexBuffer spectrum;
    Buffer<float> overlap;
    std::size_t current = 0;
    Buffer<float> inputBlock;
    // A group's spectra of its blocks after the first, taking their places in
    // the ring once the group's sums are done, and the sums of its blocks.
    std::vector<ComplexBuffer*> groupSpectra;
    std::vector<ComplexBuffer*> groupSums;
    std::size_t inputFill = 0;
};

// Two-stage convolver: the head (the first T samples of the response) and the
// first tail (the next T) run at block H, the rest at block T. The first
// tail's output is heard one cycle of T samples later, the tail's two cycles
// later, so the sum is the convolution with the whole response, without
// latency. The tail block is computed synchronously.
class ImprovConv
{
public:
    ImprovConv() = default;
    virtual ~ImprovConv();

    ImprovConv (const ImprovConv&) = delete;
    ImprovConv& operator= (const ImprovConv&) = delete;

    // Resets, then splits the response into head and tails (block size 0 is
    // taken as 1). Always true.
    bool init (std::size_t blockSize, const float* ir, std::size_t irLength);
    // Convolution of the next length input samples. input and output may be
    // the same array: the tails always convolve the original input.
    void process (const float* input, float* output, std::size_t length);
    // Two channels in place, each as by process(); a and b must be set up with
    // the same response and block size. Reads the head's partitions once for
    // both channels when the whole response runs in the head.
    static void processStereo (ImprovConv& a, ImprovConv& b, float* left, float* right, std::size_t length);
    void reset();
    // Forgets the input heard so far (the response stays); allocates nothing.
    void clearHistory() noexcept;

    std::size_t getHeadBlockSize() const noexcept { return headBlockSize; }
    std::size_t getTailBlockSize() const noexcept { return tailBlockSize; }
    bool hasFirstTail() const noexcept { return firstTailConvolver.getSegmentCount() > 0; }
    bool hasTail() const noexcept { return tailReady.size() > 0; }
    const Convolver& getHeadConvolver() const noexcept { return headConvolver; }
    const Convolver& getFirstTailConvolver() const noexcept { return firstTailConvolver; }

protected:
    // Convolves tailBlockInput into tailOutput (T samples), at once.
    virtual void startTailBlock();
    // Nothing to wait for: the tail block is finished when startTailBlock returns.
    virtual void waitForTailBlock();

private:
    std::size_t headBlockSize = 0;
    std::size_t tailBlockSize = 0;
    Convolver headConvolver;
    Convolver firstTailConvolver;
    Buffer<float> firstTailOutput;
    Buffer<float> firstTailReady;
    Convolver tailConvolver;
    Buffer<float> tailOutput;
    Buffer<float> tailReady;
    Buffer<float> tailInput;
    std::size_t tailInputFill = 0;
    std::size_t readyPosition = 0;
    Buffer<float> tailBlockInput;
};

} // namespace fftconvolver
