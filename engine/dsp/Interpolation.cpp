/*
 * Defines the single shared set of constants that the SSE2 kernels read.
 */
#include "dsp/Interpolation.h"

#if DRN_SSE2
namespace interpolation
{
const KernelConstants kernelConstants;
}
#endif
