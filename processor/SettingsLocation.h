// Where the per-user settings file lives.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace drn
{
// Options of the per-user settings file: application "pluginsettings", suffix "dat",
// folder "Trevo Sampler Player", binary format, key names without regard to case.
juce::PropertiesFile::Options settingsFileOptions();

// The per-user configuration folder on Linux: $XDG_CONFIG_HOME when it is set to an
// absolute path, otherwise $HOME/.config. Empty when neither gives an absolute path.
juce::String userConfigFolder (const char* xdgConfigHome, const char* home);

// The settings file itself: on Linux inside userConfigFolder of the environment,
// elsewhere where the framework keeps per-user settings.
juce::File settingsFileLocation (const juce::PropertiesFile::Options& options);

// Opens (or starts) the settings file. Never null.
std::unique_ptr<juce::PropertiesFile> openSettingsFile();
} // namespace drn
