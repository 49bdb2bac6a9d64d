// Message boxes of the skin panel. They are asynchronous: the caller goes on at once.
// Tests install a hook that receives the title and text instead of a box.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace skin
{
using MessageHook = std::function<void (const juce::String& title, const juce::String& message)>;

// Shows a box with one button "OK" and returns at once. The box is not modal and
// deletes itself when answered; it is returned so that its owner can close it
// earlier (null when a hook took the message or there is no display).
juce::Component* showMessage (const juce::String& title, const juce::String& message);
void setMessageHook (MessageHook hook);

// The message boxes of one owner component. Each is posted and shown from the message
// loop, never from inside the caller: a host may build the editor on a thread that
// holds the message thread meanwhile, and anything that waits for the message thread
// from there (showing a window does) never returns. A box waits until its owner is
// on screen (a window of the plug-in's own before the host's has appeared can upset
// a host that has not set up its windowing yet), is shown only while its owner
// exists, and the boxes still open go with it. A test hook takes the messages as
// soon as they come up, on screen or not.
class PostedMessages : private juce::Timer
{
public:
    explicit PostedMessages (juce::Component& owner);
    ~PostedMessages() override;

    void post (const juce::String& title, const juce::String& message);

    static constexpr int checkIntervalMs = 50;

private:
    void timerCallback() override;

    struct Message
    {
        juce::String title, text;
    };
    juce::Component& owner;
    std::vector<Message> waiting;
    juce::Array<juce::Component::SafePointer<juce::Component>> openBoxes;

    JUCE_DECLARE_NON_COPYABLE (PostedMessages)
};
} // namespace skin
