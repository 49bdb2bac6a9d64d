// Note start, region choice and voice allocation.
#include "instrument/MInstrument.h"

#include "dsp/EngineTables.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

// Starts one region, or every stacked region, from the cell for the event's note and played
// velocity. Events with a data byte above 127, or with no group, start nothing.
void MInstrument::startNote (MGroup* group, const MMidiEvent& event)
{
    if (group == nullptr)
        return;

    const std::uint8_t note = event.data1;
    const std::uint8_t played = event.data2;
    if (note > 127 || played > 127)
        return;

    const MGroupSettings& gs = group->settings;
    // Under rule 1 the voice is tagged with channel + 1, so that tag 0 can mean untagged. For
    // example, channel 0 gives tag 1.
    const std::uint8_t channelTag = gs.rule == 1 ? (std::uint8_t) ((std::uint32_t) gs.channel + 1u) : 0;
    const std::int32_t fixed = settings.fixedVelocity;
    // A fixed velocity from 1 to 127 replaces the played one for the voice only. Region choice
    // still uses the played velocity: with fixed 100 and played 40, the region for 40 sounds at
    // 100.
    const std::uint8_t velocity = (fixed >= 1 && fixed <= 127) ? (std::uint8_t) fixed : played;

    if (gs.pickMode != pickStack)
    {
        if (MRegion* region = group->pickRegion (note, played))
            startRegion (region, note, velocity, channelTag);
    }
    else
    {
        // nextStackedRegion resets its cursor to 0 once the cell runs out, so the next note starts
        // from the first region again.
        while (MRegion* region = group->nextStackedRegion (note, played))
            startRegion (region, note, velocity, channelTag);
    }

    // The depth is set after the voices have started, so it takes effect from the next rendered
    // span.
    if (settings.modulationSource == 3)
        settings.lfoDepth = velocityCurveValue (settings.velocityCurve, played);
}

void MInstrument::startRegion (MRegion* region, std::uint8_t note, std::uint8_t velocity, std::uint8_t channelTag)
{
    // Voices in the new region's choke group are fast-released before a voice is taken. Choke
    // group 0 chokes nothing.
    chokeVoices (region->settings.chokeGroup);
    MVoice* voice = allocateVoice();
    if (voice == nullptr)
        return;
    voice->setStartTime (now());
    // The running count breaks ties between equal start times when allocateVoice looks for the
    // oldest voice.
    voice->setStartOrder (++voiceAllocations);
    voice->start (region, note, velocity, channelTag);
    lastNote = note;
}

void MInstrument::chokeVoices (std::int32_t chokeGroup)
{
    if (chokeGroup == 0)
        return;
    for (MVoice* voice : voiceArray)
        if (voice->isPlaying())
            if (MRegion* region = voice->getRegion())
                if (region->settings.chokeGroup == chokeGroup)
                    voice->fastRelease();
}

// Mono first fast-releases the playing voices, and legato reuses the first playing voice.
// Otherwise the first idle voice is taken, and failing that the oldest voice is stolen.
MVoice* MInstrument::allocateVoice()
{
    if (voiceArray.empty())
        return nullptr;

    const std::int32_t mode = settings.voiceMode;
    if (mode == voiceModeMono)
    {
        if (! suspended)
            for (auto& voice : voices)
                if (voice->isPlaying())
                    voice->fastRelease();
    }
    else if (mode == voiceModeLegato)
    {
        // The legato voice is returned while still playing, and start() is called on it. A voice
        // already releasing is stolen first.
        for (MVoice* voice : voiceArray)
            if (voice->isPlaying())
            {
                if (voice->isReleasing())
                    voice->steal();
                return voice;
            }
    }

    for (MVoice* voice : voiceArray)
        if (! voice->isPlaying())
            return voice;

    // Every voice plays: steal the oldest. Among voices with the same start
    // time (the clock counts milliseconds, and a block's notes usually start
    // within one) the one allocated first: a voice that was just stolen is
    // then not taken again while older notes keep theirs, so the most recent
    // notes keep sounding, however the clock ticked.
    MVoice* oldest = voiceArray.front();
    // These sentinels exceed any real time and order. If no time compares below them, the front
    // voice is stolen.
    double oldestTime = 1e37;
    std::uint64_t oldestOrder = ~std::uint64_t (0);
    for (MVoice* voice : voiceArray)
    {
        const double t = voice->getStartTime();
        const std::uint64_t order = voice->getStartOrder();
        // Voices at t 5 with orders 7 and 3 both qualify, and order 3 wins.
        if (t < oldestTime || (t == oldestTime && order < oldestOrder))
        {
            oldestTime = t;
            oldestOrder = order;
            oldest = voice;
        }
    }
    oldest->steal();
    return oldest;
}

