/*
 * Sets up regions and gives access to their sound. Every constructor zeroes the settings record
 * and stores the owning instrument; only the group form also stores the group. loadSound reports
 * false, the size and rate getters report zero, getFrame writes silence to both channels and
 * readBlock hands back the position it was given.
 */
#include "MRegion.h"

#include "MSoundFile.h"

#include <cstring>

// The file forms leave group null, so MVoice::start uses a group tune of 0 for them.
MRegion::MRegion (MInstrument* owner, const std::string&, std::FILE*, std::int64_t) : instrument (owner) { std::memset (&settings, 0, sizeof (settings)); }
MRegion::MRegion (MInstrument* owner, std::unique_ptr<MSoundFile>, const std::string&, std::FILE*, std::int64_t) : instrument (owner) { std::memset (&settings, 0, sizeof (settings)); }
MRegion::MRegion (MInstrument* owner, MGroup* ownerGroup) noexcept : instrument (owner), group (ownerGroup) { std::memset (&settings, 0, sizeof (settings)); }
MRegion::~MRegion() = default;
bool MRegion::loadSound (const std::string&, std::FILE*, std::int64_t) { return false; }
bool MRegion::loadSound (std::unique_ptr<MSoundFile>, const std::string&, std::FILE*, std::int64_t) { return false; }
void MRegion::preloadHead() {}
void MRegion::loadWholeSample() {}
std::uint64_t MRegion::readFrames (void*, std::uint64_t, std::uint64_t) { return 0; }
std::uint64_t MRegion::readBlock (std::uint64_t position, void*) { return position; }
void MRegion::getFrame (std::uint64_t, float& left, float& right) const noexcept { left = right = 0.0f; }
void MRegion::updateCoefficients() {}
void MRegion::clampPoints() {}
std::int32_t MRegion::getNumChannels() const noexcept { return 0; }
std::int32_t MRegion::getSampleRate() const noexcept { return 0; }
std::int64_t MRegion::getNumFrames() const noexcept { return 0; }
bool MRegion::allocateMemory (std::uint64_t) { return false; }
void MRegion::freeMemory() noexcept {}
