// A voice: plays one region at a time with envelope, pitch and interpolation.
#pragma once

#include <cstdint>

class MInstrument;
class MRegion;

// Every public method is virtual so a subclass can replace it. MVoice::renderBlock checks typeid
// and sends any subclass through the per-sample path that calls these slots.
class MVoice
{
public:
    // Holds the owner by reference, so the instrument must outlive the voice.
    explicit MVoice (MInstrument& owner) noexcept : instrument (owner) {}
    virtual ~MVoice() = default;
    MVoice (const MVoice&) = delete;
    MVoice& operator= (const MVoice&) = delete;

    // Returns false when the region is refused, or when the note is only kept to start after a
    // steal.
    virtual bool start (MRegion* region, std::uint8_t note, std::uint8_t velocity, std::uint8_t channelTag);
    virtual bool render (float& left, float& right);
    virtual MRegion* getRegion() const { return region; }
    virtual bool isPlaying() const { return playing; }
    virtual bool isReleasing() const { return releasing; }
    virtual void release();
    virtual void fastRelease();
    virtual void stop();
    virtual void steal();
    virtual void clearPending();
    virtual std::uint8_t getNote() const { return note; }
    virtual std::uint8_t getChannel() const { return channelTag; }
    virtual double getStartTime() const { return startTime; }
    virtual void setStartTime (double t) { startTime = t; }
    virtual bool isSustained() const { return sustained; }
    virtual void setSustained (bool s) { sustained = s; }
    virtual bool isPendingNote (std::uint8_t n, std::uint8_t tag) const;

protected:
    MInstrument& instrument;
    MRegion* region = nullptr;
    // playing is set by start and cleared by stop; releasing is set by release or fastRelease.
    bool playing = false, releasing = false, sustained = false;
    double startTime = 0.0;
    std::uint8_t note = 0, channelTag = 0;
};
