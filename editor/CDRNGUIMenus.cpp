// The editor's instrument and group menus and its "Open Instrument" chooser. All of
// it runs on the message thread; menus and chooser are shown asynchronously, and a
// choice that arrives after the editor has closed does nothing.
#include "CDRNGUI.h"

#include "CDRN.h"
#include "CInstrumentMenus.h"
#include "instrument/MGroup.h"
#include "SkinKeys.h"

namespace
{
juce::PopupMenu::Options menuOptions (juce::Component& editor)
{
    return juce::PopupMenu::Options().withTargetComponent (&editor).withMousePosition();
}
} // namespace

void CDRNGUI::mouseDown (const juce::MouseEvent& e)
{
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
    if (function.isInt() && (int) function == 1)
        openInstrumentChooser();
}

menus::InstrumentMenu CDRNGUI::buildInstrumentMenu (juce::StringArray& shownPaths) const
{
    shownPaths.clearQuick();
    for (const auto& file : owner->getInstrumentFiles())
        shownPaths.add (file.getFullPathName());
    return menus::buildInstrumentMenu (shownPaths, [this] (const juce::String& path) { return owner->getInstrumentName (path); },
                                       owner->getCurrentPath());
}

void CDRNGUI::showInstrumentMenu()
{
    juce::StringArray shownPaths;
    const auto menu = buildInstrumentMenu (shownPaths);
    menus::toPopupMenu (menu).showMenuAsync (menuOptions (*this),
                                             [safe = juce::Component::SafePointer<CDRNGUI> (this), shownPaths] (int result)
                                             {
                                                 if (safe != nullptr)
                                                     safe->instrumentChosen (shownPaths, result);
                                             });
}

void CDRNGUI::instrumentChosen (const juce::StringArray& shownPaths, int result)
{
    const int index = menus::indexForResult (result);
    if (index < 0 || index >= shownPaths.size())
        return;
    // The library may have been scanned again while the menu was open: the entry is
    // then loaded by its path, never another instrument by its old index.
    const auto files = owner->getInstrumentFiles();
    if (index < files.size() && files[index].getFullPathName() == shownPaths[index])
        owner->loadInstrument (index, {}, {}, false);
    else
        owner->loadInstrument (-1, shownPaths[index], {}, false);
}

std::vector<menus::Item> CDRNGUI::buildGroupMenu() const
{
    std::vector<std::string> names;
    int current = -1;
    // The groups are left alone while a load or restore rebuilds them: no menu then.
    if (! owner->groupAccess.tryEnter())
        return {};
    const auto& instrument = owner->instrument;
    for (int i = 0; i < instrument.getNumGroups(); ++i)
        if (const auto* group = instrument.getGroup (i))
            names.push_back (group->name);
    current = instrument.getCurrentGroupIndex();
    owner->groupAccess.exit();
    return menus::buildGroupMenu (names, current);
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
    if (index >= 0)
        selectGroup (index);
}

juce::File CDRNGUI::instrumentChooserStart() const
{
    const auto remembered = owner->settingsFile != nullptr ? owner->settingsFile->getValue (loadInstrumentKey) : juce::String();
    // The settings file is outside input: only a full path counts as a folder.
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered))
        return juce::File (remembered);
    return juce::File (CDRN::getModulePath()).getParentDirectory();
}

void CDRNGUI::openInstrumentChooser()
{
    const auto title = juce::String ("Open Instrument");
    const auto start = instrumentChooserStart();

    if (owner->chooseFolderHook)
    {
        const auto chosen = owner->chooseFolderHook (title, start);
        if (chosen.existsAsFile())
            instrumentFileChosen (chosen);
        return;
    }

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
    owner->loadInstrument (-1, file.getFullPathName(), {}, false);
    // Remembered also when the load fails.
    if (owner->settingsFile != nullptr)
        owner->settingsFile->setValue (loadInstrumentKey, file.getParentDirectory().getFullPathName());
}
