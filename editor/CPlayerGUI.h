// The skin panel: builds an instrument's skin from its layout XML (widgets placed on
// the skin's background image), owns the widgets and the decoded skin images, and
// owns the keyboard state that every on-screen keyboard of the skin shares.
//
// Widgets are made by kind (label, keyboard, knob, combo box, button, fader, meter,
// VU meter) in createWidget and configured by the attribute steps of
// SkinWidgetSteps.h; a new kind needs a widget file, a case there and, when it reads
// attributes of its own, a step.
#pragma once

#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "EditorView.h"
#include "SkinDocument.h"
#include "SkinMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MInstrument;
class CDRNGUI;

class CPlayerGUI : public juce::Component
{
public:
    // Where the panel takes the skin from: the instrument's texts (name, skin layout
    // and background bytes, colour) as they stand when parseLayout runs.
    using SkinSource = std::function<std::shared_ptr<const drn::InstrumentTexts>()>;

    // The editor may be null (then no widget gets a listener).
    CPlayerGUI (SkinSource source, CDRNGUI* editor);
    // On an engine that nothing else changes meanwhile (tests, tools): the skin is read
    // from the instrument at each parse. The instrument is not owned.
    CPlayerGUI (MInstrument& instrument, CDRNGUI* editor);
    ~CPlayerGUI() override;

    // Rebuilds every widget from the instrument's skin text and background bytes, and
    // sizes the panel. A skin that does not parse, is past a skin budget or has no
    // "Player" root is reported in a message box posted to the message loop; the panel
    // is then left without widgets, on the new background, keeping its size, link and
    // colours (a panel that never had a size takes 600 x 250).
    void parseLayout();

    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;

    juce::MidiKeyboardState keyboardState;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::ComboBox> combos;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;
    juce::Array<juce::Image> images;
    juce::Image backgroundImage;
    juce::String websiteLink;

    // What the instrument's skin took when it was last read (decoded image memory,
    // widgets, painted area), whether or not it was within the skin budgets.
    const skin::Usage& getSkinUsage() const noexcept { return skinUsage; }

    // The skin image whose number is given (the first of that number), or a null image.
    juce::Image getImage (int number) const;

private:
    juce::Component* createWidget (const juce::XmlElement& element);
    void fillComboItems (juce::ComboBox& combo, const juce::XmlElement& element);
    void releaseUnusedImages();
    void clearWidgets();
    void buildFrom (const skin::Document& document);

    SkinSource skinSource;
    CDRNGUI* editor;
    juce::Colour instrumentColour;
    // What the skin took when it was last read.
    skin::Usage skinUsage;
    // The boxes that report a skin that does not build; closed with the panel.
    skin::PostedMessages messages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
