#include "CDRNGUI.h"

#include "CDRNParameters.h"
#include "ProcessorConstants.h"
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

juce::AudioProcessorEditor* createPluginEditor (CDRN& processor)
{
    return new CDRNGUI (processor);
}

CDRNGUI::CDRNGUI (CDRN& processorToEdit)
    : juce::AudioProcessorEditor (CDRNEditorFace (processorToEdit).getProcessor()), face (processorToEdit)
{
    // Reports of earlier loads are not this editor's: its overlay starts indeterminate.
    reportsBeforeOpening = face.countLoadProgressReports();
    setSize (600, 250);

    for (auto* parameter : face.getProcessor().getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            hostParameters[ranged->getParameterID()] = parameter;

    // The skin comes from the texts the processor published for the loaded instrument.
    player = std::make_unique<CPlayerGUI> ([this] { return face.getInstrumentTexts(); }, this);
    addAndMakeVisible (*player);

    if (face.getInstrumentFiles().isEmpty())
    {
        noInstrumentPage = std::make_unique<NoInstrumentPage> (*this);
        addAndMakeVisible (*noInstrumentPage);
        player->setVisible (false);
    }

    loadingOverlay = std::make_unique<CLoadingComponent>();
    wasLoading = face.isLoading();
    if (wasLoading)
    {
        setLoadingColour (face.getLoadingColour());
        showOverlayNow();
    }
    else if (face.getCurrentPath().isNotEmpty())
    {
        rebuildPlayer();
    }

    // A request from before this editor opened is already answered by this build.
    face.forgetInstrumentChange();

    // Attached before the retry below: a retry that fails at once still finds this
    // editor and reports its failure.
    face.attach (*this);

    // After a failed load the processor is asked once to try that instrument again; an
    // instrument that keeps failing is not requested again by every editor that opens.
    juce::String retryPath;
    if (face.takeRetry (retryPath))
        face.retryInstrument (retryPath);
    updateShowing();
    startTimer (handOverTimer, handOverIntervalMs);
}

CDRNGUI::~CDRNGUI()
{
    // First of all: from here on the processor hands nothing more to this editor.
    face.detach (*this);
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
    face.setShowing (isShowing());
}

// ---- rebuild and refresh -------------------------------------------------------------------

void CDRNGUI::rebuildPlayer()
{
    if (player == nullptr)
        return;
    // The widgets are rebuilt: a drag in progress ends here.
    endAllGestures();
    // The old instrument's texts (its skin among them) go before the new skin is read;
    // the refresh below takes the new ones.
    texts.reset();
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
    if (face.isLoading() || player == nullptr)
        return;
    runRefreshes();
}

void CDRNGUI::runRefreshes()
{
    // The processor's published copies: reading them never holds up a block.
    if (! face.readEngineView (engineView))
    {
        refreshDeferred = true;
        return;
    }
    texts = face.getInstrumentTexts();
    refreshDeferred = false;

    // A current-group label makes the first group current when there is none.
    if (face.getCurrentGroup() < 0 && engineView.numGroups() > 0 && player != nullptr)
        for (auto* label : player->labels)
            if (label->getProperties()[skin::key::function].isInt() && (int) label->getProperties()[skin::key::function] == 2)
            {
                face.setCurrentGroup (0);
                break;
            }

    refreshKnobsAndFaders();
    refreshCombos();
    refreshButtons();
    refreshInstrumentLabels();
    refreshGroupLabels();
}

const MGroupSettings* CDRNGUI::firstGroupView (const juce::Component& widget)
{
    const auto groups = controls::groupIndexesForMask (engineView.numGroups(), face.getCurrentGroup(),
                                                       masks.get (widget.getProperties()[skin::key::groupMask].toString()));
    return groups.empty() ? nullptr : engineView.group (groups.front());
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
            face.sendMidi (0xb0, 0, (std::uint8_t) write.controller, (std::uint8_t) write.intValue);
            return;
        case Kind::pitchBend:
            // The engine keeps its bend in atomics: safe from any thread.
            face.setPitchBend (write.floatValue);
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
            if (! face.isLoading())
                queueEngineWrite (controls::toEditorWrite (write, -1));
            return;
        }
        case Kind::groupFloat:
            break;
    }

    // By group index: a write meant for a list that a load has replaced meanwhile is
    // dropped by the hand-over (or lands nowhere, for an index the new list lacks).
    for (int index : groupsOf (widget))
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
        if (! face.isLoading())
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
    waitingWrites.push_back ({ write, face.getRequestNumber() });
    flushEngineWrites();
}

