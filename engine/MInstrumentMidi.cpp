// MIDI event queue and dispatch.
#include "MInstrument.h"

#include "EngineConstants.h"

// Packs the status with the low four bits of the channel, so status 0x90 with channel 0x13 becomes
// 0x93. The push happens under queueMutex; once the queue holds midiQueueCapacity events, each
// further event is counted in droppedEvents and discarded.
void MInstrument::queueMidiEvent (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2, std::int32_t sampleOffset)
{
    MMidiEvent event;
    event.statusByte = (std::uint8_t) (status | (channel & 0x0F));
    event.data1 = data1;
    event.data2 = data2;
    event.sampleOffset = sampleOffset;

    plat::ScopedLock lock (queueMutex);
    if (pendingEvents.size() >= engine::midiQueueCapacity)
    {
        droppedEvents.fetch_add (1);
        return;
    }
    pendingEvents.push_back (event);
}

void MInstrument::queueMidiBytes (const std::uint8_t bytes[3], std::int32_t sampleOffset)
{
    // Splits the first byte, so 0x91 queues status 0x90 on channel 1.
    queueMidiEvent ((std::uint8_t) (bytes[0] & 0xF0), (std::uint8_t) (bytes[0] & 0x0F), bytes[1], bytes[2], sampleOffset);
}

void MInstrument::dispatchMidiEvents (std::int32_t, bool) {}
void MInstrument::updateGroupActivation (const MMidiEvent&) {}
void MInstrument::applyControllerRule (MGroup*) {}
void MInstrument::resetAllControllers() {}
void MInstrument::setPitchBend (float bend) { pitchBend = bend; }
