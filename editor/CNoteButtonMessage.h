// A MIDI message on its way to the editor, posted on the message thread (a note
// button's own note, so that every button of that note and the keyboard light up).
// The audio thread never posts one: its notes travel through the processor's FIFO.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& m) { message = m; }

    juce::MidiMessage message;
};
