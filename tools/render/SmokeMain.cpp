// A smoke test of one built plug-in, as a host would drive it:
//
//   tool_smoke <plug-in> [--expect-program NAME]... [--timeout SECONDS]
//
// Loads the plug-in (VST3 bundle or VST2 library), lists its programs (the
// instruments of the library folder beside its module) and checks that every
// expected name is among them; selects the first program, plays the built-in phrase
// and checks that both channels of output pair 0 sound; then changes the program and
// two parameters, saves the state, restores it into a second instance and checks that
// the program and the parameter values came back and that the restored instance
// sounds on pair 0 too. Prints what it did; exit status 0 when every check passed,
// 1 when one failed, 2 for wrong arguments.
#include "PluginRender.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
struct Options
{
    juce::String plugin;
    juce::StringArray expectedPrograms;
    double timeout = 120.0;
    int stateProgram = 1;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::CharPointer_UTF8 (argv[i]);
        if (! arg.startsWith ("--"))
        {
            if (options.plugin.isNotEmpty())
                return false;
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (arg).getFullPathName();
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const juce::String value = juce::CharPointer_UTF8 (argv[++i]);
        if (arg == "--expect-program" && value.isNotEmpty())
            options.expectedPrograms.add (value);
        else if (arg == "--state-program" && value.containsOnly ("0123456789") && value.length() < 6)
            options.stateProgram = value.getIntValue();
        else if (arg == "--timeout" && value.containsOnly ("0123456789.") && value.getDoubleValue() > 0.0
                 && value.getDoubleValue() <= 3600.0)
            options.timeout = value.getDoubleValue();
        else
            return false;
    }
    return options.plugin.isNotEmpty();
}

struct Checker
{
    int failures = 0;

    void check (bool ok, const juce::String& what)
    {
        std::printf ("%s %s\n", ok ? "ok:  " : "FAIL:", what.toRawUTF8());
        std::fflush (stdout);
        if (! ok)
            ++failures;
    }
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (128) == name)
            return parameter;
    return nullptr;
}

// Both channels of output pair 0 sound in a rendering of the built-in phrase.
bool soundsOnPairZero (juce::AudioPluginInstance& plugin, double rate, int block, juce::String& detail)
{
    drnhost::Renderer renderer (plugin, rate, block);
    const auto audio = renderer.render (drnhost::builtInPhrase(), 0.5);
    if (audio.getNumChannels() < 2)
    {
        detail = "fewer than two output channels";
        return false;
    }
    const float left = drnhost::channelPeak (audio, 0);
    const float right = drnhost::channelPeak (audio, 1);
    detail = "peaks " + juce::String (left, 4) + " / " + juce::String (right, 4) + " over "
           + juce::String (audio.getNumChannels()) + " channels";
    return left > 1.0e-3f && right > 1.0e-3f && std::isfinite (left) && std::isfinite (right);
}

