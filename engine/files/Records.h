// The three fixed-size records that hold every stored parameter of an
// instrument. They are a storage format: instrument files and host state carry
// them verbatim, so the layout is fixed (little-endian, exact sizes and
// offsets, checked below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert (sizeof (float) == 4, "records need 32-bit floats");

// Codes of the fields that choose a mode, as the records store them.
enum VoiceMode : std::int32_t { voiceModePoly = 0, voiceModeMono = 1, voiceModeLegato = 2 };
enum LfoDestination : std::int32_t { lfoToNone = 0, lfoToPitch = 1, lfoToAmplitude = 2, lfoToPan = 3 };
enum PickMode : std::int32_t { pickStack = 0, pickRoundRobin = 1, pickRandomRobin = 2, pickTotalRandom = 3 };
// Once plays to the end and stops on release; one-shot plays to the end whatever
// the release; loop repeats loopStart..loopEnd while the note is held.
enum LoopMode : std::int32_t { loopOnce = 0, loopOneShot = 1, loopRepeat = 2 };
enum Interpolation : std::int32_t { interpolationLinear = 0, interpolationHermite = 1, interpolationOptimal2x = 2 };
// 0 is no filter; 1 .. 9 choose a design.
enum FilterType : std::int32_t { filterNone = 0 };

struct MInstrumentSettings
{
    std::int32_t streamFrames;           //   0 frames per streaming buffer / preloaded head (in use)
    std::int32_t storedStreamFrames;     //   4 stored choice for streamFrames
    std::int32_t sample16Bit;            //   8 flag: 16-bit sample memory (in use)
    std::int32_t storedSample16Bit;      //  12
    std::int32_t streaming;              //  16 flag: voices stream from disk (in use)
    std::int32_t storedStreaming;        //  20
    std::int32_t voiceCount;             //  24 voices in the pool (in use)
    std::int32_t storedVoiceCount;       //  28
    std::int32_t interpolation;          //  32 0 linear, 1 Hermite, 2 optimal 2x
    std::int32_t velocityCurve;          //  36
    std::int32_t voiceMode;              //  40 0 poly, 1 mono, 2 legato
    float glideTime;                     //  44 ms
    float volume;                        //  48 dB
    float pan;                           //  52 -1..1
    std::int32_t lfoShape;               //  56
    std::int32_t lfoDestination;         //  60 0 none, 1 pitch, 2 amplitude, 3 pan
    std::int32_t modulationSource;       //  64 0 none, 1 mod wheel, 2 aftertouch, 3 velocity
    float lfoRate;                       //  68 Hz
    float lfoDepth;                      //  72 0..1
    float effectDepth;                   //  76 controller 91 / 127, stored only
    std::int32_t velocityFloor;          //  80 dB
    std::int32_t velocityOffset;         //  84 dB
    std::int32_t reserved88;             //  88
    std::int32_t filterType;             //  92 0 none, 1 low-pass, 2 high-pass (1..9 design n-1)
    float filterCutoff;                  //  96 0..1 -> 20 + 19980 * value Hz
    std::int32_t colour;                 // 100 0xAARRGGBB
    std::int32_t hardClip;               // 104 flag
    std::int32_t distortionOn;           // 108
    float distortionDrive;               // 112
    float distortionGain;                // 116
    float distortionMix;                 // 120
    std::int32_t fixedVelocity;          // 124 1..127 fixed, else played velocity
    std::int32_t cabinetOn;              // 128
    std::int32_t delaySyncRight;         // 132
    std::int32_t delayOn;                // 136
    float delayTime;                     // 140 s
    std::int32_t delaySyncLeft;          // 144
    float delayFeedback;                 // 148
    float delayMix;                      // 152
    std::int32_t chorusOn;               // 156
    float chorusRate;                    // 160
    float chorusDepth;                   // 164
    float chorusMix;                     // 168
    std::int32_t reverbOn;               // 172
    float reverbSize;                    // 176
    float reverbDamping;                 // 180
    float reverbWidth;                   // 184
    float reverbMix;                     // 188
    std::uint8_t reserved192[400];       // 192
};

struct MGroupSettings
{
    std::int32_t rule;                   //   0 0 Always, 1 Channel, 2 Note, 3 Controller, 4 Program, 5 Manual
    std::int32_t channel;                //   4
    std::int32_t keyswitchNote;          //   8
    std::int32_t controller;             //  12
    std::int32_t controllerLow;          //  16
    std::int32_t controllerHigh;         //  20
    std::int32_t program;                //  24
    std::int32_t pickMode;               //  28 0 Stack, 1 Round Robin, 2 Random Robin, 3 Total Random
    float attackScale;                   //  32
    float decayScale;                    //  36
    float sustainScale;                  //  40
    float releaseScale;                  //  44
    std::int32_t keyLow;                 //  48
    std::int32_t keyHigh;                //  52
    std::int32_t velocityHigh;           //  56
    std::int32_t velocityLow;            //  60
    std::int32_t releaseTrigger;         //  64 flag
    float releaseDecay;                  //  68 ms
    float volume;                        //  72 dB, -30 or less mutes
    std::int32_t disabled;               //  76 flag
    std::int32_t outputPair;             //  80 0..15
    float pan;                           //  84
    std::int32_t active;                 //  88 flag
    float tune;                          //  92 semitones
    std::uint8_t reserved96[484];        //  96
};

