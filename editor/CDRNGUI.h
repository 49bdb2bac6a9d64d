// The plug-in's editor: the window the host shows for one processor. It holds the
// skin panel (CPlayerGUI), the loading overlay and, when the processor found no
// instruments, the no-instrument page that asks for an instrument folder.
//
// Threads: everything here runs on the message thread. The editor reaches the
// processor only through its face (CDRNEditorFace): it shows what the processor
// publishes (the engine's view, the instrument's texts, loading flag, progress and
// colour, the MIDI FIFO), which timer 3 polls, and hands its changes over; other
// threads reach the editor only through posted calls that check it is still alive.
#pragma once

#include "CDRNEditorFace.h"
#include "CInstrumentMenus.h"
#include "CLoadingComponent.h"
#include "CPlayerGUI.h"
#include "ControlFunctions.h"
#include "RFaderDelegate.h"
#include "files/Records.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

class CDRN;

// The editor the processor's createEditor hands the host (declared for the processor
// in CDRN.h, which the editor does not include).
juce::AudioProcessorEditor* createPluginEditor (CDRN& processor);

class CDRNGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                public juce::MessageListener,
                public juce::MultiTimer
{
public:
    explicit CDRNGUI (CDRN& owner);
    ~CDRNGUI() override;

    // Timer identifiers.
    enum
    {
        meterTimer = 1,          // 50 ms, from the first rebuild on
        overlayTimer = 2,        // one shot: shows the overlay when a load takes long
        handOverTimer = 3        // 50 ms: polls the processor's hand-over fields until the
                                 // meter timer runs, which then polls them itself
    };
    static constexpr int meterIntervalMs = 50;
    static constexpr int handOverIntervalMs = 50;
    static constexpr int overlayDelayMs = 1000;

    // Re-reads the skin into the panel, takes the panel's size and refreshes everything.
    void rebuildPlayer();
    void refreshAllControls();
    void showLoadingOverlay (int delayMs);
    void hideLoadingOverlay();
    void setLoadingColour (juce::Colour colour);
    // Any thread: the value reaches the overlay through a posted call, which does
    // nothing once the editor is gone.
    void setLoadingProgress (float value);
    void updateMeters();
    void chooseInstrumentFolder();
    // Makes the group at index the only active group (through the engine's queue) and
    // the current group; an index outside the group list does nothing.
    void selectGroup (int index);
    // Message thread: posts a copy of the message to this editor, which shows it on
    // its note buttons and knobs.
    void postNoteMessage (const juce::MidiMessage& message);
    // Shows the MIDI that the processor handed over since the last call: lights keys
    // and note buttons, moves controller and bend knobs. Called by the editor's timers.
    void drainProcessorMidi();

    // ---- menus and the "Open Instrument" chooser (CDRNGUIMenus.cpp) -----------------------
    // Shown at the mouse, asynchronously; a choice that arrives after the editor has
    // closed does nothing.
    void showInstrumentMenu();
    void showGroupMenu();
    void openInstrumentChooser();
    // What a menu result does: the library entry shown at result - 1 is loaded (by its
    // path when a scan has changed the list meanwhile); 0 does nothing.
    void instrumentChosen (const juce::StringArray& shownPaths, int result);
    // Selects the group at result - 1 (selectGroup); 0 does nothing.
    void groupChosen (int result);
    // Loads the file and remembers its folder under "load instrument".
    void instrumentFileChosen (const juce::File& file);
    menus::InstrumentMenu buildInstrumentMenu (juce::StringArray& shownPaths) const;
    std::vector<menus::Item> buildGroupMenu() const;
    // The folder the "Open Instrument" chooser starts in.
    juce::File instrumentChooserStart() const;
    static constexpr const char* loadInstrumentKey = "load instrument";

    CPlayerGUI* getPlayer() const noexcept { return player.get(); }
    juce::Component* getNoInstrumentPage() const noexcept { return noInstrumentPage.get(); }
    CLoadingComponent* getLoadingOverlay() const noexcept { return loadingOverlay.get(); }
    CDRNEditorFace& getFace() noexcept { return face; }

    // ---- framework overrides ------------------------------------------------------------
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void sliderValueChanged (juce::Slider* slider) override;
    // A drag (a mouse press to its release, a double-click, a wheel step) on a knob
    // is one change gesture for the host parameters the knob writes.
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* combo) override;
    void faderValueChanged (RFader* fader, bool final) override;
    void faderDragStarted (RFader* fader) override;
    void faderDragEnded (RFader* fader) override;
    void handleMessage (const juce::Message& message) override;

    void handleAsyncUpdate() override;
    void timerCallback (int timerID) override;

