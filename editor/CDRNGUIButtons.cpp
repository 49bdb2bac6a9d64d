// Skin buttons, combo boxes and labels: what a click or a pick does by the widget's
// function ID, the refreshes that show the engine's values on them, and the group
// selection that the group buttons share with the group menu.
#include "CDRNGUI.h"

#include "CDRN.h"
#include "CDRNParameters.h"
#include "instrument/MGroup.h"
#include "SwitchFunctions.h"
#include "WebAddress.h"
#include "SkinKeys.h"

namespace
{
bool isToggling (const juce::Button& button)
{
    return button.getClickingTogglesState();
}
} // namespace

std::vector<MGroup*> CDRNGUI::groupsOf (const juce::Component& widget)
{
    return controls::groupsForMask (owner->instrument, masks.get (widget.getProperties()[skin::key::groupMask].toString()));
}

// ---- clicks --------------------------------------------------------------------------------

void CDRNGUI::buttonClicked (juce::Button* button)
{
    if (button == nullptr)
        return;
    const auto& function = button->getProperties()[skin::key::function];

    if (function.isString())
    {
        const auto address = function.toString().trim();
        if (address.isNotEmpty())
            skin::openWebAddress (address);
        return;
    }
    if (! function.isInt())
        return;

    const int id = (int) function;
    const bool on = button->getToggleState();
    auto& instrument = owner->instrument;

    switch (id)
    {
        case switches::instrumentMenu:
            showInstrumentMenu();
            break;
        case switches::groupMenu:
            showGroupMenu();
            break;
        case switches::infoBox:
            owner->showInfoBox();
            break;
        case switches::loadInstrument:
            chooseInstrumentFile();
            break;
        case switches::previousInstrument:
        case switches::nextInstrument:
            owner->loadInstrument (owner->currentIndex.load() + (id == switches::nextInstrument ? 1 : -1),
                                   {}, {}, false);
            break;
        case switches::previousGroup:
        case switches::nextGroup:
        {
            int current = -1;
            {
                const drn::GroupAccessGuard::Access access (owner->groupAccess);
                if (! access)
                    return;
                current = instrument.getCurrentGroupIndex();
            }
            selectGroup (current + (id == switches::nextGroup ? 1 : -1));
            break;
        }
        case switches::panic:
            // The voices are released by the audio thread, in order with the notes.
            if (! instrument.isSuspended())
                instrument.queueReleaseAllVoices (true);
            break;
        case switches::noteSwitch:
            if (isToggling (*button))
                switches::queueNoteSwitch (instrument, button->getProperties()[skin::key::note], on);
            break;
        case switches::website:
            if (player != nullptr && player->websiteLink.isNotEmpty())
                skin::openWebAddress (player->websiteLink);
            break;
        case switches::activeSwitch:
        {
            const drn::GroupAccessGuard::Access access (owner->groupAccess);
            if (access)
                switches::applyGroupSwitch (instrument, groupsOf (*button), id, on);
            break;
        }
        case switches::releaseTriggerSwitch:
        case switches::disabledSwitch:
        {
            // The groups' flags reach the engine at its next safe point.
            std::vector<int> groupIndexes;
            {
                const drn::GroupAccessGuard::Access access (owner->groupAccess);
                if (! access || owner->loading)
                    break;
                for (auto* group : groupsOf (*button))
                    groupIndexes.push_back (switches::indexOfGroup (instrument, group));
            }
            for (const auto& write : switches::groupSwitchWrites (id, groupIndexes, on))
                queueEngineWrite (write);
            break;
        }
        default:
            break;
    }

    // Effect switches follow a toggling button only. They reach the engine at its next
    // safe point: the switches that are host parameters through their parameter (which
    // shows the host the new state), the cabinet's through the editor's queue.
    if (id >= switches::firstEffectSwitch && id <= switches::lastEffectSwitch && isToggling (*button))
    {
        const auto found = hostParameters.find (juce::String (id));
        if (found != hostParameters.end())
        {
            writeHostParameter (*button, *found->second, on ? 1.0f : 0.0f);
        }
        else if (id == switches::lastEffectSwitch && ! owner->loading)
        {
            drn::EditorWrite write;
            write.kind = drn::EditorWrite::Kind::instrumentInt;
            write.instrumentInt = &MInstrumentSettings::cabinetOn;
            write.intValue = on ? 1 : 0;
            write.updateParameters = true;
            queueEngineWrite (write);
        }
    }
}

