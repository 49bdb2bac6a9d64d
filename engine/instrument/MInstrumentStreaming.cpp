// The instrument's side of disk streaming: the service that the shared
// streaming thread runs for it, and the wait a load uses to keep clear of it.
#include "instrument/MInstrument.h"

#include "voice/MDSVoice.h"

void MInstrument::serviceStreams()
{
    // One service at a time per instrument (the streaming thread, or a caller
    // that serves synchronously); a suspended instrument is left alone.
    plat::ScopedLock lock (streamServiceMutex);
    if (suspended.load())
        return;

    for (auto& voice : voices)
        if (voice->isPlaying())
            if (auto* streamingVoice = dynamic_cast<MDSVoice*> (voice.get()))
                streamingVoice->serviceRequest();
}

void MInstrument::waitForStreamingIdle()
{
    // A service already under way holds the lock until it ends; one that
    // starts later sees `suspended` (set by the caller before this) and returns.
    plat::ScopedLock lock (streamServiceMutex);
}
