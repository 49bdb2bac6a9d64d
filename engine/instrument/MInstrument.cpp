/*
 * Builds and tears down the instrument, its voice pool and its group list, and holds the small
 * setters the processor calls. Construction fills the settings and per-note tables, creates the
 * voices, then gives the instrument one active "Default Group" before registering it; destruction
 * suspends and unregisters before freeing groups and voices. Groups are owned through raw pointers
 * in groups, while activeGroups only points into them, with room reserved as each group is added.
 * Voices are owned by voices and mirrored in voiceArray for lookup by slot.
 */
#include "instrument/MInstrument.h"

#include "DefaultSkin.h"
#include "EngineConstants.h"
#include "voice/EngineStatics.h"
#include "voice/MDSVoice.h"
#include "instrument/MRegion.h"
#include "voice/MVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

MInstrument::MInstrument()
{
    setInstrumentSettingsDefaults (settings);
    // Settings are filled before createVoices reads voiceCount, streaming, streamFrames and
    // sample16Bit from them.
    resetSettings();

    processingEvents.reserve (engine::midiQueueCapacity);

    // Every note's velocity starts at 127, every controller at 0.
    std::memset (noteVelocity, 127, sizeof (noteVelocity));
    std::fill (std::begin (noteOnTime), std::end (noteOnTime), 0.0);
    std::memset (controllerValues, 0, sizeof (controllerValues));

    createVoices();

    clear();
    activateGroup (addGroup ("Default Group"));
    // addGroup already made the new group current; this states index 0 explicitly.
    setCurrentGroupIndex (0);
    resetSettings();
    updateParameters();

    registerInstrument (this);
    initEngineStatics();
}

MInstrument::~MInstrument()
{
    // Set first, so that a streaming service starting afterwards finds the instrument suspended
    // and does nothing.
    suspended = true;
    unregisterInstrument (this);
    releaseEngineStatics();
    clear();
    deleteVoices();
}

void MInstrument::setSuspended (bool shouldBeSuspended) noexcept
{
    suspended = shouldBeSuspended;
    // The block start before a suspension says nothing about when the next block
    // begins; events queued until then are due at its first sample.
    blockStartTime.store (std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);

    // A streaming pass already serving this instrument finishes before the
    // caller (a load) may free voices or regions; later passes see the flag.
    if (shouldBeSuspended)
        waitForStreamingIdle();
}

void MInstrument::clearFilterAndEffectState() noexcept
{
    filterLeft.clearState();
    filterRight.clearState();
    effectRack.clearState();
}

void MInstrument::setSampleRate (float rate)
{
    // Regions' coefficients are recomputed only while not suspended; the LFO falls back to 44100
    // for a rate that is not positive.
    sampleRate = rate;
    filterLeft.clearState();
    filterRight.clearState();
    effectRack.prepare ((double) rate);
    effectRack.setTempo (tempo, timeSignatureDenominator);
    lfo.setSampleRate (rate > 0.0f ? rate : 44100.0f);

    if (! suspended)
        for (auto* group : groups)
            group->updateRegions();
}

void MInstrument::setTempo (float newTempo, std::int32_t denominator)
{
    // A tempo change of 0.1 or less with the same denominator is ignored: 120.05 after 120 changes
    // nothing.
    if (std::fabs (newTempo - tempo) > 0.1f || denominator != timeSignatureDenominator)
    {
        tempo = newTempo;
        timeSignatureDenominator = denominator;
        effectRack.setTempo (tempo, timeSignatureDenominator);
        // Synchronised delay times follow the new tempo.
        if (settings.delayOn != 0)
            effectRack.setParameters (settings);
    }
}

void MInstrument::resetSettings()
{
    resetInstrumentSettingsFields (settings);
    name = "Untitled";
    vendor = "Velkormin";
    skinImage.reset();
    skinXml.assign (defaultSkinXml, defaultSkinXmlSize);
}

void MInstrument::clear()
{
    // Groups, and with them their regions, go before the file that embedded sounds read from is
    // closed.
    clearGroups();
    // Embedded sounds read from the instrument file; with the regions gone it can close.
    instrumentFile.reset();
    skinImage.reset();
    extraText.clear();
}

void MInstrument::resetInstrument()
{
    clear();
    clearFilterAndEffectState();
    activateGroup (addGroup ("Default Group"));
    setCurrentGroupIndex (0);
    resetSettings();
    updateParameters();
}

