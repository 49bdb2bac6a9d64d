/*
 * Walks folder trees with std::filesystem and hands each regular file to a callback; the
 * instrument scan and the named-file search are both built on that walk. Folder texts are split at
 * ';', made absolute against the working folder and converted to filesystem paths through UTF-8 in
 * both directions. findInstrumentFiles only collects, so a caller that wants the library order
 * must call sortInstrumentFiles afterwards. Each walk is capped at plugin::maxFolderWalkEntries
 * directory entries.
 */
#include "InstrumentScan.h"

#include "ProcessorConstants.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace drn
{
namespace
{
fs::path toPath (const juce::String& text)
{
    // Reading the text as UTF-8 keeps non-ASCII folder names intact where the native path encoding
    // is something else.
    return fs::u8path (text.toRawUTF8());
}

juce::String fromPath (const fs::path& path)
{
    return juce::String::fromUTF8 (path.u8string().c_str());
}

// Folders of a folder text that are relative are taken from the working folder, as
// the framework's file objects do.
juce::String absoluteFolder (const juce::String& folder)
{
    if (juce::File::isAbsolutePath (folder))
        return folder;
    return juce::File::getCurrentWorkingDirectory().getChildFile (folder).getFullPathName();
}
} // namespace

juce::StringArray splitFolderList (const juce::String& folderList)
{
    juce::StringArray folders;
    // The quote characters stay on the token, so ` "a;b" ; c` splits into `"a;b"` and ` c`, which
    // trimming and unquoting then turn into `a;b` and `c`.
    folders.addTokens (folderList, ";", "\"");
    folders.trim();
    folders.removeEmptyStrings();
    for (auto& folder : folders)
        folder = folder.unquoted();
    // A second pass drops parts that were only a pair of quotes, such as `""`, which are not empty
    // until unquoted.
    folders.removeEmptyStrings();
    return folders;
}

void forEachFileBelow (const juce::String& folder, int maxEntries,
                       const std::function<bool (const juce::File&)>& visit)
{
    std::error_code error;
    const fs::path root = toPath (absoluteFolder (folder));
    // A path that is not a directory, or whose status cannot be read, ends the walk with no
    // visits.
    if (! fs::is_directory (root, error))
        return;

    std::set<fs::path> entered;     // canonical forms of the directories walked so far
    std::vector<fs::path> pending { root };
    // The budget counts every entry seen, files and sub-folders alike, across the whole tree; at
    // zero both loops stop, so a huge tree is cut off part way.
    int entriesLeft = maxEntries;

    while (! pending.empty() && entriesLeft > 0)
    {
        const fs::path directory = pending.back();
        pending.pop_back();

        // Canonical paths have links and '..' resolved, so a link back to an ancestor maps to an
        // identity already in the set and is skipped; a directory that cannot be canonicalised is
        // skipped too.
        const fs::path identity = fs::canonical (directory, error);
        if (error || ! entered.insert (identity).second)
            continue;

        // An unreadable directory is skipped instead of ending the walk; with
        // skip_permission_denied a denied one gives an empty listing.
        fs::directory_iterator it (directory, fs::directory_options::skip_permission_denied, error);
        if (error)
            continue;

        std::vector<fs::path> subfolders;
        for (const fs::directory_iterator end; it != end && entriesLeft > 0; it.increment (error))
        {
            // An error while advancing ends this directory only; the sub-folders found so far are
            // still queued below.
            if (error)
                break;
            --entriesLeft;

            const fs::path entryPath = it->path();
            std::error_code statusError;
            // A broken link either fails here or is neither a directory nor a regular file, so it
            // uses up budget but is neither visited nor entered.
            const auto status = fs::status (entryPath, statusError);   // follows links
            if (statusError)
                continue;

            if (fs::is_directory (status))
                subfolders.push_back (entryPath);
            else if (fs::is_regular_file (status))
            {
                // A false answer ends the whole walk at once, not only this directory.
                if (! visit (juce::File (fromPath (entryPath))))
                    return;
            }
        }

        // Depth first, sub-folders in the order they were found.
        for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub)
            pending.push_back (*sub);
    }
}

bool isInstrumentFileName (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (".kwo");
}

juce::Array<juce::File> findInstrumentFiles (const juce::String& folderList)
{
    juce::Array<juce::File> files;
    // Each folder gets its own walk and its own entry budget, so the cap applies per folder, not
    // to the list as a whole.
    for (const auto& folder : splitFolderList (folderList))
        forEachFileBelow (folder, plugin::maxFolderWalkEntries, [&files] (const juce::File& file)
        {
            if (isInstrumentFileName (file.getFileName()))
                files.add (file);
            return true;
        });
    return files;
}

bool instrumentFileComesBefore (const juce::File& a, const juce::File& b)
{
    // Example: "a10.kwo" against "A9.kwo" compares "A10.KWO" with "A9.KWO"; the digit runs compare
    // as 10 and 9, so the second comes first.
    return a.getFullPathName().toUpperCase().compareNatural (b.getFullPathName().toUpperCase()) < 0;
}

void sortInstrumentFiles (juce::Array<juce::File>& files)
{
    if (files.size() < 2)
        return;

    // Upper-case forms computed once; a stable merge sort stays within bounds even if
    // the natural comparison were not a strict order for some odd texts.
    struct Entry
    {
        juce::String key;
        juce::File file;
    };
    std::vector<Entry> entries;
    entries.reserve ((size_t) files.size());
    for (const auto& file : files)
        entries.push_back ({ file.getFullPathName().toUpperCase(), file });

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
    {
        return a.key.compareNatural (b.key) < 0;
    });

    // clearQuick keeps the array's storage, which the same number of files then refills.
    files.clearQuick();
    for (auto& entry : entries)
        files.add (entry.file);
}

juce::String findFileNamed (const juce::String& folder, const juce::String& name)
{
    juce::String found;
    // An empty name returns at once, without walking the tree.
    if (name.isEmpty())
        return found;

    forEachFileBelow (folder, plugin::maxFolderWalkEntries, [&] (const juce::File& file)
    {
        if (file.getFileName().equalsIgnoreCase (name))
        {
            found = file.getFullPathName();
            // Stopping here makes the first match in walk order win: a directory's files come
            // before those of its sub-folders, and siblings follow the directory listing's order.
            return false;
        }
        return true;
    });
    return found;
}
} // namespace drn
