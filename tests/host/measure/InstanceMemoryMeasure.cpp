// Measures what plug-in instances leave in a host's process: a copy of the built
// deliverable with the demo library and a streaming instrument of 128 voices beside
// it; in rounds, `instances` instances are created, each selects a program (in
// turn the demo instruments and the streaming one) and plays a chord, and then
// all of them are closed. The figures are the process's own resident size (VmRSS)
// at the start, with the instances open and after they closed, and its peak
// (VmHWM). A measurement, not a test: it prints one line per round and exits 0;
// 2 on a set-up error. Run one process per figure that needs a fresh peak:
//   instance_memory_measure <VST3 bundle or VST2 library> <demo library tool> [instances] [rounds] [voice pool]
// (instances 16, rounds 1; a voice pool of 0 leaves the streaming instrument out).
#include "PluginRender.h"
#include "PluginCopy.h"

#include "files/KwoWriter.h"
#include "platform/Platform.h"
#include "TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#if defined (__GLIBC__)
 #include <malloc.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
double megabytes (bool peak)
{
    std::uint64_t now = 0, high = 0;
    if (! plat::processResidentBytes (now, high))
        return -1.0;
    return (double) (peak ? high : now) / 1.0e6;
}

// 128 voices of 44,100-frame float streams over one two-second sample.
testsupport::KwoInstrument voicePoolInstrument()
{
    testsupport::KwoInstrument k;
    k.embedded = true;
    k.name = "Voice Pool";
    k.vendor = "Vulmo Audio";
    k.settings.storedStreaming = 1;
    k.settings.storedSample16Bit = 0;
    k.settings.storedVoiceCount = 128;
    k.settings.storedStreamFrames = 44100;
    testsupport::KwoGroup group;
    group.name = "Sine";
    group.settings.active = 1;
    testsupport::KwoRegion region;
    region.samplePath = "sine";
    region.sound.channels = 1;
    for (int i = 0; i < 88200; ++i)
        region.sound.samples.push_back (0.5f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * i / 44100.0));
    group.regions.push_back (region);
    k.groups.push_back (group);
    return k;
}

// A chord held for a second and released, block by block (a host renders into
// buffers of its block size, not into one of the whole phrase).
void playChord (drnhost::Renderer& renderer)
{
    const int blocks = (int) (1.4 * renderer.getSampleRate()) / renderer.getBlockSize();
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        for (const int key : { 48, 55, 60, 64, 67 })
        {
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            if (b == blocks * 5 / 7)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
        }
        renderer.renderBlock (midi);
    }
}

int measure (const juce::File& built, const juce::File& demoTool, int instances, int rounds, bool voicePool)
{
    testsupport::TempFolder temp;
    const juce::File root (juce::String (temp.path()));
    hosttest::ConfigHome config;
    config.redirect (root);
    const bool vst3 = built.getFileExtension() == ".vst3";
    hosttest::PluginCopy copy;
    if (! hosttest::copyPlugin (built, vst3, root, copy) || ! copy.library().createDirectory())
        return 2;
    juce::ChildProcess tool;
    if (! tool.start (juce::StringArray { demoTool.getFullPathName(), copy.library().getFullPathName() })
        || ! tool.waitForProcessToFinish (60000) || tool.getExitCode() != 0)
        return 2;
    if (voicePool
        && ! testsupport::writeKwo (copy.library().getChildFile ("Voice Pool.kwo").getFullPathName().toStdString(), voicePoolInstrument()))
        return 2;

    std::printf ("%s, %d instances: start %.1f MB\n", vst3 ? "VST3" : "VST2", instances, megabytes (false));
    for (int round = 1; round <= rounds; ++round)
    {
        juce::AudioPluginFormatManager formats;
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> open;
        for (int i = 0; i < instances; ++i)
        {
            juce::String error;
            auto instance = drnhost::createPlugin (formats, copy.plugin.getFullPathName(), 44100.0, 512, error);
            if (instance == nullptr)
            {
                std::fprintf (stderr, "%s\n", error.toRawUTF8());
                return 2;
            }
            drnhost::Renderer renderer (*instance, 44100.0, 512);
            const int programs = instance->getNumPrograms();
            if (programs < 1 || ! renderer.selectProgram (i % programs, 30000, error))
            {
                std::fprintf (stderr, "program %d: %s\n", programs < 1 ? 0 : i % programs, error.toRawUTF8());
                return 2;
            }
            playChord (renderer);
            open.push_back (std::move (instance));
        }
        const double withInstances = megabytes (false);
        for (auto& instance : open)
        {
            instance->releaseResources();
            instance.reset();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        std::printf ("round %d: open %.1f MB, closed %.1f MB, peak %.1f MB", round, withInstances, megabytes (false),
                     megabytes (true));
#if defined (__GLIBC__)
        // What the heap keeps free for reuse: small blocks of the framework and of
        // the plug-in, which only a trim of the whole heap would hand back.
        std::printf (", heap keeps %.1f MB free", (double) mallinfo2().fordblks / 1.0e6);
#endif
        std::printf ("\n");
        std::fflush (stdout);
    }
    config.restore();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s <VST3 bundle or VST2 library> <demo library tool> [instances] [rounds] [voice pool 0|1]\n",
                      argv[0]);
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File built = cwd.getChildFile (argv[1]), demoTool = cwd.getChildFile (argv[2]);
    const int instances = argc > 3 ? std::max (1, std::atoi (argv[3])) : 16;
    const int rounds = argc > 4 ? std::max (1, std::atoi (argv[4])) : 1;
    const bool voicePool = argc > 5 ? std::atoi (argv[5]) != 0 : true;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        drnhost::installLenientXErrorHandler();
        result = measure (built, demoTool, instances, rounds, voicePool);
    }
    return result;
}
