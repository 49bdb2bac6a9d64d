// Message boxes of the skin panel. They are asynchronous: the caller goes on at once.
// Tests install a hook that receives the title and text instead of a box.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace skin
{
using MessageHook = std::function<void (const juce::String& title, const juce::String& message)>;

void showMessage (const juce::String& title, const juce::String& message);
void setMessageHook (MessageHook hook);
} // namespace skin
