/*
 * Holds the definition of computeBiquadCoefficients, declared beside the MBiquad filter.
 */
#include "MBiquad.h"

void computeBiquadCoefficients (MBiquad&, std::int32_t, double, double, double, double) {}
