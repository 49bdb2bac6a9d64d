// A bare VST2 host of the tests' own: loads a VST2 library with dlopen, creates its
// plug-in through VSTPluginMain with a host callback whose answers the test sets, and
// calls the plug-in's dispatcher and process functions exactly when and how the test
// says, including the calls that a well-behaved host would not make. No framework is
// involved on the host's side, so nothing smooths over what the plug-in is handed.
//
// Compiled against the VST2 headers of the plug-in build (the patched copies).
#pragma once

// The headers mark the opcodes whose values they infer as deprecated; a host that
// answers them uses them all the same.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vst2test
{
// What the host answers when the plug-in asks; a test may change it at any time
// (the plug-in asks from the thread that calls it, or from its own threads).
struct HostAnswers
{
    std::atomic<int> processLevel { kVstProcessLevelRealtime };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> blockSize { 512 };
};

// Called first for every call of the plug-in into the host; answering true makes
// result the answer, false leaves the call to the host's own answers. Handed over
// when loading, so that it is in place before the plug-in's first call.
using CallbackHook = std::function<bool (int opcode, int index, VstIntPtr value, void* ptr, float opt,
                                         VstIntPtr& result)>;

class Plugin
{
public:
    // Loads the library and creates its plug-in (the host callback answers from
    // then on). Empty, with error set, when the library or its entry point is
    // missing or the plug-in is not created.
    static std::unique_ptr<Plugin> load (const std::string& path, std::string& error, CallbackHook hook = {})
    {
        std::unique_ptr<Plugin> plugin (new Plugin (std::move (hook)));
        plugin->library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (plugin->library == nullptr)
        {
            const char* reason = dlerror();
            error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
            return nullptr;
        }

        using EntryPoint = AEffect* (*) (audioMasterCallback);
        auto entry = reinterpret_cast<EntryPoint> (dlsym (plugin->library, "VSTPluginMain"));
        if (entry == nullptr)
        {
            error = path + " has no VSTPluginMain";
            return nullptr;
        }

        {
            const std::lock_guard<std::mutex> lock (registryLock());
            loadingPlugin() = plugin.get();
        }
        auto* created = entry (&Plugin::hostCallback);
        {
            // From now on the plug-in's calls reach this host by its AEffect, from
            // whichever thread it calls.
            const std::lock_guard<std::mutex> lock (registryLock());
            loadingPlugin() = nullptr;
            if (created != nullptr && created->magic == 0x56737450)   // 'VstP'
            {
                plugin->aeffect = created;
                registry().emplace_back (created, plugin.get());
            }
        }

        if (plugin->aeffect == nullptr)
        {
            error = "VSTPluginMain of " + path + " created no plug-in";
            return nullptr;
        }
        return plugin;
    }

    // Closes the plug-in when the test has not, then unloads the library.
    ~Plugin()
    {
        close();
        if (library != nullptr)
            dlclose (library);
    }

    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    // Null once the plug-in is closed.
    AEffect* effect() const noexcept { return aeffect; }
    HostAnswers& answers() noexcept { return hostAnswers; }
    // How often the plug-in has asked for the process level.
    int processLevelQueries() const noexcept { return callCount (audioMasterGetCurrentProcessLevel); }

    // How often the plug-in has made a call of opcode into the host.
    int callCount (int opcode) const
    {
        const std::lock_guard<std::mutex> lock (callsLock);
        const auto found = calls.find (opcode);
        return found != calls.end() ? found->second : 0;
    }

    // Waits until the plug-in has made count calls of opcode into the host (from any
    // of its threads); false when that has not happened within timeout.
    bool waitForCalls (int opcode, int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (callsLock);
        return callMade.wait_for (lock, timeout, [&] { return calls[opcode] >= count; });
    }

    VstIntPtr dispatch (int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return aeffect->dispatcher (aeffect, opcode, index, value, ptr, opt);
    }

    // What a host does before its first block: opens the plug-in, tells it the
    // sample rate and the largest block (and answers the same when asked), resumes.
    void start (double sampleRate, int blockSize)
    {
        hostAnswers.sampleRate.store (sampleRate);
        hostAnswers.blockSize.store (blockSize);
        dispatch (effOpen);
        dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
        dispatch (effSetBlockSize, 0, blockSize);
        resume();
    }

    void resume() { dispatch (effMainsChanged, 0, 1); }
    void suspend() { dispatch (effMainsChanged, 0, 0); }

    void processReplacing (float** inputs, float** outputs, int frames)
    {
        aeffect->processReplacing (aeffect, inputs, outputs, frames);
    }

    void setParameter (int index, float value) { aeffect->setParameter (aeffect, index, value); }
    float getParameter (int index) { return aeffect->getParameter (aeffect, index); }

    VstIntPtr sendEvents (VstEvents* events) { return dispatch (effProcessEvents, 0, 0, events); }

    // effClose: the plug-in deletes itself. The library stays loaded until the host
    // object goes.
    void close()
    {
        if (aeffect == nullptr)
            return;
        dispatch (effClose);
        const std::lock_guard<std::mutex> lock (registryLock());
        auto& plugins = registry();
        plugins.erase (std::remove_if (plugins.begin(), plugins.end(),
                                       [this] (const auto& entry) { return entry.second == this; }),
                       plugins.end());
        aeffect = nullptr;
    }

private:
    explicit Plugin (CallbackHook h) : hook (std::move (h)) {}

    // The plug-ins created and not yet closed, and the one being created (whose
    // calls come before its AEffect is known).
    static std::mutex& registryLock()
    {
        static std::mutex lock;
        return lock;
    }

    static std::vector<std::pair<AEffect*, Plugin*>>& registry()
    {
        static std::vector<std::pair<AEffect*, Plugin*>> plugins;
        return plugins;
    }

    static Plugin*& loadingPlugin()
    {
        static Plugin* plugin = nullptr;
        return plugin;
    }

    static VstIntPtr hostCallback (AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
    {
        Plugin* host = nullptr;
        {
            const std::lock_guard<std::mutex> lock (registryLock());
            for (const auto& entry : registry())
                if (entry.first == effect)
                    host = entry.second;
            if (host == nullptr)
                host = loadingPlugin();
        }
        if (host == nullptr)
            return opcode == audioMasterVersion ? 2400 : 0;
        return host->answer (opcode, index, value, ptr, opt);
    }

    VstIntPtr answer (int opcode, int index, VstIntPtr value, void* ptr, float opt)
    {
        {
            const std::lock_guard<std::mutex> lock (callsLock);
            ++calls[opcode];
        }
        callMade.notify_all();

        VstIntPtr result = 0;
        if (hook && hook (opcode, index, value, ptr, opt, result))
            return result;

        auto copyText = [ptr] (const char* text)
        {
            if (ptr == nullptr)
                return (VstIntPtr) 0;
            std::strcpy (static_cast<char*> (ptr), text);   // the interface's strings hold 64 bytes
            return (VstIntPtr) 1;
        };

        switch (opcode)
        {
            case audioMasterVersion:               return 2400;
            case audioMasterGetSampleRate:         return (VstIntPtr) hostAnswers.sampleRate.load();
            case audioMasterGetBlockSize:          return hostAnswers.blockSize.load();
            case audioMasterGetCurrentProcessLevel: return hostAnswers.processLevel.load();
            case audioMasterSizeWindow:            return 1;
            case audioMasterGetVendorString:       return copyText ("Tests");
            case audioMasterGetProductString:      return copyText ("Test host");
            case audioMasterGetVendorVersion:      return 1;
            default:                               return 0;
        }
    }

    CallbackHook hook;
    void* library = nullptr;
    AEffect* aeffect = nullptr;
    HostAnswers hostAnswers;
    mutable std::mutex callsLock;
    std::condition_variable callMade;
    std::map<int, int> calls;
};

// Channel buffers for processReplacing: frames samples per channel, each channel
// followed by a guard zone (of guardFrames samples holding guardValue) that a check
// can read back to see that nothing was written past the block.
class Buffers
{
public:
    static constexpr float guardValue = 1.0e9f;

    Buffers (int numChannels, int frames, int guardFrames = 64)
        : length (frames),
          storage ((size_t) numChannels, std::vector<float> ((size_t) (frames + guardFrames), guardValue)),
          pointers ((size_t) numChannels)
    {
        for (size_t i = 0; i < storage.size(); ++i)
            pointers[i] = storage[i].data();
    }

    float** data() noexcept { return pointers.data(); }
    float* channel (int index) noexcept { return storage[(size_t) index].data(); }
    int frames() const noexcept { return length; }
    int numChannels() const noexcept { return (int) storage.size(); }

    void fill (float value)
    {
        for (auto& samples : storage)
            std::fill (samples.begin(), samples.begin() + length, value);
    }

    // True while every channel's guard zone is untouched.
    bool guardsIntact() const
    {
        for (const auto& samples : storage)
            for (size_t i = (size_t) length; i < samples.size(); ++i)
                if (samples[i] != guardValue)
                    return false;
        return true;
    }

private:
    int length;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
};

// A VstEvents list that owns its events: short MIDI messages and sysex dumps, in
// the order added, each at its sample position within the next block.
class Events
{
public:
    void addMidi (unsigned char status, unsigned char data1, unsigned char data2, int deltaFrames)
    {
        auto event = std::make_unique<Storage>();
        auto* midi = reinterpret_cast<VstMidiEvent*> (event.get());
        midi->type = kVstMidiType;
        midi->byteSize = (int) sizeof (VstMidiEvent);
        midi->deltaFrames = deltaFrames;
        midi->midiData[0] = status;
        midi->midiData[1] = data1;
        midi->midiData[2] = data2;
        events.push_back (std::move (event));
    }

    // The dump as given: a test may hand a null pointer or a size that does not match.
    void addSysex (char* dump, VstIntPtr bytes, int deltaFrames)
    {
        auto event = std::make_unique<Storage>();
        auto* sysex = reinterpret_cast<VstMidiSysexEvent*> (event.get());
        sysex->type = kVstSysExType;
        sysex->byteSize = (int) sizeof (VstMidiSysexEvent);
        sysex->deltaFrames = deltaFrames;
        sysex->dumpBytes = bytes;
        sysex->sysexDump = dump;
        events.push_back (std::move (event));
    }

    void clear() { events.clear(); }

    // Valid until the next change of the list.
    VstEvents* get()
    {
        const size_t bytes = sizeof (VstEvents) + events.size() * sizeof (VstEvent*);
        list.assign ((bytes + sizeof (VstIntPtr) - 1) / sizeof (VstIntPtr), 0);
        auto* header = reinterpret_cast<VstEvents*> (list.data());
        header->numEvents = (int) events.size();
        for (size_t i = 0; i < events.size(); ++i)
            header->events[i] = reinterpret_cast<VstEvent*> (events[i].get());
        return header;
    }

private:
    // Room for either kind of event, aligned for both.
    union Storage
    {
        VstMidiEvent midi;
        VstMidiSysexEvent sysex;
        Storage() { std::memset (this, 0, sizeof (*this)); }
    };

    std::vector<std::unique_ptr<Storage>> events;
    std::vector<VstIntPtr> list;   // the header and its pointers, suitably aligned
};
} // namespace vst2test