struct MRegionSettings
{
    std::int32_t rootKey;                //   0
    std::int32_t keyLow;                 //   4
    std::int32_t keyHigh;                //   8
    std::int32_t velocityHigh;           //  12
    std::int32_t velocityLow;            //  16
    std::int32_t loopMode;               //  20 0 once, 1 one-shot, 2 loop
    std::uint64_t start;                 //  24 first frame played
    std::uint64_t end;                   //  32 end of the played range
    std::uint64_t loopStart;             //  40
    std::uint64_t loopEnd;               //  48
    float volume;                        //  56 dB
    float pan;                           //  60
    float attack;                        //  64 ms
    float decay;                         //  68 ms
    float sustain;                       //  72 dB
    float release;                       //  76 ms
    float tune;                          //  80 cents
    std::int32_t fixedPitch;             //  84 flag
    std::int32_t ignoreVelocity;         //  88 flag
    std::int32_t chokeGroup;             //  92
    std::uint8_t reserved96[512];        //  96
};

static_assert (std::is_trivially_copyable<MInstrumentSettings>::value, "record must copy as bytes");
static_assert (std::is_trivially_copyable<MGroupSettings>::value, "record must copy as bytes");
static_assert (std::is_trivially_copyable<MRegionSettings>::value, "record must copy as bytes");
static_assert (sizeof (MInstrumentSettings) == 592, "MInstrumentSettings is 592 bytes");
static_assert (sizeof (MGroupSettings) == 580, "MGroupSettings is 580 bytes");
static_assert (sizeof (MRegionSettings) == 608, "MRegionSettings is 608 bytes");

static_assert (offsetof (MInstrumentSettings, interpolation) == 32, "layout");
static_assert (offsetof (MInstrumentSettings, glideTime) == 44, "layout");
static_assert (offsetof (MInstrumentSettings, lfoRate) == 68, "layout");
static_assert (offsetof (MInstrumentSettings, velocityFloor) == 80, "layout");
static_assert (offsetof (MInstrumentSettings, filterType) == 92, "layout");
static_assert (offsetof (MInstrumentSettings, colour) == 100, "layout");
static_assert (offsetof (MInstrumentSettings, fixedVelocity) == 124, "layout");
static_assert (offsetof (MInstrumentSettings, delayOn) == 136, "layout");
static_assert (offsetof (MInstrumentSettings, delaySyncLeft) == 144, "layout");
static_assert (offsetof (MInstrumentSettings, chorusOn) == 156, "layout");
static_assert (offsetof (MInstrumentSettings, reverbOn) == 172, "layout");
static_assert (offsetof (MInstrumentSettings, reverbMix) == 188, "layout");
static_assert (offsetof (MInstrumentSettings, reserved192) == 192, "layout");
static_assert (offsetof (MGroupSettings, pickMode) == 28, "layout");
static_assert (offsetof (MGroupSettings, keyLow) == 48, "layout");
static_assert (offsetof (MGroupSettings, releaseTrigger) == 64, "layout");
static_assert (offsetof (MGroupSettings, outputPair) == 80, "layout");
static_assert (offsetof (MGroupSettings, active) == 88, "layout");
static_assert (offsetof (MGroupSettings, tune) == 92, "layout");
static_assert (offsetof (MGroupSettings, reserved96) == 96, "layout");
static_assert (offsetof (MRegionSettings, loopMode) == 20, "layout");
static_assert (offsetof (MRegionSettings, start) == 24, "layout");
static_assert (offsetof (MRegionSettings, loopEnd) == 48, "layout");
static_assert (offsetof (MRegionSettings, volume) == 56, "layout");
static_assert (offsetof (MRegionSettings, release) == 76, "layout");
static_assert (offsetof (MRegionSettings, chokeGroup) == 92, "layout");
static_assert (offsetof (MRegionSettings, reserved96) == 96, "layout");

// Defaults of a new record. Instrument: all zero, the four pairs of the first
// 32 bytes as a new instrument has them, then the values resetSettings sets.
void setInstrumentSettingsDefaults (MInstrumentSettings& s) noexcept;
// resetSettings's part: the playing and effect defaults, leaving the first 32
// bytes, voice mode, glide, filter, colour, switches and sync indices alone.
void resetInstrumentSettingsFields (MInstrumentSettings& s) noexcept;
void setGroupSettingsDefaults (MGroupSettings& s) noexcept;
