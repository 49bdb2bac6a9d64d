/*
 * Framework keyboard driven by a shared state, naming only its C keys while note names are on.
 */
#include "CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& sharedState)
    : juce::MidiKeyboardComponent (sharedState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
}

void CPlayerKeyboard::setShowNoteNames (bool show)
{
    showNoteNames = show;
    repaint();
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    // The % 12 test keeps only C keys, and the octave numbering follows getOctaveForMiddleC.
    if (! showNoteNames || midiNoteNumber % 12 != 0)
        return {};
    return juce::MidiMessage::getMidiNoteName (midiNoteNumber, true, true, getOctaveForMiddleC());
}
