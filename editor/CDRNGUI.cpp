#include "CDRNGUI.h"

#include "CDRN.h"

CDRNGUI::CDRNGUI (CDRN& owner)
    : juce::AudioProcessorEditor (owner), processor (owner)
{
    setSize (640, 400);
    processor.registerEditor (*this);
    updateShowing();
}

CDRNGUI::~CDRNGUI()
{
    // First of all: from here on the processor hands nothing more to this editor.
    processor.unregisterEditor (*this);
}

void CDRNGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void CDRNGUI::visibilityChanged()
{
    updateShowing();
}

void CDRNGUI::parentHierarchyChanged()
{
    updateShowing();
}

void CDRNGUI::updateShowing()
{
    processor.setEditorShowing (isShowing());
}
