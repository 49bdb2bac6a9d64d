// Writing a saved state back into the engine. Nothing is restored yet: the saved
// block is accepted and dropped.
#include "CDRN.h"

void CDRN::applySavedState (juce::MemoryBlock block)
{
    juce::ignoreUnused (block);
}
