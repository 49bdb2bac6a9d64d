// Note start, region choice and voice allocation.
#include "MInstrument.h"

#include "MVoice.h"

void MInstrument::startNote (MGroup*, const MMidiEvent&) {}
void MInstrument::chokeVoices (std::int32_t) {}
// Hands out the first voice in voiceArray every time, or null when the array is empty.
MVoice* MInstrument::allocateVoice() { return voiceArray.empty() ? nullptr : voiceArray.front(); }
MVoice* MInstrument::findVoiceToRelease (std::uint8_t, std::uint8_t) { return nullptr; }

// Nothing is released while suspended. With sustainedOnly set, only playing voices marked
// sustained are released; fast picks fastRelease over release.
void MInstrument::releaseVoices (bool sustainedOnly, bool fast)
{
    if (suspended)
        return;
    for (auto& voice : voices)
        if (voice->isPlaying() && (! sustainedOnly || voice->isSustained()))
        {
            if (fast)
                voice->fastRelease();
            else
                voice->release();
        }
}

void MInstrument::stopAllVoices()
{
    // Unlike releaseVoices, this runs even while suspended and cuts voices off without a release.
    for (auto& voice : voices)
        if (voice->isPlaying())
            voice->stop();
}

MRegion* MGroup::pickRegion (std::uint8_t, std::uint8_t) { return nullptr; }
MRegion* MGroup::nextStackedRegion (std::uint8_t, std::uint8_t) { return nullptr; }
