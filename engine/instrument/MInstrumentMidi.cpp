// MIDI event queue and dispatch.
#include "instrument/MInstrument.h"

#include "EngineConstants.h"
#include "dsp/EngineTables.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// Offset of an event that arrives `elapsedMs` after the block start; computed in
// double and clamped to the int32 range before conversion (not-a-number counts as
// "before the block", which waits for the last sample).
std::int32_t offsetForElapsed (double elapsedMs, double rate) noexcept
{
    const double samples = elapsedMs * rate / 1000.0;
    if (! (samples > (double) std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (samples >= (double) std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return (std::int32_t) samples;
}

bool isExcludedFromReset (int number) noexcept
{
    switch (number)
    {
        case 6: case 7: case 8: case 10: case 11: case 40: case 43: case 72: case 73:
        case 74: case 75: case 76: case 89: case 91: case 121:
            return true;
        default:
            return false;
    }
}
} // namespace

// ---- queueing ---------------------------------------------------------------------

// Offset of an event queued "now": its distance from the start of the block in
// progress, which it keeps in the next block. While the instrument is suspended,
// and between the end of a suspension (or construction) and the next block, there
// is no block to measure from: such an event (the controller reset of a load, an
// editor note played during a load) is due at the first sample of the next block.
// Measured from a block start long gone, it would wait for the last sample and
// hold back every host event queued behind it.
std::int32_t MInstrument::stampNow() const noexcept
{
    const double start = blockStartTime.load (std::memory_order_relaxed);
    if (std::isnan (start) || suspended.load (std::memory_order_relaxed))
        return 0;
    return offsetForElapsed (now() - start, (double) sampleRate);
}

void MInstrument::queueMidiEvent (std::uint8_t status, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2, std::int32_t sampleOffset)
{
    // Data bytes are seven bits; anything larger would index past the 128-entry
    // note, controller and map tables.
    if (data1 > 127 || data2 > 127)
        return;

    // System common and real-time messages (0xF0 to 0xFF: the clock, start, stop,
    // active sensing a host forwards) do nothing in the engine and must not run the
    // group rules, where their lower four bits would read as a channel. Not queueing
    // them also keeps a steady clock from filling the queue during a load.
    if ((status & 0xF0) == 0xF0)
        return;

    MMidiEvent event;
    event.statusByte = (std::uint8_t) ((status & 0xF0) | (channel & 0x0F));
    event.data1 = data1;
    event.data2 = data2;
    event.sampleOffset = sampleOffset;

    if (sampleOffset == -1)
        event.sampleOffset = stampNow();

    if (! pendingEvents.push (event))
        droppedEvents.fetch_add (1);
}

void MInstrument::queueMidiBytes (const std::uint8_t bytes[3], std::int32_t sampleOffset)
{
    if (bytes == nullptr)
        return;
    queueMidiEvent ((std::uint8_t) (bytes[0] & 0xF0), (std::uint8_t) (bytes[0] & 0x0F), bytes[1], bytes[2], sampleOffset);
}

bool MInstrument::queueGroupActivation (std::int32_t groupIndex, bool activate)
{
    if (groupIndex < 0 || groupIndex > 0xFFFF)
        return false;

    MMidiEvent event;
    event.command = activate ? MMidiEvent::activateGroup : MMidiEvent::deactivateGroup;
    event.data1 = (std::uint8_t) (groupIndex & 0xFF);
    event.data2 = (std::uint8_t) (groupIndex >> 8);
    event.sampleOffset = stampNow();
    if (pendingEvents.push (event))
        return true;
    droppedEvents.fetch_add (1);
    return false;
}

bool MInstrument::queueGroupSelection (std::int32_t groupIndex)
{
    if (groupIndex < 0 || groupIndex > 0xFFFF)
        return false;

    MMidiEvent event;
    event.command = MMidiEvent::selectGroup;
    event.data1 = (std::uint8_t) (groupIndex & 0xFF);
    event.data2 = (std::uint8_t) (groupIndex >> 8);
    event.sampleOffset = stampNow();
    if (pendingEvents.push (event))
        return true;
    droppedEvents.fetch_add (1);
    return false;
}

bool MInstrument::queueReleaseAllVoices (bool fast)
{
    MMidiEvent event;
    event.command = MMidiEvent::releaseAllVoices;
    event.data1 = fast ? 1 : 0;
    event.sampleOffset = stampNow();
    if (pendingEvents.push (event))
        return true;
    droppedEvents.fetch_add (1);
    return false;
}

void MInstrument::resetAllControllers()
{
    for (int number = 0; number < 128; ++number)
        if (! isExcludedFromReset (number))
            queueMidiEvent (0xB0, 0, (std::uint8_t) number, 0);
}

void MInstrument::setPitchBend (float bend)
{
    pitchBend.store (bend, std::memory_order_relaxed);
    bendTarget.store (semitonesToRatio ((float) bendRange.load (std::memory_order_relaxed) * bend), std::memory_order_relaxed);
}

// ---- dispatch -----------------------------------------------------------------------

void MInstrument::takeOverQueue() noexcept
{
    blockStartTime.store (now(), std::memory_order_relaxed);
    processingEvents.clear();
    eventReadIndex = 0;

    // processingEvents has room for a full queue, so this never allocates.
    MMidiEvent event;
    while (processingEvents.size() < processingEvents.capacity() && pendingEvents.pop (event))
        processingEvents.push_back (event);
}

void MInstrument::dispatchMidiEvents (std::int32_t sample, bool lastSample)
{
    if (sample == 0)
        takeOverQueue();

    while (eventReadIndex < (std::int32_t) processingEvents.size())
    {
        const MMidiEvent event = processingEvents[(size_t) eventReadIndex];
        if ((std::uint32_t) event.sampleOffset > (std::uint32_t) sample && ! lastSample)
            return;

        ++eventReadIndex;
        dispatchEvent (event);
    }

    processingEvents.clear();
    eventReadIndex = 0;
}

void MInstrument::dispatchEvent (const MMidiEvent& event)
{
    if (event.command != MMidiEvent::midi)
    {
        applyCommand (event);
        return;
    }

    updateGroupActivation (event);

    const std::uint8_t status = event.statusByte & 0xF0;
    const std::uint8_t channel = event.statusByte & 0x0F;
    const std::uint8_t note = event.data1;
    const std::uint8_t velocity = event.data2;
    const bool isNoteOn = status == 0x90 && velocity > 0;
    const bool isNoteOff = status == 0x80 || (status == 0x90 && velocity == 0);

    if ((isNoteOn || isNoteOff) && note < 128)
    {
        // Starting notes never changes the active list, so it can be walked by index.
        for (size_t g = 0; g < activeGroups.size(); ++g)
        {
            MGroup* group = activeGroups[g];
            if (isNoteOn)
            {
                if (group->settings.releaseTrigger == 0)
                    startNote (group, event);
                noteVelocity[note] = velocity;
                noteOnTime[note] = now();
            }
            else if (group->settings.releaseTrigger != 0 && ! sustainPedal)
            {
                int v = noteVelocity[note];
                if (v == 0)
                    v = 127;
                const float decay = group->settings.releaseDecay;
                if (decay > 0.0f)
                {
                    const double elapsed = now() - noteOnTime[note];
                    v = (double) decay > elapsed ? (int) ((1.0 - elapsed / (double) decay) * (double) v) : 0;
                }
                MMidiEvent trigger = event;
                trigger.data2 = (std::uint8_t) v;
                startNote (group, trigger);
            }
        }
    }

    switch (status)
    {
        case 0x80:
        case 0x90:
            if (isNoteOff)
            {
                // A released voice is no longer a candidate; the bound only guards
                // against a voice that refuses to release.
                const size_t limit = voiceArray.size() + 1;
                for (size_t n = 0; n < limit; ++n)
                {
                    MVoice* voice = findVoiceToRelease (note, (std::uint8_t) (channel + 1));
                    if (voice == nullptr)
                        break;
                    voice->release();
                }
            }
            break;

        case 0xA0:
            if (settings.modulationSource == 2)
                settings.lfoDepth = (float) velocity / 127.0f;
            break;

        case 0xB0:
            if (note < 128)
            {
                controllerValues[note] = velocity;
                applyController (note, velocity);
            }
            break;

        case 0xC0:
            program = event.data1;
            break;

        case 0xE0:
        {
            const int value = event.data2 * 128 + event.data1;
            const float b = value == 8192 ? 0.0f : (float) value * (1.0f / 8192.0f) - 1.0f;
            bendTarget.store (semitonesToRatio ((float) bendRange.load (std::memory_order_relaxed) * b), std::memory_order_relaxed);
            break;
        }

        default:
            break;
    }
}

void MInstrument::applyCommand (const MMidiEvent& event)
{
    const std::int32_t index = event.data1 + 256 * event.data2;
    switch (event.command)
    {
        case MMidiEvent::activateGroup:   activateGroup (getGroup (index)); break;
        case MMidiEvent::deactivateGroup: deactivateGroup (getGroup (index)); break;
        case MMidiEvent::releaseAllVoices: releaseVoices (false, event.data1 != 0); break;
        case MMidiEvent::selectGroup:
            if (MGroup* group = getGroup (index))
            {
                deactivateAllGroups();
                activateGroup (group);
            }
            break;
        default: break;
    }
}

void MInstrument::applyController (std::uint8_t number, std::uint8_t value)
{
    const float v = (float) value;
    const float g = (127.0f - v) / 127.0f;

    auto setEnvelopeScale = [this] (float MGroupSettings::*field, float scale)
    {
        for (auto* group : groups)
        {
            group->settings.*field = scale;
            group->updateRegions();
        }
        updateParameters();
    };

    switch (number)
    {
        case 1:
            if (settings.modulationSource == 1)
                settings.lfoDepth = v / 127.0f;
            break;
        case 6:
            if (value != 0)
                bendRange.store (value, std::memory_order_relaxed);
            break;
        case 7:
            settings.volume = g * -60.0f;
            updateParameters();
            break;
        case 8:
        case 10:
            settings.pan = (v - 64.0f) / 64.0f;
            updateParameters();
            break;
        case 11:
            masterGainTarget.store (std::pow (10.0f, g * -30.0f / 20.0f), std::memory_order_relaxed);
            break;
        case 64:
            if (value >= 64)
                sustainPedal = true;
            else
            {
                sustainPedal = false;
                releaseVoices (true, false);   // does nothing while suspended
            }
            break;
        case 72: setEnvelopeScale (&MGroupSettings::releaseScale, v / 63.5f); break;
        case 73: setEnvelopeScale (&MGroupSettings::attackScale, v / 63.5f); break;
        case 75: setEnvelopeScale (&MGroupSettings::decayScale, v / 63.5f); break;
        case 76: setEnvelopeScale (&MGroupSettings::sustainScale, v / 127.0f * 2.0f); break;
        case 74:
            settings.filterCutoff = std::exp (std::log (v / 127.0f) / 0.2f);
            updateParameters();
            break;
        case 91:
            settings.effectDepth = v / 127.0f;
            updateParameters();
            break;
        case 120:
        case 123:
            releaseVoices (false, true);   // does nothing while suspended
            break;
        case 121:
            resetAllControllers();
            break;
        default:
            break;
    }
}

// ---- group activation ------------------------------------------------------------------

namespace
{
// Whether a Controller or Program group is active for the stored controller values
// and program; -1 when the rule does not decide (another rule, or a controller
// number outside the table, which leaves the group as it is).
int controllerRuleState (const MGroupSettings& s, const std::uint8_t* controllerValues, std::uint8_t program) noexcept
{
    if (s.rule == 3)
    {
        if (s.controller < 0 || s.controller > 127)
            return -1;
        const int v = controllerValues[s.controller];
        return (s.controllerLow <= v && v <= s.controllerHigh) ? 1 : 0;
    }
    if (s.rule == 4)
        return s.program == (std::int32_t) program ? 1 : 0;
    return -1;
}
} // namespace

void MInstrument::updateGroupActivation (const MMidiEvent& event)
{
    const std::uint8_t status = event.statusByte & 0xF0;
    const std::int32_t channel = event.statusByte & 0x0F;
    bool firstKeySwitch = true;

    for (size_t index = 0; index < groups.size(); ++index)
    {
        MGroup* group = groups[index];
        const MGroupSettings& s = group->settings;

        if (s.disabled != 0)
        {
            deactivateGroup (group);
            continue;
        }

        switch (s.rule)
        {
            case 0:
                activateGroup (group);
                break;
            case 1:
                if (channel == s.channel)
                    activateGroup (group);
                else
                    deactivateGroup (group);
                break;
            case 2:
                if (status == 0x90 && (std::int32_t) event.data1 == s.keyswitchNote)
                {
                    if (firstKeySwitch)
                    {
                        deactivateAllGroups();
                        firstKeySwitch = false;
                    }
                    activateGroup (group);
                }
                break;
            case 3:
            case 4:
                applyControllerRule (group);
                break;
            default:
                break;
        }
    }
}

void MInstrument::applyControllerRule (MGroup* group)
{
    if (group == nullptr)
        return;
    const int state = controllerRuleState (group->settings, controllerValues, program);
    if (state == 1)
        activateGroup (group);
    else if (state == 0)
        deactivateGroup (group);
}
