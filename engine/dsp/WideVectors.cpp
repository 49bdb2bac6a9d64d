#include "dsp/WideVectors.h"

#include <atomic>

namespace widevectors
{
namespace
{
#if DRN_WIDE_VECTORS
// Asked when the library loads, so the audio thread only reads a flag.
const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports ("avx") != 0);
#else
const bool supported = false;
#endif
std::atomic<bool> allowedFlag { true };
} // namespace

bool enabled() noexcept
{
    return supported && allowedFlag.load (std::memory_order_relaxed);
}

void allow (bool allowed) noexcept
{
    allowedFlag.store (allowed, std::memory_order_relaxed);
}
} // namespace widevectors
