/*
 * Builds the options of the per-user settings file and decides where that file lives. On Linux and
 * BSD the path is put together from XDG_CONFIG_HOME or HOME; elsewhere the framework's default
 * file for the same options is used. openSettingsFile combines the two.
 */
#include "SettingsLocation.h"

#include <cstdlib>

namespace drn
{
juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Trevo Sampler Player";
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.ignoreCaseOfKeyNames = true;
    options.commonToAllUsers = false;
    // Changes are written three seconds after the last one instead of on every change.
    options.millisecondsBeforeSaving = 3000;
    return options;
}

juce::String userConfigFolder (const char* xdgConfigHome, const char* home)
{
    // Only a path starting with '/' counts; an unset or relative variable is treated as absent.
    const auto isAbsolute = [] (const char* text) { return text != nullptr && text[0] == '/'; };

    if (isAbsolute (xdgConfigHome))
        return juce::String::fromUTF8 (xdgConfigHome);

    if (isAbsolute (home))
    {
        auto folder = juce::String::fromUTF8 (home);
        // Trailing slashes are dropped, so "/home/u/" gives "/home/u/.config", and a HOME of "//"
        // reduces to "/" and yields "/.config" rather than "//.config".
        while (folder.length() > 1 && folder.endsWithChar ('/'))
            folder = folder.dropLastCharacters (1);
        return (folder == "/" ? juce::String() : folder) + "/.config";
    }

    return {};
}

juce::File settingsFileLocation (const juce::PropertiesFile::Options& options)
{
   #if JUCE_LINUX || JUCE_BSD
    auto folder = userConfigFolder (std::getenv ("XDG_CONFIG_HOME"), std::getenv ("HOME"));
    if (folder.isEmpty())
        folder = juce::File ("~").getFullPathName() + "/.config";

    // The result is <config>/<folder name>/pluginsettings.dat.
    return juce::File (folder).getChildFile (options.folderName)
                              .getChildFile (options.applicationName)
                              .withFileExtension (options.filenameSuffix);
   #else
    return options.getDefaultFile();
   #endif
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile()
{
    const auto options = settingsFileOptions();
    return std::make_unique<juce::PropertiesFile> (settingsFileLocation (options), options);
}
} // namespace drn
