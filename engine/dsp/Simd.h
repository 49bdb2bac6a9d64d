// The one place that decides whether the engine builds its SSE2 code paths.
// GCC and Clang announce SSE2 with __SSE2__; MSVC does not, and announces it
// with _M_X64 (every x64 processor has SSE2) or _M_IX86_FP >= 2 on 32-bit x86.
// DRN_SSE2 is 1 with the SSE2 intrinsics included, else 0 and the scalar paths
// are built. The 256-bit paths are chosen at run time (dsp/WideVectors.h).
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
    #include <emmintrin.h>
    #define DRN_SSE2 1
#else
    #define DRN_SSE2 0
#endif
