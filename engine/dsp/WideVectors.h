// Whether the 256-bit (AVX) forms of the effect loops may run. They compute
// exactly what the 128-bit forms compute, only more per instruction; the
// choice is made once when the library loads, from what the processor has.
// Their local arrays ask for no more than 16-byte alignment and take 256-bit
// values with unaligned stores: GCC for 64-bit Windows cannot align the stack
// to 32 bytes.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DRN_WIDE_VECTORS 1
#else
#define DRN_WIDE_VECTORS 0
#endif

namespace widevectors
{
// True where the processor (and the system) supports AVX, unless turned off.
bool enabled() noexcept;
// Turns the 256-bit forms off or back on (where supported), so that tests can
// compare them with the 128-bit forms. Not for use while audio runs.
void allow (bool allowed) noexcept;
// True where enabled() is and the processor (and the system) also supports
// AVX-512F, unless the 512-bit forms are turned off. Same results again.
bool enabled512() noexcept;
// Turns only the 512-bit forms off or back on, so that tests can compare them
// with the 256-bit ones. Not for use while audio runs.
void allow512 (bool allowed) noexcept;
} // namespace widevectors
