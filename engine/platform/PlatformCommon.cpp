// Parts of Platform.h that are the same on every system: drive paths and the
// floating-point mode.
#include "platform/Platform.h"

#if defined (__x86_64__) || defined (__i386__) || defined (_M_X64)
 #include <xmmintrin.h>
 #define DRN_HAS_MXCSR 1
#endif

namespace plat
{

// Only the form is checked: a letter then a colon, so "c:" alone counts, "1:" does not, and
// nothing after the colon matters.
bool isDrivePath (const std::string& path) noexcept
{
    return path.size() >= 2 && path[1] == ':'
        && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// ---- floating point --------------------------------------------------------------

namespace
{
#if DRN_HAS_MXCSR
    constexpr unsigned int ftzDazBits = 0x8040; // bit 15 flush-to-zero, bit 6 denormals-are-zero
#endif
}

void enableFlushToZero() noexcept
{
#if DRN_HAS_MXCSR
    // OR-ing keeps the other MXCSR bits, such as rounding mode and exception masks, as they were.
    _mm_setcsr (_mm_getcsr() | ftzDazBits);
#elif defined (__aarch64__)
    // On AArch64 the single FZ bit (24) of FPCR flushes denormal inputs and results alike; on
    // other architectures this does nothing.
    std::uint64_t fpcr;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile ("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}

ScopedFlushToZero::ScopedFlushToZero() noexcept
{
#if DRN_HAS_MXCSR
    // The whole register is saved, so the destructor restores the exact earlier mode, including
    // whether the bits were already on.
    saved = _mm_getcsr();
    _mm_setcsr ((unsigned int) saved | ftzDazBits);
#elif defined (__aarch64__)
    asm volatile ("mrs %0, fpcr" : "=r"(saved));
    asm volatile ("msr fpcr, %0" : : "r"(saved | (1ull << 24)));
#endif
}

ScopedFlushToZero::~ScopedFlushToZero()
{
#if DRN_HAS_MXCSR
    _mm_setcsr ((unsigned int) saved);
#elif defined (__aarch64__)
    asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
}

bool isFlushToZeroOn() noexcept
{
#if DRN_HAS_MXCSR
    // Both bits must be set; only one of them gives false.
    return (_mm_getcsr() & ftzDazBits) == ftzDazBits;
#elif defined (__aarch64__)
    std::uint64_t fpcr;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & (1ull << 24)) != 0;
#else
    // Architectures with neither register switch nothing on and always answer false.
    return false;
#endif
}

} // namespace plat
