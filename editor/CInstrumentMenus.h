// The editor's popup menus as plain data: the instrument menu, grouped by folder, and
// the group menu. Built anew on every opening from the processor's library and the
// engine's groups; turned into framework menus only to be shown.
//
// Item IDs are the list index + 1, so that 0 means that nothing was chosen.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace menus
{
struct Item
{
    int id = 0;
    juce::String text;
    bool ticked = false;
};

struct SubMenu
{
    juce::String caption;
    std::vector<Item> items;
};

// Exactly one folder gives a flat list (items); any other count gives one sub-menu
// per folder (subMenus), in the order in which the folders first appear.
struct InstrumentMenu
{
    std::vector<Item> items;
    std::vector<SubMenu> subMenus;
};

// The folder of a path: the text before the last separator; the separator alone when
// that is the first character; the whole path when it holds no separator.
juce::String folderOf (const juce::String& path, juce::juce_wchar separator);

// A sub-menu's caption: the folder's last component without its extension; the
// folder's own text when that leaves nothing (a root folder).
juce::String folderCaption (const juce::String& folder, juce::juce_wchar separator);

// paths: the library in its order; nameOf: display name of a path (empty when it has
// none); an item is ticked when its path equals currentPath exactly.
InstrumentMenu buildInstrumentMenu (const juce::StringArray& paths,
                                    const std::function<juce::String (const juce::String&)>& nameOf,
                                    const juce::String& currentPath,
                                    juce::juce_wchar separator = juce::File::getSeparatorChar());

// One item per group name, each byte taken as one character; the current group
// (its index, or -1 for none) is ticked.
std::vector<Item> buildGroupMenu (const std::vector<std::string>& groupNames, int currentIndex);

// Each byte one character (code points 0 to 255).
juce::String bytesAsCharacters (const std::string& bytes);

juce::PopupMenu toPopupMenu (const InstrumentMenu& menu);
juce::PopupMenu toPopupMenu (const std::vector<Item>& items);

// The library index to load for a menu result, or -1 for nothing chosen.
inline int indexForResult (int result) noexcept { return result > 0 ? result - 1 : -1; }
} // namespace menus
