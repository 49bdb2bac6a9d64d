#include "SkinMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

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

void showMessage (const juce::String& title, const juce::String& message)
{
    if (auto& hook = hookHolder())
    {
        hook (title, message);
        return;
    }
    if (haveDisplay())
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message);
}

void setMessageHook (MessageHook hook)
{
    hookHolder() = std::move (hook);
}
} // namespace skin