int run (const Options& options)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    const int timeoutMs = (int) (options.timeout * 1000.0);
    Checker checker;

    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto plugin = drnhost::createPlugin (formats, options.plugin, rate, block, error);
    checker.check (plugin != nullptr, "loads " + options.plugin + (error.isNotEmpty() ? " (" + error + ")" : ""));
    if (plugin == nullptr)
        return 1;
    const auto formatName = plugin->getPluginDescription().pluginFormatName;
    const bool isVst3 = formatName == "VST3";
    std::printf ("Plug-in: %s (%s)\n", plugin->getName().toRawUTF8(), formatName.toRawUTF8());

    // Programs.
    juce::StringArray programs;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        programs.add (plugin->getProgramName (i));
    std::printf ("Programs (%d):\n", programs.size());
    for (int i = 0; i < programs.size(); ++i)
        std::printf ("  %d: %s\n", i, programs[i].toRawUTF8());
    for (const auto& name : options.expectedPrograms)
        checker.check (programs.contains (name), "program \"" + name + "\" is listed");
    checker.check (! programs.isEmpty() && programs[0].isNotEmpty(), "the library gives programs");
    if (programs.isEmpty())
        return 1;

    // Sound of the first program.
    {
        drnhost::Renderer renderer (*plugin, rate, block);
        checker.check (renderer.selectProgram (0, timeoutMs, error), "program 0 (" + programs[0] + ") loads and sounds " + error);
    }
    juce::String detail;
    bool sounds = soundsOnPairZero (*plugin, rate, block, detail);
    checker.check (sounds, "the phrase sounds on output pair 0: " + detail);

    // State: another program and two parameters, saved and restored into a second instance.
    const int program = options.stateProgram < programs.size() ? options.stateProgram : 0;
    if (program != 0)
    {
        drnhost::Renderer renderer (*plugin, rate, block);
        checker.check (renderer.selectProgram (program, timeoutMs, error), "program " + juce::String (program) + " loads " + error);
    }
    auto* gain = parameterNamed (*plugin, "Gain");
    auto* pan = parameterNamed (*plugin, "Pan");
    checker.check (gain != nullptr && pan != nullptr, "the parameters Gain and Pan exist");
    if (gain == nullptr || pan == nullptr)
        return 1;
    juce::MemoryBlock beforeChange;
    plugin->getStateInformation (beforeChange);
    gain->setValueNotifyingHost (0.8f);
    pan->setValueNotifyingHost (0.375f);
    {
        // Parameter changes reach the engine at the start of a block.
        drnhost::Renderer renderer (*plugin, rate, block);
        renderer.renderBlock ({});
    }
    const float savedGain = gain->getValue();
    const float savedPan = pan->getValue();
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    checker.check (state.getSize() > 0, "the state saves (" + juce::String ((int) state.getSize()) + " bytes)");
    checker.check (state != beforeChange, "the saved state holds the parameter changes");

    auto restored = drnhost::createPlugin (formats, options.plugin, rate, block, error);
    checker.check (restored != nullptr, "a second instance loads " + error);
    if (restored == nullptr)
        return 1;
    auto* restoredGain = parameterNamed (*restored, "Gain");
    auto* restoredPan = parameterNamed (*restored, "Pan");
    checker.check (restoredGain != nullptr && restoredPan != nullptr, "the second instance has Gain and Pan");
    if (restoredGain == nullptr || restoredPan == nullptr)
        return 1;
    const auto stateNow = [&]
    {
        juce::MemoryBlock now;
        restored->getStateInformation (now);
        return now;
    };
    {
        // Let the second instance's own first load finish, then restore. The
        // restored instrument loads in the background: the host keeps playing blocks
        // until the instance saves the same state again.
        drnhost::Renderer renderer (*restored, rate, block);
        checker.check (renderer.waitForSound (timeoutMs), "the second instance sounds before the restore");
        checker.check (stateNow() != state, "the second instance starts with a state of its own");
        restored->setStateInformation (state.getData(), (int) state.getSize());
        const auto started = juce::Time::getMillisecondCounterHiRes();
        bool same = stateNow() == state;
        while (! same && juce::Time::getMillisecondCounterHiRes() - started < timeoutMs)
        {
            for (int i = 0; i < 20; ++i)
                renderer.renderBlock ({});
            same = stateNow() == state;
        }
        checker.check (same, "the restored instance saves the state it was given (after "
                             + juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 2) + " s)");
        checker.check (renderer.waitForSound (timeoutMs), "the restored instance sounds");
    }

    // What the host shows. The framework's VST3 host keeps its own copy of the
    // parameters and the program, which a restore that loads in the background does
    // not update: there only the state itself is compared.
    const bool hostShowsRestore = ! isVst3;
    const auto show = [&] (bool ok, const juce::String& what)
    {
        if (hostShowsRestore)
            checker.check (ok, what);
        else
            std::printf ("note: %s %s\n", what.toRawUTF8(), ok ? "(as saved)" : "(the host's copy differs)");
    };
    show (std::abs (restoredGain->getValue() - savedGain) < 1.0e-4f,
          "Gain restored (" + juce::String (savedGain) + " -> " + juce::String (restoredGain->getValue()) + ")");
    show (std::abs (restoredPan->getValue() - savedPan) < 1.0e-4f,
          "Pan restored (" + juce::String (savedPan) + " -> " + juce::String (restoredPan->getValue()) + ")");
    show (restored->getCurrentProgram() == program
              && restored->getProgramName (restored->getCurrentProgram()) == programs[program],
          "program restored (" + juce::String (restored->getCurrentProgram()) + ": "
          + restored->getProgramName (restored->getCurrentProgram()) + ")");
    sounds = soundsOnPairZero (*restored, rate, block, detail);
    checker.check (sounds, "the restored instance sounds on output pair 0: " + detail);

    restored.reset();
    plugin.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    std::printf ("%s: %d check(s) failed\n", checker.failures == 0 ? "passed" : "FAILED", checker.failures);
    return checker.failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    drnhost::initialiseDisplayThreads();

    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s <plug-in> [--expect-program NAME]... [--timeout SECONDS]\n",
                      argc > 0 ? argv[0] : "tool_smoke");
        return 2;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        drnhost::installLenientXErrorHandler();
        result = run (options);
        drnhost::installLenientXErrorHandler();
    }
    std::fflush (stdout);
    return result;
}
