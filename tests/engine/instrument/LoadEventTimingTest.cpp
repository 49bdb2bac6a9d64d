// When events queued around an instrument load are dispatched: the controller
// reset that every load queues, and notes from the host (with their sample
// positions) and from the editor (stamped from the clock).
#include "MidiHarness.h"
#include "files/KwoWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace midiharness;

namespace
{
constexpr int blockSize = 256;
constexpr float rate = 48000.0f;

// Records, for every note it starts, whether the controller reset had already
// been dispatched: the sustain pedal up and the modulation wheel back at 0.
class ProbeVoice : public FakeVoice
{
public:
    ProbeVoice (MInstrument& owner, int slotNumber, std::vector<bool>* resetSeen)
        : FakeVoice (owner, slotNumber, nullptr), seen (resetSeen) {}

    bool start (MRegion* newRegion, std::uint8_t n, std::uint8_t velocity, std::uint8_t tag) override
    {
        seen->push_back (! instrument.sustainPedal && instrument.controllerValues[1] == 0
                         && instrument.controllerValues[64] == 0);
        return FakeVoice::start (newRegion, n, velocity, tag);
    }

private:
    std::vector<bool>* seen;
};

// An instrument file with one always-active group and one embedded region on every key.
std::string writeOneRegionInstrument (testsupport::TempFolder& folder)
{
    testsupport::KwoInstrument k;
    k.embedded = true;
    k.settings.storedStreaming = 0;
    k.settings.storedVoiceCount = 8;
    testsupport::KwoGroup g;
    g.name = "All";
    g.settings.active = 1;
    testsupport::KwoRegion r;
    r.samplePath = "tone.wav";
    r.settings = testsupport::makeRegionSettings();
    r.sound.samples.assign (2000, 0.5f);
    g.regions.push_back (r);
    k.groups.push_back (g);
    const std::string path = folder.file ("one.kwo");
    return testsupport::writeKwo (path, k) ? path : std::string();
}

// The samples of a rendered channel at which a new voice came in (the level rises
// by a whole voice from one sample to the next).
std::vector<int> noteStarts (const std::vector<float>& channel)
{
    std::vector<int> starts;
    float previous = 0.0f;
    for (int i = 0; i < (int) channel.size(); ++i)
    {
        if (channel[(size_t) i] - previous > 0.3f)
            starts.push_back (i);
        previous = channel[(size_t) i];
    }
    return starts;
}

enum class Source
{
    host,               // the audio thread, with its sample position, before the block
    editorDuringLoad,   // the message thread, stamped while the load runs
    editorAfterLoad     // the message thread, stamped after the load, before the next block
};

struct Note
{
    Source source;
    int offset;         // host notes only
};
} // namespace

