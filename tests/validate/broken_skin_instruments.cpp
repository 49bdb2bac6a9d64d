// Writes two instruments whose skins do not build into a folder, for the validator
// runs: "Blank Skin.kwo" with an empty skin text (what every instrument file written
// without a skin carries), listed before the demo instruments so that it is the one
// loaded when the plug-in starts, and "Broken Root.kwo" whose skin's root element is
// "Skin". Both sound: one group with an embedded tone on every key.
//   validate_broken_skins <folder>
#include "files/KwoWriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
bool writeToneInstrument (const std::filesystem::path& file, const std::string& name, const std::string& skinText)
{
    testsupport::KwoInstrument instrument;
    instrument.embedded = true;
    instrument.name = name;
    instrument.vendor = "Tests";
    instrument.skinXml = skinText;
    testsupport::KwoGroup group;
    group.name = "Tone";
    testsupport::KwoRegion region;
    region.samplePath = "tone";
    region.settings = testsupport::makeRegionSettings (0, 127, 0, 127);
    region.settings.rootKey = 69;
    region.sound.sampleRate = 44100;
    region.sound.channels = 1;
    for (int i = 0; i < 44100; ++i)
        region.sound.samples.push_back (0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / 44100.0));
    group.regions.push_back (region);
    instrument.groups.push_back (group);
    return testsupport::writeKwo (file.string(), instrument);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0')
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argc > 0 ? argv[0] : "validate_broken_skins");
        return 2;
    }
    const std::filesystem::path folder (argv[1]);
    std::error_code error;
    std::filesystem::create_directories (folder, error);
    if (! writeToneInstrument (folder / "Blank Skin.kwo", "Blank Skin", "")
        || ! writeToneInstrument (folder / "Broken Root.kwo", "Broken Root", "<Skin/>"))
    {
        std::fprintf (stderr, "cannot write the instruments into %s\n", folder.string().c_str());
        return 1;
    }
    return 0;
}
