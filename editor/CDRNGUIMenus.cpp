// The editor's instrument and group menus and its "Open Instrument" chooser. All of
// it runs on the message thread; menus and chooser are shown asynchronously, and a
// choice that arrives after the editor has closed does nothing.
#include "CDRNGUI.h"

#include "CInstrumentMenus.h"
#include "SkinKeys.h"

namespace
{
// Builds the popup options: the menu is tied to the editor as its target and opens at the mouse
// position rather than beside the editor's bounds.
juce::PopupMenu::Options menuOptions (juce::Component& editor)
{
    return juce::PopupMenu::Options().withTargetComponent (&editor).withMousePosition();
}
} // namespace

void CDRNGUI::mouseDown (const juce::MouseEvent& e)
{
    // The function is read from the component the click first landed on, with the listening
    // component as the fallback. Function 1 opens the instrument menu and 2 the group menu; any
    // other value, or a property that is not an int, does nothing.
    const auto* source = e.originalComponent != nullptr ? e.originalComponent : e.eventComponent;
    if (source == nullptr)
        return;
    const auto& function = source->getProperties()[skin::key::function];
    if (! function.isInt())
        return;
    if ((int) function == 1)
        showInstrumentMenu();
    else if ((int) function == 2)
        showGroupMenu();
}

void CDRNGUI::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto* source = e.originalComponent != nullptr ? e.originalComponent : e.eventComponent;
    if (source == nullptr)
        return;
    const auto& function = source->getProperties()[skin::key::function];
    // Only a double click on a function-1 widget opens the file chooser; every other widget
    // ignores double clicks here.
    if (function.isInt() && (int) function == 1)
        openInstrumentChooser();
}

menus::InstrumentMenu CDRNGUI::buildInstrumentMenu (juce::StringArray& shownPaths) const
{
    // The caller's array is emptied first, so it holds exactly the listing the menu is built from.
    // An item's ID minus one is then its index in this array.
    shownPaths.clearQuick();
    for (const auto& file : face.getInstrumentFiles())
        shownPaths.add (file.getFullPathName());
    return menus::buildInstrumentMenu (shownPaths, [this] (const juce::String& path) { return face.getInstrumentName (path); },
                                       face.getCurrentPath());
}

void CDRNGUI::showInstrumentMenu()
{
    juce::StringArray shownPaths;
    const auto menu = buildInstrumentMenu (shownPaths);
    // shownPaths is captured by value, so the choice is resolved against the list the menu showed,
    // not against the library as it stands when the choice arrives.
    menus::toPopupMenu (menu).showMenuAsync (menuOptions (*this),
                                             [safe = juce::Component::SafePointer<CDRNGUI> (this), shownPaths] (int result)
                                             {
                                                 if (safe != nullptr)
                                                     safe->instrumentChosen (shownPaths, result);
                                             });
}

void CDRNGUI::instrumentChosen (const juce::StringArray& shownPaths, int result)
{
    // Result 0 (the menu was dismissed) gives -1 and nothing is loaded; result 3 gives index 2.
    const int index = menus::indexForResult (result);
    if (index < 0 || index >= shownPaths.size())
        return;
    // The library may have been scanned again while the menu was open: the entry is
    // then loaded by its path, never another instrument by its old index.
    const auto files = face.getInstrumentFiles();
    // Index loading also requires the index to still exist. For example, if the library now holds
    // two files and index 2 was chosen, the entry is loaded by its path.
    if (index < files.size() && files[index].getFullPathName() == shownPaths[index])
        face.loadInstrument (index, {});
    else
        face.loadInstrument (-1, shownPaths[index]);
}

std::vector<menus::Item> CDRNGUI::buildGroupMenu() const
{
    // The names of the loaded instrument's groups, as its load published them.
    const auto published = face.getInstrumentTexts();
    // With nothing published yet, the group menu opens with no items.
    if (published == nullptr)
        return {};
    return menus::buildGroupMenu (published->groupNames, face.getCurrentGroup());
}

void CDRNGUI::showGroupMenu()
{
    const auto items = buildGroupMenu();
    menus::toPopupMenu (items).showMenuAsync (menuOptions (*this),
                                              [safe = juce::Component::SafePointer<CDRNGUI> (this)] (int result)
                                              {
                                                  if (safe != nullptr)
                                                      safe->groupChosen (result);
                                              });
}

void CDRNGUI::groupChosen (int result)
{
    const int index = menus::indexForResult (result);
    // Only a dismissed menu is filtered here; selectGroup rejects an index beyond the current
    // group count.
    if (index >= 0)
        selectGroup (index);
}

juce::File CDRNGUI::instrumentChooserStart() const
{
    const auto remembered = face.getSetting (loadInstrumentKey);
    // The settings file is outside input: only a full path counts as a folder.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered))
        return juce::File (remembered);
    // With no usable remembered folder, the chooser starts in the module's folder.
    return CDRNEditorFace::getModuleFolder();
}

void CDRNGUI::openInstrumentChooser()
{
    const auto title = juce::String ("Open Instrument");
    const auto start = instrumentChooserStart();

    if (face.hasChooserStandIn())
    {
        const auto chosen = face.chooseWithStandIn (title, start);
        if (chosen.existsAsFile())
            instrumentFileChosen (chosen);
        return;
    }

    // The chooser is kept in a member so it stays alive while the asynchronous dialog is open;
    // opening again replaces the previous one. Only .kwo files are offered.
    instrumentFileChooser = std::make_unique<juce::FileChooser> (title, start, "*.kwo", true);
    instrumentFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                        [safe = juce::Component::SafePointer<CDRNGUI> (this)] (const juce::FileChooser& chooser)
                                        {
                                            if (safe == nullptr)
                                                return;
                                            const auto results = chooser.getResults();
                                            if (! results.isEmpty() && results.getFirst().getFullPathName().isNotEmpty())
                                                safe->instrumentFileChosen (results.getFirst());
                                        });
}

void CDRNGUI::instrumentFileChosen (const juce::File& file)
{
    // Index -1 tells the face to load by path. The parent folder is stored under
    // loadInstrumentKey, which instrumentChooserStart reads the next time the chooser opens.
    face.loadInstrument (-1, file.getFullPathName());
    // Remembered also when the load fails.
    face.setSetting (loadInstrumentKey, file.getParentDirectory().getFullPathName());
}
