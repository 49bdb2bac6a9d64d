#include "CDRNGUI.h"

#include "CDRN.h"
#include "CDRNParameters.h"
#include "instrument/MGroup.h"
#include "RVUMeter.h"
#include "SwitchFunctions.h"
#include "SkinKeys.h"

#include <algorithm>
#include <cmath>

// The page shown instead of the panel when the processor has no instruments: a line
// of text and a button that asks for a folder. It owns both.
class CDRNGUI::NoInstrumentPage : public juce::Component
{
public:
    explicit NoInstrumentPage (CDRNGUI& editor)
    {
        setBounds (0, 0, editor.getWidth(), editor.getHeight());
        label.setText ("Cannot find any instruments.", juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setBounds (0, 0, getWidth(), getHeight() - 60);
        addAndMakeVisible (label);

        button.setButtonText ("Choose folder...");
        button.setSize (150, 30);
        button.setCentrePosition (getLocalBounds().getCentre());
        button.onClick = [safe = juce::Component::SafePointer<CDRNGUI> (&editor)]
        {
            if (safe != nullptr)
                safe->chooseInstrumentFolder();
        };
        addAndMakeVisible (button);
    }

    juce::Label label { {}, {} };
    juce::TextButton button;
};

CDRNGUI::CDRNGUI (CDRN& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), owner (&processorToEdit)
{
    setSize (600, 250);

    for (auto* parameter : owner->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            hostParameters[ranged->getParameterID()] = parameter;

    player = std::make_unique<CPlayerGUI> (owner->instrument, this);
    addAndMakeVisible (*player);

    if (owner->getInstrumentFiles().isEmpty())
    {
        noInstrumentPage = std::make_unique<NoInstrumentPage> (*this);
        addAndMakeVisible (*noInstrumentPage);
        player->setVisible (false);
    }

    loadingOverlay = std::make_unique<CLoadingComponent>();
    wasLoading = owner->loading.load();
    if (wasLoading)
    {
        setLoadingColour (juce::Colour ((juce::uint32) owner->loadingColour.load()));
        showOverlayNow();
    }
    else if (owner->getCurrentPath().isNotEmpty())
    {
        rebuildPlayer();
    }

    // A request from before this editor opened is already answered by this build.
    owner->instrumentChangePending = false;

    // After a failed load the processor is asked once to try that instrument again; an
    // instrument that keeps failing is not requested again by every editor that opens.
    juce::String retryPath;
    if (owner->takeEditorRetry (retryPath))
    {
        juce::MemoryBlock unusedState (1, true);
        owner->loadInstrument (-1, retryPath, unusedState, false);
    }

    owner->registerEditor (*this);
    updateShowing();
    startTimer (handOverTimer, handOverIntervalMs);
}

CDRNGUI::~CDRNGUI()
{
    // First of all: from here on the processor hands nothing more to this editor.
    owner->unregisterEditor (*this);
    endAllGestures();
    stopTimer (meterTimer);
    stopTimer (overlayTimer);
    stopTimer (handOverTimer);
    cancelPendingUpdate();
    folderChooser.reset();
    instrumentChooser.reset();
    instrumentFileChooser.reset();

    loadingOverlay.reset();
    noInstrumentPage.reset();
    player.reset();
}

void CDRNGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffd3d3d3));
}

void CDRNGUI::visibilityChanged()
{
    updateShowing();
    if (loadingOverlay != nullptr)
        loadingOverlay->getSpinner().updateTimer();
}

void CDRNGUI::parentHierarchyChanged()
{
    updateShowing();
}

void CDRNGUI::updateShowing()
{
    owner->setEditorShowing (isShowing());
}

// ---- rebuild and refresh -------------------------------------------------------------------

void CDRNGUI::rebuildPlayer()
{
    if (player == nullptr)
        return;
    // The widgets are rebuilt: a drag in progress ends here.
    endAllGestures();
    player->parseLayout();
    setBounds (getX(), getY(), player->getWidth(), player->getHeight());
    player->setTopLeftPosition (0, 0);
    refreshAllControls();
    setResizable (false, false);
    // The meter timer polls the processor's hand-over too: one wake-up instead of two.
    startTimer (meterTimer, meterIntervalMs);
    stopTimer (handOverTimer);
    player->setVisible (true);
    if (noInstrumentPage != nullptr)
        noInstrumentPage->setVisible (false);
    if (loadingOverlay != nullptr && loadingOverlay->getParentComponent() == this)
        loadingOverlay->setBounds (getLocalBounds());
}

void CDRNGUI::refreshAllControls()
{
    if (player == nullptr)
        return;
    runRefreshes();
}

