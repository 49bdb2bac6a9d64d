// An instrument of one group that sounds on every key: a second of an embedded
// 440 Hz tone rooted at A4, with the given skin text.
#pragma once

#include "files/KwoWriter.h"

#include <cmath>
#include <string>

namespace testsupport
{
inline KwoInstrument toneInstrument (const std::string& name, const std::string& skinText)
{
    KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = name;
    instrument.vendor = "Tests";
    instrument.skinXml = skinText;
    KwoGroup group;
    group.name = "Tone";
    KwoRegion region;
    region.samplePath = "tone";
    region.settings = makeRegionSettings (0, 127, 0, 127);
    region.settings.rootKey = 69;
    region.sound.sampleRate = 44100;
    region.sound.channels = 1;
    for (int i = 0; i < 44100; ++i)
        region.sound.samples.push_back (0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
    group.regions.push_back (region);
    instrument.groups.push_back (group);
    return instrument;
}
} // namespace testsupport
