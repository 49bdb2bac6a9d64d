#include "SkinMessages.h"

#include <cstdlib>

namespace skin
{
namespace
{
MessageHook& hookHolder()
{
    static MessageHook hook;
    return hook;
}

bool haveDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && display[0] != '\0';
   #else
    return true;
   #endif
}
} // namespace

namespace
{
// A box with one button "OK" that is not modal: a plug-in's modal window keeps some
// hosts' wrappers from closing the editor (they wait for it to end), and nothing
// here needs an answer. Answering (the button, return, escape or the window's close
// button) hides it and deletes it from the message loop.
class SkinMessageBox : public juce::AlertWindow
{
public:
    SkinMessageBox (const juce::String& title, const juce::String& message)
        : juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon)
    {
        addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey));
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                button->onClick = [this] { dismiss(); };
    }

    void userTriedToCloseWindow() override { dismiss(); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.isKeyCode (juce::KeyPress::escapeKey) || key.isKeyCode (juce::KeyPress::returnKey))
        {
            dismiss();
            return true;
        }
        return juce::AlertWindow::keyPressed (key);
    }

private:
    void dismiss()
    {
        setVisible (false);
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (this)]
                                         { delete safe.getComponent(); });
    }
};
} // namespace

juce::Component* showMessage (const juce::String& title, const juce::String& message)
{
    if (auto& hook = hookHolder())
    {
        hook (title, message);
        return nullptr;
    }
    if (! haveDisplay())
        return nullptr;

    auto* box = new SkinMessageBox (title, message);
    box->setVisible (true);
    box->toFront (true);
    return box;
}

void setMessageHook (MessageHook hook)
{
    hookHolder() = std::move (hook);
}

PostedMessages::PostedMessages (juce::Component& ownerToWatch)
    : owner (ownerToWatch)
{
}

PostedMessages::~PostedMessages()
{
    stopTimer();
    for (auto& box : openBoxes)
        if (auto* component = box.getComponent())
            delete component;
}

void PostedMessages::post (const juce::String& title, const juce::String& message)
{
    waiting.push_back ({ title, message });
    // The first look comes from the message loop, after the caller has returned.
    if (! isTimerRunning())
        startTimer (checkIntervalMs);
}

void PostedMessages::timerCallback()
{
    if (! hookHolder() && haveDisplay() && ! owner.isShowing())
        return;   // looked at again at the next tick

    stopTimer();
    auto messages = std::move (waiting);
    waiting.clear();
    openBoxes.removeIf ([] (const auto& box) { return box == nullptr; });
    for (const auto& message : messages)
        if (auto* box = showMessage (message.title, message.text))
            openBoxes.add (box);
}
} // namespace skin