void CDRNGUI::handleAsyncUpdate()
{
    // Requests that arrive while loading are dropped: the rebuild after the load
    // refreshes everything.
    if (owner->loading || player == nullptr)
        return;
    runRefreshes();
}

void CDRNGUI::runRefreshes()
{
    // The group list is left alone while a load or restore rebuilds it; holding it for
    // the whole refresh keeps the copies matched to the groups the widgets find.
    const drn::GroupAccessGuard::Access groups (owner->groupAccess);
    if (! copyEngineView (static_cast<bool> (groups)))
    {
        refreshDeferred = true;
        return;
    }
    refreshDeferred = false;
    refreshKnobsAndFaders();
    refreshCombos();
    refreshButtons();
    refreshInstrumentLabels();
    refreshGroupLabels();
}

bool CDRNGUI::copyEngineView (bool haveGroups)
{
    // The render writes settings fields itself (MIDI controllers, the LFO's pan, group
    // activation, the take-over of the hand-over at the start of a block), and it runs
    // under the callback lock, which the wrappers take without a time limit. The lock
    // is taken only when it is free at once, and held only for the copies: the widgets
    // are set after it is released, so a block never waits for them.
    auto& instrument = owner->instrument;
    bool wantsCurrentGroup = false;
    if (haveGroups)
    {
        // Sized here, so that nothing is allocated under the lock; the count only
        // changes while the group list is shut.
        engineView.groups.resize ((std::size_t) juce::jmax (0, (int) instrument.getNumGroups()));
        if (player != nullptr)
            for (auto* label : player->labels)
                if (label->getProperties()[skin::key::function].isInt() && (int) label->getProperties()[skin::key::function] == 2)
                    wantsCurrentGroup = true;
    }
    {
        const juce::ScopedTryLock callback (owner->getCallbackLock());
        if (! callback.isLocked())
            return false;
        engineView.instrument = instrument.settings;
        engineView.pitchBend = instrument.getPitchBend();
        engineView.groupsCopied = haveGroups;
        if (haveGroups)
        {
            for (std::size_t i = 0; i < engineView.groups.size(); ++i)
                if (const auto* group = instrument.getGroup ((std::int32_t) i))
                    engineView.groups[i] = group->settings;
            // A current-group label makes the first group current when there is none.
            if (wantsCurrentGroup && instrument.getCurrentGroup() == nullptr)
                instrument.setCurrentGroupIndex (0);
        }
    }
    return true;
}

const MGroupSettings* CDRNGUI::viewOf (const MGroup* group) const noexcept
{
    if (group == nullptr || ! engineView.groupsCopied)
        return nullptr;
    const int index = switches::indexOfGroup (owner->instrument, group);
    return (index >= 0 && (std::size_t) index < engineView.groups.size()) ? &engineView.groups[(std::size_t) index] : nullptr;
}

// ---- knobs and faders ----------------------------------------------------------------------

void CDRNGUI::sliderValueChanged (juce::Slider* slider)
{
    if (slider != nullptr)
        applyWidgetValue (*slider, slider->getValue());
}

void CDRNGUI::faderValueChanged (RFader* fader, bool)
{
    if (fader != nullptr)
        applyWidgetValue (*fader, (double) fader->getValue());
}

void CDRNGUI::applyWidgetValue (const juce::Component& widget, double position)
{
    using Kind = controls::ControlWrite::Kind;
    const auto write = controls::controlWrite (widget.getProperties()[skin::key::function], position);
    switch (write.kind)
    {
        case Kind::none:
            return;
        case Kind::controller:
            // The engine's MIDI queue takes events from any thread.
            owner->instrument.queueMidiEvent (0xb0, 0, (std::uint8_t) write.controller, (std::uint8_t) write.intValue, -1);
            return;
        case Kind::pitchBend:
            // The engine keeps its bend in atomics: safe from any thread.
            owner->instrument.setPitchBend (write.floatValue);
            return;
        case Kind::instrumentFloat:
        case Kind::instrumentInt:
        {
            if (write.hostField != nullptr && write.instrumentFloat != nullptr)
            {
                const auto found = hostParameters.find (juce::String (write.hostField->number));
                if (found != hostParameters.end())
                {
                    const float value = sanitisedInstrumentValue (write.instrumentFloat, write.floatValue);
                    const float scale = write.hostField->fieldScale != 0.0f ? write.hostField->fieldScale : 1.0f;
                    writeHostParameter (widget, *found->second, value / scale);
                    return;
                }
            }
            // A value for the records that a load is replacing would land in the new ones.
            if (! owner->loading)
                queueEngineWrite (controls::toEditorWrite (write, -1));
            return;
        }
        case Kind::groupFloat:
            break;
    }

    // The groups are left alone while a load or restore rebuilds them.
    std::vector<int> groupIndexes;
    {
        const drn::GroupAccessGuard::Access access (owner->groupAccess);
        if (! access)
            return;
        const auto& mask = masks.get (widget.getProperties()[skin::key::groupMask].toString());
        for (auto* group : controls::groupsForMask (owner->instrument, mask))
            groupIndexes.push_back (switches::indexOfGroup (owner->instrument, group));
    }

    for (int index : groupIndexes)
    {
        if (index < 0)
            continue;
        if (write.hostField != nullptr && write.groupFloat != nullptr)
        {
            const auto found = hostParameters.find (juce::String (index) + " " + juce::String (write.hostField->number));
            if (found != hostParameters.end())
            {
                writeHostParameter (widget, *found->second, sanitisedGroupValue (write.groupFloat, write.floatValue));
                continue;
            }
        }
        if (! owner->loading)
            queueEngineWrite (controls::toEditorWrite (write, index));
    }
}

