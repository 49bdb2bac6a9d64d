/*
 * Routes every skin message either to the installed test hook or to a non-modal NoticeBox, while
 * PostedMessages queues messages and releases them later from a timer on the message loop. The
 * hook lives in one function-local static that showMessage and every PostedMessages share, so
 * setting it affects all of them.
 */
#include "SkinMessages.h"

#include "NoticeBox.h"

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

// On Linux and BSD, an unset or empty DISPLAY means there is no X server to open a window on, so
// no box is made; other platforms always report a display.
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

juce::Component* showMessage (const juce::String& title, const juce::String& message)
{
    if (auto& hook = hookHolder())
    {
        hook (title, message);
        return nullptr;
    }
    if (! haveDisplay())
        return nullptr;

    auto* box = new drn::NoticeBox (title, message);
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
    // The timer is stopped first so that no tick runs while the object is torn down; the
    // SafePointers are already null for boxes that deleted themselves when answered.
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
    // Without a display the queue is flushed at once and showMessage returns null for each
    // message, so those messages are dropped rather than waiting forever.
    if (! hookHolder() && haveDisplay() && ! owner.isShowing())
        return;   // looked at again at the next tick

    stopTimer();
    auto messages = std::move (waiting);
    // A moved-from vector is only valid, not guaranteed empty, so it is cleared before new posts
    // arrive.
    waiting.clear();
    openBoxes.removeIf ([] (const auto& box) { return box == nullptr; });
    for (const auto& message : messages)
        if (auto* box = showMessage (message.title, message.text))
            openBoxes.add (box);
}
} // namespace skin
