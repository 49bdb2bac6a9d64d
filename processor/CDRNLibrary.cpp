// The instrument library: the scan of the instrument folder and the host's programs,
// one per library entry.
#include "CDRN.h"

#include "files/InstrumentFile.h"
#include "InstrumentScan.h"

namespace
{
const char* const instrumentFolderKey = "1414935858.instruments";

juce::String headerText (const juce::File& file, bool wantVendor)
{
    std::string text;
    readInstrumentHeader (file.getFullPathName().toStdString(), text, wantVendor);
    return juce::String::fromUTF8 (text.c_str());
}
} // namespace

void CDRN::scanInstrumentFolder (juce::String folder)
{
    // The new library is built aside and swapped in under a short lock, so that host
    // threads reading programs always see one whole list.
    auto files = drn::findInstrumentFiles (folder);
    drn::sortInstrumentFiles (files);

    juce::HashMap<juce::String, juce::String> names (101);
    bool examinedAny = false;
    juce::String lastVendor;
    for (int i = 0; i < files.size();)
    {
        const auto vendor = headerText (files.getReference (i), true);
        examinedAny = true;
        lastVendor = vendor;
        if (vendor.isEmpty())
        {
            files.remove (i);
            continue;
        }
        names.set (files.getReference (i).getFullPathName(), headerText (files.getReference (i), false));
        ++i;
    }

    {
        const juce::ScopedLock lock (libraryLock);
        instrumentFiles.swapWith (files);
        instrumentNames.swapWith (names);
        instrumentFolder = folder;
        if (examinedAny)
            vendorName = lastVendor;
        currentIndex = -1;
    }

    if (getNumPrograms() > 0)
    {
        loadInstrument (0, {}, {}, false);
        settingsFile->setValue (instrumentFolderKey, folder);
        settingsFile->saveIfNeeded();
    }
}

juce::Array<juce::File> CDRN::getInstrumentFiles() const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFiles;
}

juce::String CDRN::getInstrumentName (const juce::String& fullPath) const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentNames.contains (fullPath) ? instrumentNames[fullPath] : juce::String();
}

juce::String CDRN::getVendorName() const
{
    const juce::ScopedLock lock (libraryLock);
    return vendorName;
}

juce::String CDRN::getInstrumentFolder() const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFolder;
}

// ---- programs ------------------------------------------------------------------------

int CDRN::getNumPrograms()
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFiles.size();
}

int CDRN::getCurrentProgram()
{
    // While a restore is outstanding the host already sees its values, the program
    // included: a VST3 host's controller reads it right after setStateInformation.
    auto path = getRestoringPath();
    if (path.isEmpty())
        path = getProgramPath();
    const juce::ScopedLock lock (libraryLock);
    for (int i = 0; i < instrumentFiles.size(); ++i)
        if (instrumentFiles.getReference (i).getFullPathName() == path)
            return i;
    return 0;
}

void CDRN::setCurrentProgram (int index)
{
    loadInstrument (index, {}, {}, false);
}

const juce::String CDRN::getProgramName (int index)
{
    const juce::ScopedLock lock (libraryLock);
    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};
    const auto path = instrumentFiles.getReference (index).getFullPathName();
    return instrumentNames.contains (path) ? instrumentNames[path] : juce::String();
}