void CDRNGUI::queueEngineWrite (const drn::EditorWrite& write)
{
    // A newer value for the same target replaces one still waiting.
    auto sameTarget = [&write] (const WaitingWrite& w)
    {
        return w.write.kind == write.kind && w.write.instrumentFloat == write.instrumentFloat
            && w.write.instrumentInt == write.instrumentInt && w.write.groupFloat == write.groupFloat
            && w.write.groupInt == write.groupInt
            && w.write.groupIndex == write.groupIndex;
    };
    waitingWrites.erase (std::remove_if (waitingWrites.begin(), waitingWrites.end(), sameTarget), waitingWrites.end());
    waitingWrites.push_back ({ write, owner->hostParameters.requestNumber() });
    flushEngineWrites();
}

bool CDRNGUI::editorWritesWaiting() const noexcept
{
    return ! waitingWrites.empty() || owner->hostParameters.hasEditorWrites();
}

void CDRNGUI::flushEngineWrites()
{
    if (waitingWrites.empty())
        return;
    const std::uint32_t request = owner->hostParameters.requestNumber();
    std::size_t done = 0;
    for (; done < waitingWrites.size(); ++done)
    {
        const auto& waiting = waitingWrites[done];
        // Made for records that a load or restore has replaced meanwhile: dropped.
        if (waiting.request != request)
            continue;
        if (! owner->hostParameters.queueEditorWrite (waiting.write, waiting.request))
            break;
    }
    waitingWrites.erase (waitingWrites.begin(), waitingWrites.begin() + (std::ptrdiff_t) done);
    owner->takeOverIfIdle();
}

std::vector<juce::AudioProcessorParameter*> CDRNGUI::hostParametersOf (const juce::Component& widget, bool& queued)
{
    using Kind = controls::ControlWrite::Kind;
    std::vector<juce::AudioProcessorParameter*> result;
    queued = false;
    const auto write = controls::controlWrite (widget.getProperties()[skin::key::function], 0.5);
    if (write.kind == Kind::none || write.kind == Kind::controller)
        return result;
    if (! write.isGroupWrite())
    {
        const auto found = write.hostField != nullptr ? hostParameters.find (juce::String (write.hostField->number))
                                                      : hostParameters.end();
        if (found != hostParameters.end())
            result.push_back (found->second);
        else
            queued = true;
        return result;
    }

    const drn::GroupAccessGuard::Access access (owner->groupAccess);
    if (! access)
        return result;
    const auto& mask = masks.get (widget.getProperties()[skin::key::groupMask].toString());
    for (auto* group : controls::groupsForMask (owner->instrument, mask))
    {
        const int index = switches::indexOfGroup (owner->instrument, group);
        const auto found = write.hostField != nullptr
                               ? hostParameters.find (juce::String (index) + " " + juce::String (write.hostField->number))
                               : hostParameters.end();
        if (found != hostParameters.end())
            result.push_back (found->second);
        else
            queued = true;
    }
    return result;
}

void CDRNGUI::writeHostParameter (const juce::Component& widget, juce::AudioProcessorParameter& parameter, float value)
{
    const auto open = openGestures.find (&widget);
    if (open == openGestures.end())
    {
        // A change outside a drag (a key press, a click on a fader's track, a value
        // set by code) is a gesture of its own.
        parameter.beginChangeGesture();
        writeFromEditor (*owner, parameter, value);
        parameter.endChangeGesture();
        return;
    }
    // A drag that reaches a parameter it did not start with (the current group
    // changed meanwhile) takes it into its gesture.
    auto& parameters = open->second;
    if (std::find (parameters.begin(), parameters.end(), &parameter) == parameters.end())
    {
        parameter.beginChangeGesture();
        parameters.push_back (&parameter);
    }
    writeFromEditor (*owner, parameter, value);
}

