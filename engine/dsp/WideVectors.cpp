#include "dsp/WideVectors.h"

#include <atomic>

namespace widevectors
{
namespace
{
#if DRN_WIDE_VECTORS
// Asked when the library loads, so the audio thread only reads a flag.
const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);
// The C library's check also asks the system whether it saves the 512-bit state.
const bool supported512 = supported && __builtin_cpu_supports ("avx512f") != 0;
#else
const bool supported = false;
const bool supported512 = false;
#endif
std::atomic<bool> allowedFlag { true };
std::atomic<bool> allowed512Flag { true };
} // namespace

bool enabled() noexcept
{
    return supported && allowedFlag.load (std::memory_order_relaxed);
}

bool enabled512() noexcept
{
    return supported512 && enabled() && allowed512Flag.load (std::memory_order_relaxed);
}

void allow512 (bool allowed) noexcept
{
    allowed512Flag.store (allowed, std::memory_order_relaxed);
}

void allow (bool allowed) noexcept
{
    allowedFlag.store (allowed, std::memory_order_relaxed);
}
} // namespace widevectors
