// Block render and parameter update.
#include "MInstrument.h"

#include <cmath>
#include <cstring>

void MInstrument::renderInstrument (float* const* channels, std::int32_t numChannels, std::int32_t numSamples)
{
    // Each non-null channel is zeroed for the block first, so a suspended instrument outputs
    // silence.
    if (channels == nullptr || numSamples < 1)
        return;
    for (std::int32_t c = 0; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::memset (channels[c], 0, sizeof (float) * (size_t) numSamples);

    if (suspended)
        return;
}

void MInstrument::updateParameters()
{
    // Volume is in decibels: 0 dB gives 1 and -6 dB about 0.5; gains below 1e-6 become exactly
    // zero.
    masterGainTarget = std::pow (10.0f, settings.volume / 20.0f);
    if (masterGainTarget < 1e-6f)
        masterGainTarget = 0.0f;

    const float p = settings.pan;
    // The far side follows pan linearly: pan -0.5 gives left 1 and right 0.5, and centre gives 1
    // on both sides.
    if (p <= 0.0f) { panLeft = 1.0f; panRight = std::fabs (p + 1.0f); }
    else           { panRight = 1.0f; panLeft = std::fabs (1.0f - p); }

    if (delegate != nullptr)
        delegate->parametersChanged();
}

