/*
 * Turns the library's paths and the groups' names into plain menu data, then into framework popup
 * menus. Instrument paths are grouped by folderOf, keep their library order within each folder,
 * and become one sub-menu per folder captioned by folderCaption, or a flat list when all share one
 * folder. Every item's ID is its list index plus one, which indexForResult reverses when a choice
 * comes back.
 */
#include "CInstrumentMenus.h"

#include <map>

namespace menus
{
juce::String folderOf (const juce::String& path, juce::juce_wchar separator)
{
    // With '/' as the separator: "/a/b.kwo" gives "/a", "/x.kwo" gives "/", and "x.kwo" gives
    // itself.
    const int last = path.lastIndexOfChar (separator);
    if (last < 0)
        return path;
    if (last == 0)
        return juce::String::charToString (separator);
    return path.substring (0, last);
}

juce::String folderCaption (const juce::String& folder, juce::juce_wchar separator)
{
    // "/lib/Pianos.set" gives "Pianos". For "/a.b/c" the dot lies before the last component, so
    // the caption is "c". For "/" nothing is left, so "/" is returned.
    const int start = folder.lastIndexOfChar (separator) + 1;
    const int dot = folder.lastIndexOfChar ('.');
    const auto caption = dot > start ? folder.substring (start, dot) : folder.substring (start);
    return caption.isNotEmpty() ? caption : folder;
}

InstrumentMenu buildInstrumentMenu (const juce::StringArray& paths,
                                    const std::function<juce::String (const juce::String&)>& nameOf,
                                    const juce::String& currentPath, juce::juce_wchar separator)
{
    // Folders in the order of their first appearance, each with its list indexes.
    juce::StringArray folders;
    // The map orders folders by text, so the separate folders array records the first-appearance
    // order. An empty index list marks a folder not seen before.
    std::map<juce::String, std::vector<int>> indexesOfFolder;
    for (int i = 0; i < paths.size(); ++i)
    {
        const auto folder = folderOf (paths[i], separator);
        auto& indexes = indexesOfFolder[folder];
        if (indexes.empty())
            folders.add (folder);
        indexes.push_back (i);
    }

    auto itemFor = [&] (int index)
    {
        Item item;
        item.id = index + 1;
        item.text = nameOf ? nameOf (paths[index]) : juce::String();
        item.ticked = paths[index] == currentPath;
        return item;
    };

    InstrumentMenu menu;
    // An empty library gives no folders, so the loop below runs zero times and the menu has
    // neither items nor sub-menus.
    if (folders.size() == 1)
    {
        for (int i = 0; i < paths.size(); ++i)
            menu.items.push_back (itemFor (i));
        return menu;
    }
    for (const auto& folder : folders)
    {
        SubMenu sub;
        sub.caption = folderCaption (folder, separator);
        // Each entry keeps its own index: two paths that differ only in letter case are
        // two files on a case-sensitive file system.
        for (int index : indexesOfFolder[folder])
            sub.items.push_back (itemFor (index));
        menu.subMenus.push_back (std::move (sub));
    }
    return menu;
}

juce::String bytesAsCharacters (const std::string& bytes)
{
    juce::String text;
    // Two bytes per character, because code points 128 to 255 take two bytes in UTF-8.
    text.preallocateBytes (bytes.size() * 2);
    for (const char c : bytes)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    return text;
}

std::vector<Item> buildGroupMenu (const std::vector<std::string>& groupNames, int currentIndex)
{
    std::vector<Item> items;
    for (size_t i = 0; i < groupNames.size(); ++i)
        items.push_back ({ (int) i + 1, bytesAsCharacters (groupNames[i]), (int) i == currentIndex });
    return items;
}

juce::PopupMenu toPopupMenu (const std::vector<Item>& items)
{
    juce::PopupMenu menu;
    for (const auto& item : items)
        menu.addItem (item.id, item.text, true, item.ticked);
    return menu;
}

juce::PopupMenu toPopupMenu (const InstrumentMenu& menu)
{
    // A menu without sub-menus, including an empty one, is shown as its flat item list.
    if (menu.subMenus.empty())
        return toPopupMenu (menu.items);
    juce::PopupMenu popup;
    for (const auto& sub : menu.subMenus)
        popup.addSubMenu (sub.caption, toPopupMenu (sub.items), true);
    return popup;
}
} // namespace menus
