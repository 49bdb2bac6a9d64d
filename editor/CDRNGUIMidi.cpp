// MIDI in the editor: the on-screen keyboard and the momentary note buttons play
// notes into the engine's queue; MIDI handed over by the processor, and the note
// buttons' own notes, light keys and note buttons and move controller knobs.
#include "CDRNGUI.h"

#include "CNoteButtonMessage.h"
#include "SwitchFunctions.h"
#include "SkinKeys.h"

namespace
{
bool isMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

bool hasFunction (const juce::Component& widget, int id)
{
    const auto& property = widget.getProperties()[skin::key::function];
    return property.isInt() && (int) property == id;
}
} // namespace

// ---- the on-screen keyboard ----------------------------------------------------------------

void CDRNGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int note, float velocity)
{
    // Notes the editor feeds in itself (the host's, a note button's) only light keys:
    // they have reached the engine already.
    if (! isMessageThread() || feedingKeyboard)
        return;
    const int channel = juce::jlimit (1, 16, midiChannel) - 1;
    const auto velocityByte = (std::uint8_t) juce::jlimit (0, 127, (int) (velocity * 127.0f));
    face.sendMidi (0x90, (std::uint8_t) channel, (std::uint8_t) (note & 0x7F), velocityByte);
}

void CDRNGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int note, float)
{
    if (! isMessageThread() || feedingKeyboard)
        return;
    const int channel = juce::jlimit (1, 16, midiChannel) - 1;
    face.sendMidi (0x80, (std::uint8_t) channel, (std::uint8_t) (note & 0x7F), 0);
}

void CDRNGUI::lightKeyboard (const juce::MidiMessage& message)
{
    if (player == nullptr)
        return;
    const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
    player->keyboardState.processNextMidiEvent (message);
}

// ---- momentary note buttons ----------------------------------------------------------------

void CDRNGUI::buttonStateChanged (juce::Button* button)
{
    if (button == nullptr || ! hasFunction (*button, switches::noteSwitch))
        return;
    const int note = switches::noteOf (button->getProperties()[skin::key::note]);
    if (note < 1 || note > 127)
        return;
    // Toggling note buttons act on click; a state set from incoming MIDI sends nothing.
    if (button->getClickingTogglesState() || button->getName() == "reflecting")
        return;

    auto& buttonProperties = button->getProperties();
    const bool wasDown = (bool) buttonProperties.getWithDefault ("wasDown", false);
    const bool down = button->getState() == juce::Button::buttonDown;
    if (! down && ! wasDown)
        return;   // hovering sends nothing

    const auto message = down ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)
                              : juce::MidiMessage::noteOff (1, note, (juce::uint8) 0);
    face.sendMidi (down ? 0x90 : 0x80, 0, (std::uint8_t) note, down ? 100 : 0);
    // One press, one note: the keyboard state's listener call that this causes only
    // lights the key.
    lightKeyboard (message);
    buttonProperties.set ("wasDown", down);
    postNoteMessage (message);
}

// ---- showing MIDI ------------------------------------------------------------------------

void CDRNGUI::postNoteMessage (const juce::MidiMessage& message)
{
    postMessage (new CNoteButtonMessage (message));
}

void CDRNGUI::handleMessage (const juce::Message& message)
{
    if (const auto* note = dynamic_cast<const CNoteButtonMessage*> (&message))
        showIncomingMidi (note->message.getRawData(), note->message.getRawDataSize());
}

void CDRNGUI::drainProcessorMidi()
{
    drn::EditorMidiEvent event;
    while (face.popMidi (event))
    {
        if (event.size < 1 || event.size > 3)
            continue;
        lightKeyboard (juce::MidiMessage (event.bytes, (int) event.size, (double) event.samplePosition));
        showIncomingMidi (event.bytes, (int) event.size);
    }
}

void CDRNGUI::showIncomingMidi (const juce::uint8* data, int size)
{
    if (player == nullptr || data == nullptr || size < 1)
        return;
    const int status = data[0];
    const int data1 = size > 1 ? data[1] : 0;
    const int data2 = size > 2 ? data[2] : 0;
    const int kind = status & 0xF0;

    if (status >= 0x80 && status <= 0x9F)
    {
        const bool on = kind == 0x90 && data2 != 0;
        for (auto* button : player->buttons)
        {
            if (! hasFunction (*button, switches::noteSwitch) || switches::noteOf (button->getProperties()[skin::key::note]) != data1)
                continue;
            // The name tells buttonStateChanged that this change comes from here.
            button->setName ("reflecting");
            button->setState (on ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName (juce::String());
        }
    }

    for (auto* knob : player->knobs)
    {
        const auto& property = knob->getProperties()[skin::key::function];
        if (! property.isInt())
            continue;
        const int id = (int) property;
        if (kind == 0xB0 && id > 199 && id == data1 + 200)
            knob->setValue ((double) data2 / 127.0, juce::dontSendNotification);
        else if (kind == 0xE0 && id == 9)
            knob->setValue ((double) ((float) (data2 * 128 + data1) / 16383.0f), juce::dontSendNotification);
    }
}
