// The plug-in's look and feel: the framework's V3 look with four colours of its own,
// a smaller popup-menu font, its own combo boxes, a flat light-grey menu bar and no
// toolbar background. Every processor of the module shares one instance, which is the
// desktop's default look and feel while any processor lives.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics& g, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent& menuBar) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    void paintToolbarBackground (juce::Graphics& g, int width, int height, juce::Toolbar& toolbar) override;

    // The colour of the lozenge behind a combo box's arrows, before it is drawn.
    static juce::Colour comboButtonColour (juce::Colour buttonColour, bool focused, bool buttonDown, bool enabled);
    // Outline thickness of that lozenge.
    static float comboLozengeOutline (bool enabled, bool buttonDown);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLookAndFeel)
};

// The instance every processor of the module shares (see CDRN.h).
std::shared_ptr<juce::LookAndFeel> sharedPluginLookAndFeel();
