// A copy of a built plug-in in a folder of the test's own, as a user installs it:
// the VST3 bundle whole or the VST2 library, with the module file whose neighbour
// folder ("<module>.instruments") is the plug-in's default library.
#pragma once

#include <juce_core/juce_core.h>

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
} // namespace hosttest