void MInstrument::applyStoredSettings() noexcept
{
    // Copies the stored values into the live ones that the next createVoices reads.
    settings.streamFrames = settings.storedStreamFrames;
    settings.sample16Bit = settings.storedSample16Bit;
    settings.streaming = settings.storedStreaming;
    settings.voiceCount = settings.storedVoiceCount;
}

void MInstrument::createVoices (bool withStreamBuffers)
{
    deleteVoices();

    // At least one voice, even when voiceCount is 0.
    const int count = std::max (1, (int) settings.voiceCount);
    voices.reserve ((size_t) count);
    voiceArray.reserve ((size_t) count);
    for (int slot = 0; slot < count; ++slot)
    {
        if (settings.streaming != 0)
        {
            auto voice = std::make_unique<MDSVoice> (*this);
            if (withStreamBuffers)
                voice->allocateStreamBuffers (settings.streamFrames, settings.sample16Bit != 0);
            voices.push_back (std::move (voice));
        }
        else
        {
            voices.push_back (std::make_unique<MVoice> (*this));
        }
        voiceArray.push_back (voices.back().get());
    }
}

bool MInstrument::needsStreamBuffers() const noexcept
{
    if (settings.streaming == 0)
        return false;
    for (const auto* group : groups)
        for (const auto* region : group->regions)
            if (region->needsStreamData())
                return true;
    return false;
}

bool MInstrument::allocateStreamBuffers()
{
    for (auto& voice : voices)
        if (auto* streamingVoice = dynamic_cast<MDSVoice*> (voice.get()))
            if (! streamingVoice->allocateStreamBuffers (settings.streamFrames, settings.sample16Bit != 0))
            {
                // The whole pool is rebuilt without buffers, so no voice keeps a partial set and
                // the buffers already given are freed with the old voices.
                createVoices (false);
                return false;
            }
    return true;
}

void MInstrument::deleteVoices()
{
    // Each voice is stopped before it is destroyed, and voiceArray is emptied before the voices it
    // points at.
    for (auto& voice : voices)
        voice->stop();
    voiceArray.clear();
    voices.clear();
}

MVoice* MInstrument::getVoice (std::int32_t slot) const noexcept
{
    return slot >= 0 && slot < (std::int32_t) voiceArray.size() ? voiceArray[(size_t) slot] : nullptr;
}

// ---- groups ---------------------------------------------------------------------

MGroup* MInstrument::addGroup (const std::string& groupName)
{
    auto* group = new MGroup (*this, groupName);
    groups.push_back (group);
    // Room for every group in the active list, so that activation on the audio thread never allocates.
    activeGroups.reserve (groups.size());
    // The new group becomes the current one.
    setCurrentGroupIndex ((std::int32_t) groups.size() - 1);
    return group;
}

MGroup* MInstrument::getGroup (std::int32_t index) const noexcept
{
    return index >= 0 && index < (std::int32_t) groups.size() ? groups[(size_t) index] : nullptr;
}

std::int32_t MInstrument::getCurrentGroupIndex() const noexcept
{
    const std::int32_t index = currentGroup.load (std::memory_order_relaxed);
    // The stored index is checked again against the current group count, which can have changed
    // since it was stored.
    return index >= 0 && index < getNumGroups() ? index : -1;
}

void MInstrument::activateGroup (MGroup* group)
{
    // A null or already active group is ignored and sends no notification.
    if (group == nullptr || isGroupActive (group))
        return;

    activeGroups.push_back (group);
    group->settings.active = 1;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void MInstrument::deactivateGroup (MGroup* group)
{
    auto it = std::find (activeGroups.begin(), activeGroups.end(), group);
    // A null group, or one not in the active list, changes nothing and sends no notification.
    if (group == nullptr || it == activeGroups.end())
        return;

    activeGroups.erase (it);
    group->settings.active = 0;
    if (delegate != nullptr)
        delegate->groupsChanged();
}

void MInstrument::deactivateAllGroups() noexcept
{
    // Unlike deactivateGroup, this sends no groupsChanged.
    for (auto* group : activeGroups)
        group->settings.active = 0;
    activeGroups.clear();
}

bool MInstrument::isGroupActive (const MGroup* group) const noexcept
{
    return group != nullptr && std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

void MInstrument::clearGroups()
{
    // The current index and the active list are cleared before the groups are deleted, so neither
    // is left pointing at a freed group; each MGroup destructor stops playing voices and deletes
    // its regions.
    currentGroup.store (-1, std::memory_order_relaxed);
    activeGroups.clear();
    for (auto* group : groups)
        delete group;
    groups.clear();
}
