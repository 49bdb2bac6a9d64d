#include "ControlFunctions.h"

#include "instrument/MGroup.h"
#include "instrument/MInstrument.h"
#include "instrument/RecordSanitiser.h"

#include <cmath>

namespace controls
{
namespace
{
// The ID as an integer; -1 for anything that is not one (a text function).
int idOf (const juce::var& id)
{
    return id.isInt() || id.isInt64() ? (int) id : -1;
}

// dB scale of IDs 2 and 100: bottom -30, top +6.
constexpr double dbSpan = 36.0, dbTop = 6.0;

// A settings field written through a sanitised copy, so that only this field changes
// and it stays within the range that loaded records are held to.
template <typename Field, typename Value>
void writeInstrumentField (MInstrument& instrument, Field MInstrumentSettings::* field, Value value)
{
    auto copy = instrument.settings;
    copy.*field = (Field) value;
    sanitiseInstrumentSettings (copy);
    instrument.settings.*field = copy.*field;
}

template <typename Field, typename Value>
void writeGroupField (MGroup& group, Field MGroupSettings::* field, Value value)
{
    auto copy = group.settings;
    copy.*field = (Field) value;
    sanitiseGroupSettings (copy);
    group.settings.*field = copy.*field;
}

struct InstrumentFloat
{
    int id;
    float MInstrumentSettings::* field;
    double defaultValue;
    bool update;
};

// IDs whose stored value is the position itself.
const InstrumentFloat plainFields[] = {
    { 10,  &MInstrumentSettings::filterCutoff,    1.0,  true },
    { 400, &MInstrumentSettings::distortionDrive, 0.5,  true },
    { 401, &MInstrumentSettings::distortionGain,  0.5,  true },
    { 402, &MInstrumentSettings::distortionMix,   0.5,  true },
    { 405, &MInstrumentSettings::delayTime,       0.25, true },
    { 406, &MInstrumentSettings::delayFeedback,   0.3,  true },
    { 407, &MInstrumentSettings::delayMix,        0.5,  true },
    { 408, &MInstrumentSettings::chorusRate,      0.5,  true },
    { 409, &MInstrumentSettings::chorusDepth,     0.5,  true },
    { 410, &MInstrumentSettings::chorusMix,       0.5,  true },
    { 411, &MInstrumentSettings::reverbSize,      0.5,  true },
    { 412, &MInstrumentSettings::reverbDamping,   0.5,  true },
    { 413, &MInstrumentSettings::reverbWidth,     0.5,  true },
    { 414, &MInstrumentSettings::reverbMix,       0.5,  true },
};

const InstrumentFloat* plainField (int id)
{
    for (const auto& f : plainFields)
        if (f.id == id)
            return &f;
    return nullptr;
}

float MGroupSettings::* scaleField (int id)
{
    switch (id)
    {
        case 101: return &MGroupSettings::attackScale;
        case 102: return &MGroupSettings::decayScale;
        case 103: return &MGroupSettings::sustainScale;
        case 104: return &MGroupSettings::releaseScale;
        default:  return nullptr;
    }
}
} // namespace

std::vector<MGroup*> groupsForMask (const MInstrument& instrument, const juce::BigInteger& mask)
{
    std::vector<MGroup*> result;
    const int count = instrument.getNumGroups();
    if (! mask.isZero())
    {
        // Only bits that can name a group are looked at, however long the number.
        for (int i = mask.findNextSetBit (0); i >= 0 && i < count; i = mask.findNextSetBit (i + 1))
            if (auto* group = instrument.getGroup (i))
                result.push_back (group);
    }
    if (result.empty())
        if (auto* current = instrument.getCurrentGroup())
            result.push_back (current);
    return result;
}

const juce::BigInteger& MaskCache::get (const juce::String& text)
{
    auto found = masks.find (text);
    if (found != masks.end())
        return found->second;
    juce::BigInteger mask;
    if (text.isNotEmpty() && text != "-1")
        mask.parseString (text, 10);
    return masks.emplace (text, mask).first->second;
}

bool applyControlValue (MInstrument& instrument, const std::vector<MGroup*>& groups, const juce::var& idValue, double x)
{
    const int id = idOf (idValue);
    if (id < 0 || ! std::isfinite (x))
        return false;
    auto& s = instrument.settings;

    switch (id)
    {
        case 2:  writeInstrumentField (instrument, &MInstrumentSettings::volume, (x - 1.0) * dbSpan + dbTop); instrument.updateParameters(); return true;
        case 7:  writeInstrumentField (instrument, &MInstrumentSettings::velocityFloor, (std::int32_t) ((x - 1.0) * 60.0)); instrument.updateParameters(); return true;
        case 8:  writeInstrumentField (instrument, &MInstrumentSettings::velocityOffset, (std::int32_t) ((x - 1.0) * 30.0)); instrument.updateParameters(); return true;
        case 9:  instrument.setPitchBend ((float) ((x - 0.5) * 2.0)); return true;
        case 11: writeInstrumentField (instrument, &MInstrumentSettings::fixedVelocity, (std::int32_t) (x * 127.0)); return true;
        case 3:  writeInstrumentField (instrument, &MInstrumentSettings::pan, (x - 0.5) * 2.0); instrument.updateParameters(); return true;
        case 4:  writeInstrumentField (instrument, &MInstrumentSettings::lfoRate, std::abs (x + 0.001) * 20.0); instrument.updateParameters(); return true;
        case 5:  writeInstrumentField (instrument, &MInstrumentSettings::lfoDepth, std::abs (x)); return true;
        case 1:  writeInstrumentField (instrument, &MInstrumentSettings::glideTime, std::abs (x * 1000.0)); return true;
        case 6:  writeInstrumentField (instrument, &MInstrumentSettings::effectDepth, std::abs (x)); return true;
        default: break;
    }
    (void) s;

    if (id >= firstControllerId && id <= lastControllerId)
    {
        // Controller numbers above 127 do not exist in MIDI and index beyond the
        // engine's controller tables: they are not sent.
        const int controller = id - firstControllerId;
        if (controller > 127)
            return false;
        const int value = juce::jlimit (0, 127, (int) std::round (x * 127.0));
        instrument.queueMidiEvent (0xb0, 0, (std::uint8_t) controller, (std::uint8_t) value, -1);
        return true;
    }

    if (auto field = scaleField (id))
    {
        for (auto* group : groups)
        {
            writeGroupField (*group, field, 2.0 * x);
            group->updateRegions();
        }
        return ! groups.empty();
    }

    switch (id)
    {
        case 100:
        case 106:
        case 107:
        case 105:
            for (auto* group : groups)
            {
                if (id == 100)      writeGroupField (*group, &MGroupSettings::volume, (x - 1.0) * dbSpan + dbTop);
                else if (id == 106) writeGroupField (*group, &MGroupSettings::pan, (x - 0.5) * 2.0);
                else if (id == 107) writeGroupField (*group, &MGroupSettings::tune, (x - 0.5) * 24.0);
                else                writeGroupField (*group, &MGroupSettings::releaseDecay, x * 1000.0);
                if (id != 107)
                    group->updateRegions();
            }
            return ! groups.empty();
        default:
            break;
    }

    if (auto* f = plainField (id))
    {
        writeInstrumentField (instrument, f->field, x);
        if (f->update)
            instrument.updateParameters();
        return true;
    }
    return false;
}

double getControlValue (const MInstrument& instrument, const MGroup* group, const juce::var& idValue)
{
    const int id = idOf (idValue);
    const auto& s = instrument.settings;
    switch (id)
    {
        case 1:  return (double) s.glideTime / 1000.0;
        case 2:  return ((double) s.volume - dbTop) / dbSpan + 1.0;
        case 3:  return ((double) s.pan + 1.0) * 0.5;
        case 4:  return (double) s.lfoRate / 20.0;
        case 5:  return (double) s.lfoDepth;
        case 6:  return (double) s.effectDepth;
        case 7:  return (double) s.velocityFloor / 60.0 + 1.0;
        case 8:  return (double) s.velocityOffset / 30.0 + 1.0;
        case 9:  return (double) instrument.getPitchBend() * 0.5 + 0.5;
        case 11: return (double) s.fixedVelocity / 127.0;
        default: break;
    }
    if (auto* f = plainField (id))
        return (double) (s.*(f->field));
    if (id >= 100 && id <= 107)
    {
        if (group == nullptr)
            return 0.0;
        const auto& g = group->settings;
        switch (id)
        {
            case 100: return ((double) g.volume - dbTop) / dbSpan + 1.0;
            case 101: return (double) g.attackScale / 2.0;
            case 102: return (double) g.decayScale / 2.0;
            case 103: return (double) g.sustainScale / 2.0;
            case 104: return (double) g.releaseScale / 2.0;
            case 105: return (double) g.releaseDecay / 1000.0;
            case 106: return ((double) g.pan + 1.0) * 0.5;
            case 107: return ((double) g.tune + 12.0) / 24.0;
            default:  break;
        }
    }
    return 0.0;
}

double getControlDefaultValue (const juce::var& idValue)
{
    const int id = idOf (idValue);
    switch (id)
    {
        case 1: case 3: case 9: case 101: case 102: case 103: case 104: case 106: case 107:
            return 0.5;
        case 2: case 100:
            return (double) (1.0f - 6.0f / 36.0f);
        case 4: case 5: case 6: case 7: case 105:
            return 0.0;
        case 8:
            return 1.0;
        default:
            break;
    }
    if (auto* f = plainField (id))
        return f->defaultValue;
    return -1.0;
}

bool isSkewed (const juce::var& idValue)
{
    const int id = idOf (idValue);
    return id == 1 || id == 10;
}
} // namespace controls