private:
    class NoInstrumentPage;

    void pollProcessor();
    void showOverlayNow();
    // The progress the overlay shows: the processor's last report when it came while
    // this editor exists, otherwise -1 (the indeterminate bar).
    double progressToShow() const noexcept;
    void updateShowing();
    // The five refreshes, from the newest view and texts the processor published; when
    // none is available (a load or restore is rebuilding the groups) nothing is set and
    // refreshDeferred is set for the next timer tick.
    void runRefreshes();
    // The view's record of a widget's first group, or null for no group.
    const MGroupSettings* firstGroupView (const juce::Component& widget);
    void refreshKnobsAndFaders();
    void refreshInstrumentLabels();
    // Hands a knob's or fader's position to what its function ID controls: a host
    // parameter's value through the processor's hand-over (shown to the host), any
    // other value through the processor's queue of editor writes, a controller
    // through the engine's MIDI queue.
    void applyWidgetValue (const juce::Component& widget, double position);
    // The host parameters a widget writes now (for a group ID, one per group of its
    // mask that has them), and whether it writes values that no host parameter carries.
    std::vector<juce::AudioProcessorParameter*> hostParametersOf (const juce::Component& widget, bool& queued);
    // Shows value on a host parameter and hands it to the engine, inside the widget's
    // open gesture, else inside a gesture of its own.
    void writeHostParameter (const juce::Component& widget, juce::AudioProcessorParameter& parameter, float value);
    // Hands a value that no host parameter carries to the processor's queue; what
    // does not fit waits here, one value per target, for the next write or poll.
    void queueEngineWrite (const drn::EditorWrite& write);
    void flushEngineWrites();
    // True while editor writes wait here or in the processor's queue.
    bool editorWritesWaiting() const noexcept;
    void beginWidgetGesture (const juce::Component& widget);
    void endWidgetGesture (const juce::Component& widget);
    void endAllGestures();
    // True while a value the widget wrote has not reached the engine yet: a refresh
    // then leaves the widget where the user put it.
    bool isAwaitingEngine (const juce::Component& widget);
    void refreshGroupLabels();
    void refreshButtons();
    void refreshCombos();
    // The indexes of a widget's groups by its mask (the current group without one).
    std::vector<int> groupsOf (const juce::Component& widget);
    // Shows an incoming or posted MIDI message on the note buttons and knobs.
    void showIncomingMidi (const juce::uint8* data, int size);
    // Feeds a message into the panel's keyboard state so that its key lights, without
    // the keyboard listener queueing it to the engine again.
    void lightKeyboard (const juce::MidiMessage& message);
    void chooseInstrumentFile();

    CDRNEditorFace face;
    std::unique_ptr<CPlayerGUI> player;
    std::unique_ptr<CLoadingComponent> loadingOverlay;
    std::unique_ptr<juce::Component> noInstrumentPage;
    std::unique_ptr<juce::FileChooser> folderChooser;
    std::unique_ptr<juce::FileChooser> instrumentChooser;
    // Set while the editor feeds the keyboard state itself: the state's note calls then
    // only light keys and queue nothing.
    bool feedingKeyboard = false;
    std::unique_ptr<juce::FileChooser> instrumentFileChooser;
    bool wasLoading = false;
    // The processor's count of progress reports when this editor was made.
    std::uint32_t reportsBeforeOpening = 0;
    // A refresh met a block in progress and read nothing: the timer makes it up.
    bool refreshDeferred = false;
    // What the refreshes show: the engine's view and the instrument's texts as the
    // processor last published them (the group list keeps its storage between reads).
    drn::EngineView engineView;
    std::shared_ptr<const drn::InstrumentTexts> texts;
    controls::MaskCache masks;
    // The host parameters by their ID: a function ID, or "<group index> <function ID>".
    std::map<juce::String, juce::AudioProcessorParameter*> hostParameters;
    // Editor writes waiting for room in the processor's queue, oldest first, each with
    // the number of the load or restore request it was made under.
    struct WaitingWrite
    {
        drn::EditorWrite write;
        std::uint32_t request;
    };
    std::vector<WaitingWrite> waitingWrites;
    // The host parameters of each widget with an open gesture (a drag in progress).
    std::map<const juce::Component*, std::vector<juce::AudioProcessorParameter*>> openGestures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDRNGUI)
};
