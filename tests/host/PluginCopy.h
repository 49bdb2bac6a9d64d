// A copy of a built plug-in in a folder of the test's own, as a user installs it:
// the VST3 bundle whole or the VST2 library, with the module file whose neighbour
// folder ("<module>.instruments") is the plug-in's default library; and the user's
// settings folder moved into the test's folder while the copy runs.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace hosttest
{
struct PluginCopy
{
    juce::File plugin;   // what a host is given: the bundle or the library
    juce::File module;   // the loaded module inside it
    juce::File library() const
    {
        return module.getSiblingFile (module.getFileNameWithoutExtension() + ".instruments");
    }
};

// False when the copy fails or the bundle does not hold exactly one Linux module.
inline bool copyPlugin (const juce::File& built, bool vst3, const juce::File& folder, PluginCopy& copy)
{
    copy.plugin = folder.getChildFile (built.getFileName());
    if (vst3)
    {
        if (! built.copyDirectoryTo (copy.plugin))
            return false;
        const auto modules = copy.plugin.getChildFile ("Contents/x86_64-linux")
                                 .findChildFiles (juce::File::findFiles, false, "*.so");
        if (modules.size() != 1)
            return false;
        copy.module = modules[0];
        return true;
    }
    if (! built.copyFileTo (copy.plugin))
        return false;
    copy.module = copy.plugin;
    return true;
}

// Points XDG_CONFIG_HOME at "<folder>/config", so that the plug-in's settings file is
// the test's own; restore() puts back what was there before (or unsets it).
class ConfigHome
{
public:
    void redirect (const juce::File& folder)
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            saved = std::make_unique<std::string> (old);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    }

    void restore()
    {
        if (saved != nullptr)
            setenv ("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
    }

private:
    std::unique_ptr<std::string> saved;
};
} // namespace hosttest
