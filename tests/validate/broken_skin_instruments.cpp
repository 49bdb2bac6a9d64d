// Writes two instruments whose skins do not build into a folder, for the validator
// runs: "Blank Skin.kwo" with an empty skin text (what every instrument file written
// without a skin carries), listed before the demo instruments so that it is the one
// loaded when the plug-in starts, and "Broken Root.kwo" whose skin's root element is
// "Skin". Both sound: one group with an embedded tone on every key.
//   validate_broken_skins <folder>
#include "ToneInstrument.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
bool writeToneInstrument (const std::filesystem::path& file, const std::string& name, const std::string& skinText)
{
    return testsupport::writeKwo (file.string(), testsupport::toneInstrument (name, skinText));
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
