// Skin buttons, combo boxes and labels: what a click or a pick does by the widget's
// function ID, the refreshes that show the engine's values on them, and the group
// selection that the group buttons share with the group menu.
#include "CDRNGUI.h"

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

std::vector<int> CDRNGUI::groupsOf (const juce::Component& widget)
{
    return controls::groupIndexesForMask (face.getNumGroups(), face.getCurrentGroup(),
                                          masks.get (widget.getProperties()[skin::key::groupMask].toString()));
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

    switch (id)
    {
        case switches::instrumentMenu:
            showInstrumentMenu();
            break;
        case switches::groupMenu:
            showGroupMenu();
            break;
        case switches::infoBox:
            face.showInfoBox();
            break;
        case switches::loadInstrument:
            chooseInstrumentFile();
            break;
        case switches::previousInstrument:
        case switches::nextInstrument:
            face.loadInstrument (face.getCurrentIndex() + (id == switches::nextInstrument ? 1 : -1), {});
            break;
        case switches::previousGroup:
        case switches::nextGroup:
            selectGroup (face.getCurrentGroup() + (id == switches::nextGroup ? 1 : -1));
            break;
        case switches::panic:
            face.releaseAllVoices();
            break;
        case switches::noteSwitch:
            if (isToggling (*button))
            {
                std::uint8_t status = 0, note = 0, velocity = 0;
                if (switches::noteSwitchEvent (button->getProperties()[skin::key::note], on, status, note, velocity))
                    face.sendMidi (status, 0, note, velocity);
            }
            break;
        case switches::website:
            if (player != nullptr && player->websiteLink.isNotEmpty())
                skin::openWebAddress (player->websiteLink);
            break;
        case switches::activeSwitch:
            // Through the engine's queue of group activations.
            for (int index : groupsOf (*button))
                face.setGroupActive (index, on);
            break;
        case switches::releaseTriggerSwitch:
        case switches::disabledSwitch:
        {
            // The groups' flags reach the engine at its next safe point.
            if (face.isLoading())
                break;
            for (const auto& write : switches::groupSwitchWrites (id, groupsOf (*button), on))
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
        else if (id == switches::lastEffectSwitch && ! face.isLoading())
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
    const auto start = CDRNEditorFace::getModuleFolder();

    auto useChoice = [this] (const juce::File& chosen)
    {
        const auto path = chosen.getFullPathName();
        if (path.isNotEmpty() && chosen.existsAsFile())
            face.loadInstrument (-1, path);
    };

    if (face.hasChooserStandIn())
    {
        useChoice (face.chooseWithStandIn (title, start));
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
    if (index < 0 || index >= face.getNumGroups())
        return;
    // The active-group list belongs to the audio thread: the selection travels through
    // the engine's queue. The current group is the editor's to choose.
    face.selectGroup (index);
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
    if (face.isLoading())
        return;
    for (const auto& write : switches::comboWrites ((int) function, index, groupsOf (*combo)))
        queueEngineWrite (write);
}

// ---- refreshes -----------------------------------------------------------------------------

void CDRNGUI::refreshButtons()
{
    if (! engineView.valid || player == nullptr)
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
            if (found != hostParameters.end() && face.isParameterPending (found->second->getParameterIndex()))
                continue;
        }
        const int state = switches::buttonState (engineView.settings, firstGroupView (*button), (int) function);
        if (state >= 0)
            button->setToggleState (state != 0, juce::dontSendNotification);
    }
}

void CDRNGUI::refreshCombos()
{
    // A choice still on its way to the engine: the boxes keep what the user chose until
    // the refresh that follows the engine's take-over.
    if (! engineView.valid || player == nullptr || editorWritesWaiting())
        return;
    for (auto* combo : player->combos)
    {
        const auto& function = combo->getProperties()[skin::key::function];
        if (! function.isInt())
            continue;
        int value = 0;
        if (! switches::comboStoredValue (engineView.settings, firstGroupView (*combo), (int) function, value))
            continue;
        // A value outside the list selects nothing, and the box shows no text.
        if (value >= 0 && value < combo->getNumItems())
            combo->setSelectedItemIndex (value, juce::dontSendNotification);
        else
            combo->setSelectedId (0, juce::dontSendNotification);
    }
}
