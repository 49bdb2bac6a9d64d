// Helpers of the editor tests: skin images made in memory, their base-64 form, an
// instrument file carrying a skin, a hook that collects message boxes, a listener
// standing in for the host, and the folder for screenshots.
#pragma once

#include "files/KwoWriter.h"
#include "SkinMessages.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace editortest
{
// With a display: Xlib errors are noted instead of ending the test program. Call it
// after the framework has opened its connection to the display.
void tolerateXErrors();

// A PNG file of the given size, filled with one colour.
inline juce::MemoryBlock pngBytes (int width, int height, juce::Colour colour = juce::Colours::orange)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics (image).fillAll (colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// A GIF whose screen is screenW x screenH, holding one frame of frameW x frameH at the
// top left whose pixels are all the transparent colour 0 (the codes stop after one
// pixel; the rest of the frame stays colour 0). Small, however large it claims to be.
inline juce::MemoryBlock gifBytes (int screenW, int screenH, int frameW = 1, int frameH = 1)
{
    juce::MemoryOutputStream out;
    out.write ("GIF89a", 6);
    out.writeShort ((short) screenW);
    out.writeShort ((short) screenH);
    const juce::uint8 screen[] = { 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff };   // two colours
    out.write (screen, sizeof (screen));
    const juce::uint8 control[] = { 0x21, 0xf9, 4, 1, 0, 0, 0, 0 };        // colour 0 transparent
    out.write (control, sizeof (control));
    out.writeByte (0x2c);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort ((short) frameW);
    out.writeShort ((short) frameH);
    const juce::uint8 codes[] = { 0, 2, 2, 0x44, 0x01, 0, 0x3b };          // clear, 0, end
    out.write (codes, sizeof (codes));
    return out.getMemoryBlock();
}

// An image element of a skin: <N>base-64</N>.
inline std::string imageElement (int number, const juce::MemoryBlock& bytes)
{
    const auto tag = juce::String (number);
    return ("<" + tag + ">" + bytes.toBase64Encoding() + "</" + tag + ">").toStdString();
}

// An instrument without samples, one empty group, with the given skin text and colour.
inline bool writeSkinnedInstrument (const std::string& path, const std::string& name, const std::string& skinText,
                                    std::uint32_t colour = 0xff802020)
{
    testsupport::KwoInstrument instrument;
    instrument.name = name;
    instrument.vendor = "Maker";
    instrument.skinXml = skinText;
    instrument.settings.colour = (std::int32_t) colour;
    testsupport::KwoGroup group;
    group.name = "Main Group";
    instrument.groups.push_back (group);
    return testsupport::writeKwo (path, instrument);
}

struct Message
{
    juce::String title, text;
};

// Collects the messages shown while it lives.
class MessageCatcher
{
public:
    MessageCatcher()
    {
        skin::setMessageHook ([this] (const juce::String& title, const juce::String& text)
                              { messages.push_back ({ title, text }); });
    }
    ~MessageCatcher() { skin::setMessageHook ({}); }

    std::vector<Message> messages;
};

// What a host hears of its parameters, in order: "begin N", "end N" and "value N",
// the value appended with the given number of decimals (none when negative).
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (int valueDecimals = -1) : decimals (valueDecimals) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("value " + juce::String (index) + (decimals < 0 ? juce::String() : " " + juce::String (value, decimals)));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }

    const int decimals;
    juce::StringArray events;
};

// The host index of the parameter with the given ID, or -1.
inline int parameterIndex (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == id)
                return parameter->getParameterIndex();
    return -1;
}

inline juce::File artefactFolder()
{
    auto folder = juce::File (DRN_EDITOR_ARTEFACTS);
    folder.createDirectory();
    return folder;
}

inline bool savePng (const juce::Image& image, const juce::String& name)
{
    auto file = artefactFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace editortest
