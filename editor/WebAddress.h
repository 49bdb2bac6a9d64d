// Opening a web address that comes from a skin (its "website" link, a button's text
// function). The text is untrusted: only plain http and https addresses are opened,
// and the browser is started with the address as one argument, never through a shell.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace skin
{
// True for an address that starts with "http://" or "https://" (any case), has a host
// after it, and holds no control character, blank, quote, backslash, backtick or
// angle bracket.
bool isSafeWebAddress (const juce::String& address);

// Opens the address in the user's browser when it is safe; false when it was refused
// or the browser could not be started.
bool openWebAddress (const juce::String& address);

// Tests replace the launcher: it receives the program's argument list.
void setBrowserLauncherForTests (std::function<bool (const juce::StringArray&)> launcher);
} // namespace skin