void CDRNGUI::beginWidgetGesture (const juce::Component& widget)
{
    endWidgetGesture (widget);
    bool queued = false;
    auto parameters = hostParametersOf (widget, queued);
    for (auto* parameter : parameters)
        parameter->beginChangeGesture();
    openGestures[&widget] = std::move (parameters);
}

void CDRNGUI::endWidgetGesture (const juce::Component& widget)
{
    const auto open = openGestures.find (&widget);
    if (open == openGestures.end())
        return;
    const auto parameters = std::move (open->second);
    openGestures.erase (open);
    for (auto* parameter : parameters)
        parameter->endChangeGesture();
}

void CDRNGUI::endAllGestures()
{
    while (! openGestures.empty())
        endWidgetGesture (*openGestures.begin()->first);
}

void CDRNGUI::sliderDragStarted (juce::Slider* slider)
{
    if (slider != nullptr)
        beginWidgetGesture (*slider);
}

void CDRNGUI::sliderDragEnded (juce::Slider* slider)
{
    if (slider != nullptr)
        endWidgetGesture (*slider);
}

void CDRNGUI::faderDragStarted (RFader* fader)
{
    if (fader != nullptr)
        beginWidgetGesture (*fader);
}

void CDRNGUI::faderDragEnded (RFader* fader)
{
    if (fader != nullptr)
        endWidgetGesture (*fader);
}

bool CDRNGUI::isAwaitingEngine (const juce::Component& widget)
{
    bool queued = false;
    for (auto* parameter : hostParametersOf (widget, queued))
        if (owner->hostParameters.isPending (parameter->getParameterIndex()))
            return true;
    return queued && editorWritesWaiting();
}

void CDRNGUI::refreshKnobsAndFaders()
{
    if (! engineView.groupsCopied || ! owner->groupAccess.tryEnter())
        return;
    auto firstGroupOf = [this] (const juce::Component& widget) -> const MGroupSettings*
    {
        const auto groups = controls::groupsForMask (owner->instrument, masks.get (widget.getProperties()[skin::key::groupMask].toString()));
        return groups.empty() ? nullptr : viewOf (groups.front());
    };
    auto shownValue = [this] (const MGroupSettings* group, const juce::var& id)
    {
        return controls::getControlValue (engineView.instrument, group, engineView.pitchBend, id);
    };

    for (auto* knob : player->knobs)
    {
        const auto id = knob->getProperties()[skin::key::function];
        if (controls::isSkewed (id))
            knob->setSkewFactor (0.2, false);
        if (! isAwaitingEngine (*knob))
            knob->setValue (shownValue (firstGroupOf (*knob), id), juce::dontSendNotification);
        const double d = controls::getControlDefaultValue (id);
        knob->setDoubleClickReturnValue (d >= 0.0, d >= 0.0 ? d : 0.0);
    }
    for (auto* fader : player->faders)
    {
        const auto id = fader->getProperties()[skin::key::function];
        const double v = shownValue (firstGroupOf (*fader), id);
        if ((float) v != fader->getValue() && ! isAwaitingEngine (*fader))
            fader->setValue (juce::jlimit (0.0f, 1.0f, (float) v), true, false);
        // A double-click returns to the function's default, as on knobs; without one it
        // does nothing.
        const double d = controls::getControlDefaultValue (id);
        fader->setDoubleClickValue (d >= 0.0 ? (float) d : -1.0f);
    }
    owner->groupAccess.exit();
}

void CDRNGUI::refreshInstrumentLabels()
{
    // Each byte of the engine's name is one character.
    const auto name = switches::bytesAsCharacters (owner->instrument.name);
    for (auto* label : player->labels)
        if (label->getProperties()[skin::key::function].isInt() && (int) label->getProperties()[skin::key::function] == 1)
            label->setText (name, juce::dontSendNotification);
}

void CDRNGUI::refreshGroupLabels()
{
    // The group list is left alone while a load or restore rebuilds it.
    juce::String groupName, activeNames;
    bool haveGroup = false;
    {
        const drn::GroupAccessGuard::Access access (owner->groupAccess);
        if (! access || ! engineView.groupsCopied)
            return;
        const auto& instrument = owner->instrument;
        if (const auto* group = instrument.getCurrentGroup())
        {
            groupName = switches::bytesAsCharacters (group->name);
            haveGroup = true;
        }
        activeNames = switches::activeGroupNames (instrument, engineView.groups);
    }

    for (auto* label : player->labels)
    {
        const auto& function = label->getProperties()[skin::key::function];
        if (! function.isInt())
            continue;
        if ((int) function == 2 && haveGroup)
            label->setText (groupName, juce::dontSendNotification);
        else if ((int) function == 3)
            label->setText (activeNames, juce::dontSendNotification);
    }
}

