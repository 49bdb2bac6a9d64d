// The search for a sample file that is not where its instrument file says: below the
// sample's own folder, below the remembered folder, then in a folder the user picks.
#include "CDRN.h"

#include "EngineConstants.h"
#include "InstrumentScan.h"

namespace
{
const char* const missingFolderKey = "missing folder";

// The file name of a path written with either separator.
juce::String fileNameOf (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (separator + 1);
}

juce::String folderOf (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator < 0 ? juce::String() : path.substring (0, juce::jmax (1, separator));
}
} // namespace

juce::String CDRN::findFileInFolders (juce::String folderList, juce::String fileName)
{
    for (const auto& folder : drn::splitFolderList (folderList))
    {
        const auto found = drn::findFileNamed (folder, fileName);
        if (found.isNotEmpty())
            return found;
    }
    return {};
}

juce::String CDRN::locateMissingSample (juce::String path)
{
    const auto rememberedFolders = settingsFile->getValue (missingFolderKey);
    const auto name = fileNameOf (path);
    if (name.isEmpty())
        return {};

    // The sample's own folder is one folder, whatever characters its path holds.
    const auto ownFolder = folderOf (path);
    if (ownFolder.isNotEmpty())
    {
        const auto found = drn::findFileNamed (ownFolder, name);
        if (found.isNotEmpty())
            return found;
    }

    // Only the remembered key may hold a list of folders. With nothing remembered
    // there is nothing to walk: the user is asked next.
    if (rememberedFolders.isNotEmpty())
    {
        const auto found = findFileInFolders (rememberedFolders, name);
        if (found.isNotEmpty())
            return found;
    }

    const auto title = "Locate Sample Folder for " + name;
    const auto startFolder = rememberedFolders.isNotEmpty() && juce::File::isAbsolutePath (rememberedFolders)
                               ? juce::File (rememberedFolders) : juce::File();
    juce::File picked;
    if (chooseFolderHook)
    {
        picked = chooseFolderHook (title, startFolder);
    }
    else
    {
        // Without a display (a headless host) nobody can answer: not found, at once.
        if (! canShowDialogs())
            return {};
        juce::FileChooser chooser (title, startFolder, "*");
        if (chooser.browseForDirectory())
            picked = chooser.getResult();
    }

    if (picked == juce::File() || ! picked.isDirectory())
        return {};   // cancelled: the remembered folder stays as it was

    settingsFile->setValue (missingFolderKey, picked.getFullPathName());
    return drn::findFileNamed (picked.getFullPathName(), name);
}