// Returns the first matching held voice, which must not be one-shot or release-triggered. With the
// pedal down the loop goes on, marks every match sustained and returns nullptr. A pending note
// that matches is cancelled.
MVoice* MInstrument::findVoiceToRelease (std::uint8_t note, std::uint8_t channelTag)
{
    for (MVoice* voice : voiceArray)
    {
        if (voice->isPlaying() && ! voice->isReleasing())
        {
            const MRegion* region = voice->getRegion();
            if (region == nullptr || region->settings.loopMode == loopOneShot)
                continue;
            if (voice->getNote() != note)
                continue;
            const std::uint8_t tag = voice->getChannel();
            // A voice with tag 0 matches any channel.
            if (tag != 0 && tag != channelTag)
                continue;
            if (region->group != nullptr && region->group->settings.releaseTrigger != 0)
                continue;

            if (! sustainPedal)
                return voice;
            if (! voice->isSustained())
                voice->setSustained (true);
        }
        else if (voice->isPendingNote (note, channelTag))
        {
            voice->clearPending();
        }
    }
    return nullptr;
}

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

// Unlike releaseVoices, this stops voices even while suspended.
void MInstrument::stopAllVoices()
{
    for (auto& voice : voices)
        if (voice->isPlaying())
            voice->stop();
}

// ---- region choice -------------------------------------------------------------------

MRegion* MGroup::pickRegion (std::uint8_t note, std::uint8_t velocity)
{
    if (note > 127 || velocity > 127)
        return nullptr;
    if (note < settings.keyLow || note > settings.keyHigh || velocity < settings.velocityLow || velocity > settings.velocityHigh)
        return nullptr;

    // Cells are laid out as 128 × note + velocity. For example, note 60 at velocity 100 gives cell
    // 7780.
    const auto& cell = cells[128 * note + velocity];
    const std::int32_t n = (std::int32_t) cell.size();
    if (n == 0)
        return nullptr;

    std::int32_t h;
    if (settings.pickMode == pickRoundRobin)
        h = (std::int32_t) (((std::int64_t) lastPick + 1) % n);
    else
        h = instrument.random.next() % n;

    // Random Robin avoids the index picked last anywhere in the group; a cell with
    // a single region has nothing else to offer and plays that region.
    if (settings.pickMode == pickRandomRobin && n > 1 && h == lastPick)
        h = (h + 1) % n;

    // `%` keeps the dividend's sign, so a negative random value is moved into range. For example,
    // -2 with n 3 becomes 1.
    if (h < 0)
        h += n;
    lastPick = h;
    return cell[(size_t) h];
}

MRegion* MGroup::nextStackedRegion (std::uint8_t note, std::uint8_t velocity)
{
    if (note > 127 || velocity > 127
        || note < settings.keyLow || note > settings.keyHigh || velocity < settings.velocityLow || velocity > settings.velocityHigh)
    {
        // Out of range, the cursor resets so the next note begins at the cell's first region.
        stackCursor = 0;
        return nullptr;
    }

    const auto& cell = cells[128 * note + velocity];
    // The cursor moves past each region it returns, so every region comes back once per note.
    if (stackCursor >= 0 && stackCursor < (std::int32_t) cell.size())
        return cell[(size_t) stackCursor++];

    stackCursor = 0;
    return nullptr;
}