bool CDRNGUI::editorWritesWaiting() const noexcept
{
    return ! waitingWrites.empty() || face.hasQueuedWrites();
}

void CDRNGUI::flushEngineWrites()
{
    if (! waitingWrites.empty())
    {
        const std::uint32_t request = face.getRequestNumber();
        std::size_t done = 0;
        for (; done < waitingWrites.size(); ++done)
        {
            const auto& waiting = waitingWrites[done];
            // Made for records that a load or restore has replaced meanwhile: dropped.
            if (waiting.request != request)
                continue;
            if (! face.queueWrite (waiting.write, waiting.request))
                break;
        }
        waitingWrites.erase (waitingWrites.begin(), waitingWrites.begin() + (std::ptrdiff_t) done);
    }
    // Also what the hand-over still holds from while blocks flowed: once the host has
    // stopped rendering it goes into the engine here rather than waiting for a block.
    face.takeOverWrites();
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

    for (int index : groupsOf (widget))
    {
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
        face.writeParameter (parameter, value);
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
    face.writeParameter (parameter, value);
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
        if (face.isParameterPending (parameter->getParameterIndex()))
            return true;
    return queued && editorWritesWaiting();
}

void CDRNGUI::refreshKnobsAndFaders()
{
    if (player == nullptr || ! engineView.valid)
        return;
    auto firstGroupOf = [this] (const juce::Component& widget) { return firstGroupView (widget); };
    auto shownValue = [this] (const MGroupSettings* group, const juce::var& id)
    {
        return controls::getControlValue (engineView.settings, group, engineView.pitchBend, id);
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
    }
}

void CDRNGUI::refreshInstrumentLabels()
{
    // Each byte of the engine's name is one character.
    if (player == nullptr || texts == nullptr)
        return;
    const auto name = switches::bytesAsCharacters (texts->name);
    for (auto* label : player->labels)
        if (label->getProperties()[skin::key::function].isInt() && (int) label->getProperties()[skin::key::function] == 1)
            label->setText (name, juce::dontSendNotification);
}

void CDRNGUI::refreshGroupLabels()
{
    // Names and records of the same group list only (a load publishes both anew).
    if (player == nullptr || texts == nullptr || ! engineView.valid || texts->serial != engineView.instrumentSerial)
        return;
    juce::String groupName;
    bool haveGroup = false;
    const int current = face.getCurrentGroup();
    if (current >= 0 && (std::size_t) current < texts->groupNames.size())
    {
        groupName = switches::bytesAsCharacters (texts->groupNames[(std::size_t) current]);
        haveGroup = true;
    }
    const auto activeNames = switches::activeGroupNames (texts->groupNames, engineView.groups);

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
                const float peak = face.getLevel (n - 1);
                if (peak > 0.0f)
                    db = juce::jmax (20.0f * std::log10 (peak), -100.0f);
            }
            meter->setLevel (db);
        }
    }
    face.clearLevels();
}

// ---- loading overlay ---------------------------------------------------------------------

void CDRNGUI::showOverlayNow()
{
    if (! face.isLoading() || loadingOverlay == nullptr)
        return;
    loadingOverlay->setProgress (progressToShow());
    loadingOverlay->showOver (*this);
}

double CDRNGUI::progressToShow() const noexcept
{
    // The count first: the value read after it is at least as recent.
    if (face.countLoadProgressReports() == reportsBeforeOpening)
        return -1.0;
    return (double) face.getLoadProgress();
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

    const bool loadingNow = face.isLoading();
    if (loadingNow && ! wasLoading)
    {
        setLoadingColour (face.getLoadingColour());
        showLoadingOverlay (overlayDelayMs);
    }
    wasLoading = loadingNow;

    if (loadingOverlay != nullptr && loadingOverlay->isVisible())
        loadingOverlay->setProgress (progressToShow());

    if (face.takeInstrumentChange())
    {
        hideLoadingOverlay();
        // After a failed load the editor stays as it was (the processor says why).
        if (face.didLastLoadSucceed() && ! loadingNow)
            rebuildPlayer();
    }
    else if (! loadingNow && loadingOverlay != nullptr && loadingOverlay->isVisible())
    {
        hideLoadingOverlay();
    }

    if (face.takeRefreshRequest())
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
            face.scanInstrumentFolder (path);
    };

    if (face.hasChooserStandIn())
    {
        useChoice (face.chooseWithStandIn (title, start));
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
