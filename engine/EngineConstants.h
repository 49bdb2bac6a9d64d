// Fixed sizes and limits of the engine, all in namespace engine. The plug-in's
// own values (buses, waits, folder walks) are in processor/ProcessorConstants.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine
{

// ---- conversion tables ----
// Pitch table: one entry per cent over plus and minus 24 semitones.
constexpr int pitchTableCentsRange = 2400;
constexpr int pitchTableSize = 2 * pitchTableCentsRange + 1;   // 4801
// Gain table: one entry per hundredth of a decibel from -60 dB to 0 dB.
constexpr int gainTableHundredthsRange = 6000;
constexpr int gainTableSize = gainTableHundredthsRange + 1;    // 6001
// Velocity curves: one entry per MIDI velocity.
constexpr int velocityCurveSize = 128;

// ---- sample files ----
// Conversion scratch of the WAVE reader: 44100 frames of 24-bit stereo. Reads
// that need conversion go through it in pieces of whole frames.
constexpr int soundScratchBytes = 264600;
// Size of the header in front of an embedded sound record.
constexpr int embeddedSoundHeaderBytes = 24;
// Sample rates a sound may declare; anything outside is taken as corrupt.
constexpr std::int32_t minSoundSampleRate = 1000;
constexpr std::int32_t maxSoundSampleRate = 1536000;

// ---- distortion and speaker cabinet ----
// Sub-steps of the distortion per input sample.
constexpr int distortionOversampling = 8;
// Diode clipper table: inputs -5 to 5 in steps of 0.001.
constexpr int clipperTableSize = 10001;
constexpr int clipperTableCentre = 5000;      // index of input 0
constexpr float clipperStepsPerUnit = 1000.0f;
// Inputs beyond this magnitude are clamped before the table read, so every
// tap of the four-point interpolation stays inside the table.
constexpr float clipperInputLimit = 4.5f;
// Steps of the distortion's drive, gain and mix ramps.
constexpr int distortionRampSteps = 441;
// Block size of the cabinet convolver's head (the per-call transform length is twice this).
constexpr int cabinetConvolverBlockSize = 128;

// ---- MIDI queue ----
// Events the queue holds between two blocks; further events are dropped (and
// counted) so that the queue never allocates on the audio thread.
constexpr std::size_t midiQueueCapacity = 4096;

// ---- sample files (writing) ----
// Frames per piece when a sound is copied into an embedded record.
constexpr int embeddedWriteFrames = 44100;

// ---- effects: delay, chorus, reverb, effect rack ----
// Samples per delay line: 8 seconds at 192 kHz. Allocated once; a delay length
// is never allowed to exceed it.
constexpr std::int32_t delayLineSamples = 1536000;
// Ramp length of every effect ramp at construction, in steps.
constexpr int effectRampSteps = 441;
// Longest chorus line in samples (0.1 s at 768 kHz); the chorus delays stay far
// below this.
constexpr std::int32_t chorusMaxLineSamples = 76800;
// Comb and all-pass filters per reverb channel.
constexpr int reverbNumCombs = 8;
constexpr int reverbNumAllPasses = 4;
// Extra length of the right channel's reverb filters, in samples.
constexpr int reverbStereoSpread = 23;
// Entries of the delay sync table (index 0 selects the free time).
constexpr int delaySyncEntries = 14;
// Samples per chunk in the block forms of the effects (stack scratch).
constexpr int effectChunkSamples = 256;

// ---- instrument files and record sanitiser ----
// Reading limit of the short strings of an instrument file (names, paths, extra text).
constexpr int instrumentStringLimit = 1024;
// Reading limit of the skin layout XML.
constexpr int skinXmlLimit = 52428800;
// Largest skin background image field (the image file's bytes) that loads: half the
// memory its decoded pixels may take (skinMaxImageBytes), and the size of the largest
// image a skin text may carry.
constexpr std::int32_t skinImageLimit = 64 * 1024 * 1024;
// Lowest version of the instrument file format that loads.
constexpr int minInstrumentFileVersion = 200;
// Size of the answer buffer of a locate-missing-file request.
constexpr int locateAnswerBytes = 512;
// Failed locate requests after which a load stops asking.
constexpr int maxFailedLocateRequests = 3;
// Voice pool size: at least one voice, and a cap that keeps the pool's stream
// buffers within a sane amount of memory.
constexpr int minVoiceCount = 1;
constexpr int maxVoiceCount = 128;
// Frames per stream buffer and preloaded head: far above the largest pitch step
// a voice can take per sample, and capped so a pool of stream buffers stays sane.
constexpr int minStreamFrames = 4096;
constexpr int maxStreamFrames = 131072;
// Choices in range for the records.
constexpr int maxInterpolation = 2;
constexpr int maxFilterType = 9;
constexpr int maxOutputPair = 15;
constexpr int maxMidiValue = 127;

// ---- block render ----
// Samples rendered together between two events, by the instrument and by each
// voice's block render (the size of their per-sample scratch arrays).
constexpr int renderChunkSize = 256;
// Highest frequency any filter is designed at, as a share of the sample rate
// (filterdesign::belowNyquist): keeps every design below Nyquist and stable at
// every rate. The instrument filter's 20 kHz stays 20 kHz from 40.9 kHz up, the
// delay's 12 kHz low-pass stays 12 kHz from 24.5 kHz up.
constexpr double filterMaxFrequencyRatio = 0.49;

// ---- disk streaming ----
// Wake-ups the streaming thread's semaphore holds; further ones are dropped
// (their requests are served by a later pass).
constexpr int streamingSemaphoreMaximum = 999;
// Longest time an offline render waits for one stream buffer before it plays
// silence instead (a refill that cannot arrive must not hang the render).
constexpr int offlineStreamWaitMilliseconds = 10000;

// ---- host parameters and saved state ----
// Longest path field of a saved state, its terminating zero included.
constexpr std::size_t savedPathBytes = 4096;
// Host parameters: 6 instrument values, 17 effect values, 7 values for each of
// 10 groups.
constexpr int numHostParameters = 93;
constexpr int numGroupParameterSets = 10;
// Ranges of the host parameters (instrument/SettingsFields.h). They bound what the
// host can write, not what an instrument file or a saved state may hold.
constexpr float minVolumeDb = -60.0f;
constexpr float maxVolumeDb = 6.0f;
constexpr float maxGlideTimeMs = 1000.0f;    // the host's 0 to 1 second
constexpr float minLfoRate = 0.001f;
constexpr float maxLfoRate = 20.0f;
constexpr float maxDelayTime = 8.0f;         // seconds; the delay ignores longer times
constexpr float maxGroupTune = 12.0f;        // semitones either way
constexpr float maxEnvelopeScale = 2.0f;

// ---- record sanitiser: bounds that keep gain and pitch arithmetic sound ----
// Highest level in dB that each of the four gain terms of a voice may give:
// instrument volume, group volume, region volume and the velocity term
// (curve value x |floor + offset| + floor). Together at most 4 x 96 = 384 dB,
// a factor below 2^64, half the exponent range of a float: the other half is
// left for sample values, interpolation overshoot, the sum of every voice, the
// filter and the effects, so no product on the way to the output can overflow.
// Lower levels never overflow (they only reach a gain of 0) and are not bounded.
constexpr std::int32_t maxGainTermDb = 96;
// Lowest velocity floor (dB). The velocity term is computed in single
// precision; with a floor of at least -2^20 the offset that keeps the term
// within maxGainTermDb is below 2^21 + 96, every integer involved is exact in
// a float and the computed term stays within a fraction of a dB of the bound.
constexpr std::int32_t minVelocityFloorDb = -(1 << 20);
// Transposition either way: group tune in semitones, region tune in cents.
// Together at most 240 semitones (20 octaves). Add the note against the root
// key and any glide (together within 127 semitones), the pitch bend (range up to
// 127 semitones), the LFO (1 semitone) and the sample-rate ratio (up to
// 1,536,000 Hz against an output of 1 Hz, 20.6 octaves): the pitch step stays
// below 2^62, finite, and a sample position never overflows a 64-bit integer.
constexpr float maxGroupTuneSemitones = 120.0f;
constexpr float maxRegionTuneCents = 12000.0f;

// ---- limits against hostile instrument and sample files ----
// Sample memory a load may take: this allowance plus the factor times the sample
// data present in its files (8-bit WAVE data held as floats takes four times its
// bytes; heads of regions that start at different points take some more).
constexpr std::uint64_t sampleMemoryAllowanceBytes = 64ull << 20;
constexpr std::uint64_t sampleMemoryBytesFactor = 8;
// Blocks of this many bytes or more (sample memory, stream buffers, delay lines)
// take pages of their own from the system, so that freeing them gives the memory
// straight back; smaller ones come from the heap (BlockMemory.h). The C library's
// own first choice for the size of block worth pages of its own: a second of 16-bit
// mono sample data at 44.1 kHz (88 KB) stays in the heap, a voice's pair of stream
// buffers at the default stream length (353 KB or more) does not.
constexpr std::size_t pagedBlockBytes = 128u << 10;
// Float samples are read into -limit..limit (about +30 dB above full scale):
// finite values beyond it only overflow the mix and the effects' states.
constexpr float maxFloatSampleMagnitude = 32.0f;
// Largest pitch step (frames per output sample), whatever the tune, bend, glide
// and LFO ask for: far beyond any audible use, small enough that positions stay
// finite and exact. Streaming voices are held below their buffer length too.
constexpr double maxPitchStep = 4503599627370496.0;   // 2^52

// ---- skin layout (read by the editor) ----
// Every figure below is far above what a real skin needs; a skin past one of them is
// refused like a skin that does not parse, so a shared library cannot exhaust the
// host's memory or keep its message thread busy.
// Largest width and height of a skin image, in pixels: what an image costs is bounded
// by the memory its pixels take (skinMaxImageBytes); the side only keeps an image
// within what the decoders and the framework's images take, far beyond the longest
// knob or meter filmstrip (128 frames of 128 pixels are 16,384 pixels long). A row is
// at most 256 KiB, and no pixel offset within the budget passes the int range.
constexpr int skinMaxImageSide = 65536;
// Largest width and height of the skin panel, in pixels. The window draws through an
// image of the panel's size (four bytes a pixel, 64 MiB at the largest side), and so
// does the host's window that holds it.
constexpr int skinMaxPanelSide = 4096;
// Deepest element nesting of a skin layout (the XML parser recurses per level).
constexpr int skinMaxNestingDepth = 64;
// Memory all decoded images of one skin may take together, the background image and
// the decoders' own buffers included: twice a background of the largest panel. With
// the panel's window image and the skin text while it is read, an open editor took at
// most about 230 MB above its instrument without one, and a host's window of the
// panel's size takes about 70 MB more (README, "Limits").
constexpr std::uint64_t skinMaxImageBytes = 128ull * 1024 * 1024;
// Scans of one progressive JPEG skin image; each scan passes over the whole frame, so
// a small file of thousands of scans would take minutes to decode (a photo has about 10).
constexpr int skinMaxJpegScans = 100;
// Elements and runs of text, and attributes, of one skin layout: each becomes a node
// of about a hundred bytes when the layout is parsed. A skin of 1,000 widgets with
// twenty attributes each stays far below.
constexpr int skinMaxNodes = 65536;
constexpr int skinMaxAttributes = 262144;
// Different element and attribute names of one skin layout (a skin uses a few dozen,
// and one tag per image number): the framework keeps every name in one sorted list
// for the whole process, which grows with the square of the names put in.
constexpr int skinMaxNames = 4096;
// Widgets of one skin.
constexpr int skinMaxWidgets = 1000;
// Pixels the widgets cover in all, each counted inside the panel: at most the
// largest panel once over.
constexpr std::int64_t skinMaxPaintedArea = (std::int64_t) skinMaxPanelSide * skinMaxPanelSide;
// Pixels the level and VU meters cover in all; they repaint on every level refresh.
constexpr std::int64_t skinMaxMeterArea = 4ll * 1024 * 1024;
// Characters of one attribute value of a skin element.
constexpr int skinMaxAttributeChars = 4096;
// Character references ("&amp;", "&#233;") in all attribute values of a skin: the
// parser copies a value once more for each of its references.
constexpr int skinMaxAttributeReferences = 65536;
// Characters of the texts ("8") of all widgets together; each is laid out when painted.
constexpr int skinMaxTextChars = 65536;
// Digits of one group mask; its decimal parse grows with the square of the digits.
// 256 digits name groups beyond the 800th.
constexpr int skinMaxGroupMaskDigits = 256;
} // namespace engine