void CDRNGUI::chooseInstrumentFile()
{
    const auto title = juce::String ("Load Instrument");
    const auto start = juce::File (CDRN::getModulePath()).getParentDirectory();

    auto useChoice = [this] (const juce::File& chosen)
    {
        const auto path = chosen.getFullPathName();
        if (path.isNotEmpty() && chosen.existsAsFile())
            owner->loadInstrument (-1, path, {}, false);
    };

    if (owner->chooseFolderHook)
    {
        useChoice (owner->chooseFolderHook (title, start));
        return;
    }

    instrumentChooser = std::make_unique<juce::FileChooser> (title, start, "*.kwo", true);
    instrumentChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [safe = juce::Component::SafePointer<CDRNGUI> (this), useChoice] (const juce::FileChooser& chooser)
                                    {
                                        if (safe == nullptr)
                                            return;
                                        const auto results = chooser.getResults();
                                        if (! results.isEmpty())
                                            useChoice (results.getFirst());
                                    });
}

void CDRNGUI::selectGroup (int index)
{
    const drn::GroupAccessGuard::Access access (owner->groupAccess);
    if (! access)
        return;
    auto& instrument = owner->instrument;
    if (index < 0 || index >= instrument.getNumGroups() || instrument.getGroup (index) == nullptr)
        return;
    // The active-group list belongs to the audio thread: the selection travels through
    // the engine's queue. The current group is the editor's to choose.
    instrument.queueGroupSelection (index);
    instrument.setCurrentGroupIndex (index);
    triggerAsyncUpdate();
}

// ---- combo boxes ---------------------------------------------------------------------------

void CDRNGUI::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo == nullptr)
        return;
    const auto& function = combo->getProperties()[skin::key::function];
    if (! function.isInt())
        return;
    const int index = combo->getSelectedItemIndex();
    if (index < 0)
        return;
    // The choice reaches the engine at its next safe point, like a knob's value.
    if (owner->loading)
        return;
    std::vector<int> groupIndexes;
    {
        const drn::GroupAccessGuard::Access access (owner->groupAccess);
        if (! access)
            return;
        for (auto* group : groupsOf (*combo))
            groupIndexes.push_back (switches::indexOfGroup (owner->instrument, group));
    }
    for (const auto& write : switches::comboWrites ((int) function, index, groupIndexes))
        queueEngineWrite (write);
}

// ---- refreshes -----------------------------------------------------------------------------

void CDRNGUI::refreshButtons()
{
    const drn::GroupAccessGuard::Access access (owner->groupAccess);
    if (! access || ! engineView.groupsCopied || player == nullptr)
        return;
    const bool waiting = editorWritesWaiting();
    for (auto* button : player->buttons)
    {
        const auto& function = button->getProperties()[skin::key::function];
        if (! function.isInt())
            continue;
        // A switch whose new state is still on its way to the engine keeps the state
        // the user gave it.
        const int id = (int) function;
        if ((id == switches::releaseTriggerSwitch || id == switches::disabledSwitch || id == switches::lastEffectSwitch)
            && waiting)
            continue;
        if (id >= switches::firstEffectSwitch && id < switches::lastEffectSwitch)
        {
            const auto found = hostParameters.find (juce::String (id));
            if (found != hostParameters.end() && owner->hostParameters.isPending (found->second->getParameterIndex()))
                continue;
        }
        const auto groups = groupsOf (*button);
        const int state = switches::buttonState (engineView.instrument, groups.empty() ? nullptr : viewOf (groups.front()), (int) function);
        if (state >= 0)
            button->setToggleState (state != 0, juce::dontSendNotification);
    }
}

void CDRNGUI::refreshCombos()
{
    const drn::GroupAccessGuard::Access access (owner->groupAccess);
    // A choice still on its way to the engine: the boxes keep what the user chose until
    // the refresh that follows the engine's take-over.
    if (! access || ! engineView.groupsCopied || player == nullptr || editorWritesWaiting())
        return;
    for (auto* combo : player->combos)
    {
        const auto& function = combo->getProperties()[skin::key::function];
        if (! function.isInt())
            continue;
        const auto groups = groupsOf (*combo);
        int value = 0;
        if (! switches::comboStoredValue (engineView.instrument, groups.empty() ? nullptr : viewOf (groups.front()), (int) function, value))
            continue;
        // A value outside the list selects nothing, and the box shows no text.
        if (value >= 0 && value < combo->getNumItems())
            combo->setSelectedItemIndex (value, juce::dontSendNotification);
        else
            combo->setSelectedId (0, juce::dontSendNotification);
    }
}