void CDRNGUI::updateMeters()
{
    if (player != nullptr)
    {
        for (auto* meter : player->meters)
        {
            const auto& property = meter->getProperties()[skin::key::function];
            const int n = property.isInt() ? (int) property : 0;
            float db = -100.0f;
            if (n >= 1 && n <= plugin::numLevels)
            {
                const float peak = owner->getLevel (n - 1);
                if (peak > 0.0f)
                    db = juce::jmax (20.0f * std::log10 (peak), -100.0f);
            }
            meter->setLevel (db);
        }
    }
    owner->clearLevels();
}

// ---- loading overlay ---------------------------------------------------------------------

void CDRNGUI::showOverlayNow()
{
    if (! owner->loading || loadingOverlay == nullptr)
        return;
    loadingOverlay->setProgress ((double) owner->loadProgress.load());
    loadingOverlay->showOver (*this);
}

void CDRNGUI::showLoadingOverlay (int delayMs)
{
    if (delayMs != 0)
    {
        stopTimer (overlayTimer);
        startTimer (overlayTimer, delayMs);
    }
    else
    {
        showOverlayNow();
    }
}

void CDRNGUI::hideLoadingOverlay()
{
    if (loadingOverlay != nullptr)
        loadingOverlay->setVisible (false);
    stopTimer (overlayTimer);
}

void CDRNGUI::setLoadingColour (juce::Colour colour)
{
    if (loadingOverlay != nullptr)
        loadingOverlay->setLoadingColour (colour);
}

void CDRNGUI::setLoadingProgress (float value)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CDRNGUI> (this), value]
    {
        if (auto* editor = safe.getComponent())
            if (editor->loadingOverlay != nullptr)
                editor->loadingOverlay->setProgress ((double) value);
    });
}

// ---- timers --------------------------------------------------------------------------------

void CDRNGUI::timerCallback (int timerID)
{
    switch (timerID)
    {
        case meterTimer:
            updateMeters();
            pollProcessor();
            break;
        case overlayTimer:
            showOverlayNow();
            stopTimer (overlayTimer);
            break;
        case handOverTimer:
            pollProcessor();
            break;
        default:
            break;
    }
}

void CDRNGUI::pollProcessor()
{
    drainProcessorMidi();
    flushEngineWrites();

    const bool loadingNow = owner->loading.load();
    if (loadingNow && ! wasLoading)
    {
        setLoadingColour (juce::Colour ((juce::uint32) owner->loadingColour.load()));
        showLoadingOverlay (overlayDelayMs);
    }
    wasLoading = loadingNow;

    if (loadingOverlay != nullptr && loadingOverlay->isVisible())
        loadingOverlay->setProgress ((double) owner->loadProgress.load());

    if (owner->instrumentChangePending.exchange (false))
    {
        hideLoadingOverlay();
        // After a failed load the editor stays as it was (the processor says why).
        if (owner->lastLoadSucceeded && ! loadingNow)
            rebuildPlayer();
    }
    else if (! loadingNow && loadingOverlay != nullptr && loadingOverlay->isVisible())
    {
        hideLoadingOverlay();
    }

    if (owner->editorRefreshPending.exchange (false))
        triggerAsyncUpdate();
    else if (refreshDeferred && player != nullptr && ! loadingNow)
        runRefreshes();
}

// ---- the no-instrument page ------------------------------------------------------------------

void CDRNGUI::chooseInstrumentFolder()
{
    const auto title = juce::String ("Locate instrument folder");
    const auto start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    auto useChoice = [this] (const juce::File& chosen)
    {
        const auto path = chosen.getFullPathName();
        if (path.isNotEmpty() && chosen.exists())
            owner->scanInstrumentFolder (path);
    };

    if (owner->chooseFolderHook)
    {
        useChoice (owner->chooseFolderHook (title, start));
        return;
    }

    folderChooser = std::make_unique<juce::FileChooser> (title, start, "*");
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [safe = juce::Component::SafePointer<CDRNGUI> (this), useChoice] (const juce::FileChooser& chooser)
                                {
                                    if (safe == nullptr)
                                        return;
                                    const auto results = chooser.getResults();
                                    if (! results.isEmpty())
                                        useChoice (results.getFirst());
                                });
}
