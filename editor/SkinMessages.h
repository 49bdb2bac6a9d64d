// Message boxes of the skin panel. They are asynchronous: the caller goes on at once.
// Tests install a hook that receives the title and text instead of a box.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace skin
{
using MessageHook = std::function<void (const juce::String& title, const juce::String& message)>;

// Shows a box with one button "OK" and returns at once. The box is not modal and
// deletes itself when answered; it is returned so that its owner can close it
// earlier (null when a hook took the message or there is no display).
juce::Component* showMessage (const juce::String& title, const juce::String& message);
void setMessageHook (MessageHook hook);

// The message boxes of one owner. Each is posted to the message loop and shown after
// the caller has returned: a host may build the editor on a thread that holds the
// message thread meanwhile, and anything that waits for the message thread from there
// (showing a window does) never returns. A box is shown only while its owner exists,
// and the boxes still open go with it.
class PostedMessages
{
public:
    PostedMessages() = default;
    ~PostedMessages();

    void post (const juce::String& title, const juce::String& message);

private:
    juce::Array<juce::Component::SafePointer<juce::Component>> openBoxes;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PostedMessages)
    JUCE_DECLARE_NON_COPYABLE (PostedMessages)
};
} // namespace skin
