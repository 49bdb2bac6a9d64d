// Finding and ordering files below folders: the instrument library's scan and the
// search for a sample file that is not where its instrument says. Pure file-system
// helpers, without the processor.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace drn
{
// The folders of a folder text read as a search path: parts separated by ';' (a part
// in double quotes may hold ';'), each trimmed and unquoted, empty parts dropped.
juce::StringArray splitFolderList (const juce::String& folderList);

// Calls visit for every file (not directory) below folder, at any depth. Links to
// directories are followed, but every real directory is entered once, so a link
// cycle ends the descent instead of looping. At most maxEntries directory entries
// are looked at. The walk stops early when visit answers false. A folder that does
// not exist or cannot be read gives nothing.
void forEachFileBelow (const juce::String& folder, int maxEntries,
                       const std::function<bool (const juce::File&)>& visit);

// True when the file name ends in ".kwo" in any letter case: instrument files come
// from a platform whose file names ignore case.
bool isInstrumentFileName (const juce::String& fileName);

// Every instrument file below each folder of the folder text, folders in list order;
// a folder named twice adds its files twice. Not sorted.
juce::Array<juce::File> findInstrumentFiles (const juce::String& folderList);

// The library order: natural comparison of the upper-case full paths (runs of digits
// compare by value, other characters without regard to case).
bool instrumentFileComesBefore (const juce::File& a, const juce::File& b);
void sortInstrumentFiles (juce::Array<juce::File>& files);

// The first file below folder whose name equals name, letter case ignored. The name is
// compared literally: '*' and '?' are ordinary characters. Empty when none.
juce::String findFileNamed (const juce::String& folder, const juce::String& name);
} // namespace drn