TEST (LoadEventTiming, NotesAfterALoadStartAtTheirOwnSampleAfterTheReset)
{
    testsupport::TempFolder folder;
    const std::string path = writeOneRegionInstrument (folder);
    ASSERT_FALSE (path.empty());

    enum class Before { nothing, blocks, controller121 };
    struct Case
    {
        const char* what;
        Before before;
        std::vector<Note> notes;
        std::vector<int> expectedStarts;
    };
    const Case cases[] = {
        { "first load, host note at 0",              Before::nothing, { { Source::host, 0 } },   { 0 } },
        { "first load, host note mid-block",         Before::nothing, { { Source::host, 100 } }, { 100 } },
        { "first load, host note on the last sample", Before::nothing, { { Source::host, 255 } }, { 255 } },
        { "first load, host notes at 0, 100 and 255", Before::nothing,
          { { Source::host, 0 }, { Source::host, 100 }, { Source::host, 255 } }, { 0, 100, 255 } },
        { "load after playing, host notes at 7 and 200", Before::blocks,
          { { Source::host, 7 }, { Source::host, 200 } }, { 7, 200 } },
        { "editor note during the load, host note mid-block", Before::blocks,
          { { Source::editorDuringLoad, 0 }, { Source::host, 120 } }, { 0, 120 } },
        { "editor note after the load, host note on the last sample", Before::nothing,
          { { Source::editorAfterLoad, 0 }, { Source::host, 255 } }, { 0, 255 } },
        { "reset by controller 121 in the block before, host note mid-block", Before::controller121,
          { { Source::host, 100 } }, { 100 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Harness h;
        MInstrument& in = h.instrument;
        in.setSampleRate (rate);
        clockValue() = 5.0e6;   // a machine that has been up for over an hour

        if (c.before != Before::nothing)
        {
            h.addRegion (in.getGroup (0), 0, 127);
            h.controller (64, 127);
            h.controller (1, 100);
            h.render (blockSize);
            clockValue() += 5.0;
            if (c.before == Before::controller121)
            {
                in.queueMidiEvent (0xB0, 0, 121, 0, 10);
                h.render (blockSize);
                clockValue() += 1.0;   // the reset is queued during that block
            }
        }
        else
        {
            // Controllers that an earlier instrument left behind.
            in.sustainPedal = true;
            in.controllerValues[1] = 100;
            in.controllerValues[64] = 127;
        }

        auto fromMessageThread = [&] (Source source)
        {
            for (const auto& note : c.notes)
                if (note.source == source)
                {
                    std::thread ([&in] { in.queueMidiEvent (0x90, 0, 60, 100); }).join();
                    ++clockValue();
                }
        };

        if (c.before != Before::controller121)
        {
            // A load as the processor runs it: suspended, and long enough for the clock to move on.
            in.setSuspended (true);
            ASSERT_TRUE (in.loadInstrumentFile (path));
            clockValue() += 3000.0;
            fromMessageThread (Source::editorDuringLoad);
            in.setSuspended (false);
        }

        // The recording voices stand in for the loaded instrument's voices.
        std::vector<bool> resetSeen;
        in.voices.clear();
        in.voiceArray.clear();
        in.settings.voiceCount = 8;
        for (int slot = 0; slot < 8; ++slot)
        {
            in.voices.push_back (std::make_unique<ProbeVoice> (in, slot, &resetSeen));
            in.voiceArray.push_back (in.voices.back().get());
        }
        in.masterGain = in.masterGainTarget = 1.0f;
        in.settings.hardClip = 0;   // three voices may sum above 1

        clockValue() += 2.0;
        fromMessageThread (Source::editorAfterLoad);
        int key = 60;
        for (const auto& note : c.notes)
            if (note.source == Source::host)
                in.queueMidiEvent (0x90, 0, (std::uint8_t) ++key, 100, note.offset);

        const auto out = h.render (blockSize);
        EXPECT_EQ (noteStarts (out[0]), c.expectedStarts);
        ASSERT_EQ (resetSeen.size(), c.expectedStarts.size());
        for (size_t i = 0; i < resetSeen.size(); ++i)
            EXPECT_TRUE (resetSeen[i]) << "note " << i << " started before the controller reset";
        EXPECT_FALSE (in.sustainPedal);
        EXPECT_TRUE (in.processingEvents.empty());
        EXPECT_EQ (in.pendingEvents.size(), 0u);
    }
}

// Once blocks run again, an editor event keeps its distance from the block start:
// 2 ms into a block at 48 kHz it is dispatched at sample 96 of the next block.
TEST (LoadEventTiming, EditorEventsKeepTheirDistanceOnceBlocksRunAgain)
{
    Harness h;
    MInstrument& in = h.instrument;
    in.setSampleRate (rate);
    clockValue() = 5.0e6;
    in.setSuspended (true);
    in.setSuspended (false);
    h.dispatchBlock (blockSize);

    clockValue() += 2.0;
    std::thread ([&in] { in.queueMidiEvent (0xB0, 0, 30, 9); }).join();
    int dispatchedAt = -1;
    for (int i = 0; i < blockSize && dispatchedAt < 0; ++i)
    {
        in.dispatchMidiEvents (i, i == blockSize - 1);
        if (in.controllerValues[30] == 9)
            dispatchedAt = i;
    }
    EXPECT_EQ (dispatchedAt, 96);
}
