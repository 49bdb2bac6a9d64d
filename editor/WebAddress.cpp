#include "WebAddress.h"

#if JUCE_WINDOWS
 #include <juce_events/juce_events.h>
#endif

namespace skin
{
namespace
{
std::function<bool (const juce::StringArray&)>& launcherOverride()
{
    static std::function<bool (const juce::StringArray&)> launcher;
    return launcher;
}
} // namespace

bool isSafeWebAddress (const juce::String& address)
{
    juce::String rest;
    if (address.startsWithIgnoreCase ("http://"))
        rest = address.substring (7);
    else if (address.startsWithIgnoreCase ("https://"))
        rest = address.substring (8);
    else
        return false;

    if (rest.isEmpty() || rest.startsWithChar ('/'))
        return false;   // no host

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x21 || c == 0x7f || (c >= 0x80 && c < 0xa0))
            return false;   // control characters and blanks
        if (c == '"' || c == '\'' || c == '`' || c == '\\' || c == '<' || c == '>')
            return false;
    }
    return true;
}

bool openWebAddress (const juce::String& address)
{
    if (! isSafeWebAddress (address))
        return false;

   #if JUCE_WINDOWS
    juce::StringArray arguments { address };
   #elif JUCE_MAC
    juce::StringArray arguments { "open", address };
   #else
    juce::StringArray arguments { "xdg-open", address };
   #endif

    if (auto& launcher = launcherOverride())
        return launcher (arguments);

   #if JUCE_WINDOWS
    // The shell's own URL handler takes the address as one parameter; nothing parses it
    // as a command line.
    return juce::URL (address).launchInDefaultBrowser();
   #else
    // Started from an argument list: the address reaches the opener as one argument.
    juce::ChildProcess process;
    return process.start (arguments, 0);
   #endif
}

void setBrowserLauncherForTests (std::function<bool (const juce::StringArray&)> launcher)
{
    launcherOverride() = std::move (launcher);
}
} // namespace skin
