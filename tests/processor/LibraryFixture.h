// Fixture libraries for the processor tests: instrument files with WAV samples,
// written with the shared fixture writers, and a per-test settings folder.
#pragma once

#include "files/KwoWriter.h"
#include "SettingsLocation.h"
#include "TestSupport.h"
#include "WavWriter.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace libraryfixture
{
inline bool writeSample (const std::string& path, int frames = 256)
{
    juce::File (juce::String (path)).getParentDirectory().createDirectory();
    testsupport::WavDescription wave;
    wave.channels = 1;
    wave.bits = 16;
    for (int i = 0; i < frames; ++i)
        wave.samples.push_back ((std::int32_t) (8000.0 * std::sin (i * 0.1)));
    return testsupport::writeWav (path, wave);
}

// An instrument with one group whose regions name the given sample paths (as stored
// in the file, relative to the instrument's folder or absolute).
inline bool writeInstrument (const std::string& path, const std::string& name, const std::string& vendor,
                             const std::vector<std::string>& samplePaths = {})
{
    juce::File (juce::String (path)).getParentDirectory().createDirectory();
    testsupport::KwoInstrument instrument;
    instrument.name = name;
    instrument.vendor = vendor;
    testsupport::KwoGroup group;
    group.name = "Group";
    for (const auto& sample : samplePaths)
    {
        testsupport::KwoRegion region;
        region.samplePath = sample;
        region.settings = testsupport::makeRegionSettings();
        group.regions.push_back (region);
    }
    instrument.groups.push_back (group);
    return testsupport::writeKwo (path, instrument);
}

// Number of regions of the engine's instrument that play a sound.
template <typename Instrument>
int validRegions (const Instrument& instrument)
{
    int count = 0;
    for (auto* group : instrument.groups)
        for (auto* region : group->regions)
            if (region != nullptr && region->isValid())
                ++count;
    return count;
}

// Runs the message loop until the condition holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Points the per-user configuration folder at a fresh folder for one test.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            savedConfigHome = std::make_unique<std::string> (old);
        setenv ("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }

    void TearDown() override
    {
        if (savedConfigHome != nullptr)
            setenv ("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
    }

    juce::File settingsFilePath() const
    {
        return juce::File (juce::String (config.path())).getChildFile ("Trevo Sampler Player/pluginsettings.dat");
    }

    // Writes the remembered instrument folder, so that the next processor scans it.
    void rememberFolder (const juce::String& folder)
    {
        juce::PropertiesFile file (settingsFilePath(), drn::settingsFileOptions());
        file.setValue ("1414935858.instruments", folder);
        file.saveIfNeeded();
    }

    juce::String storedValue (const juce::String& key)
    {
        juce::PropertiesFile file (settingsFilePath(), drn::settingsFileOptions());
        return file.getValue (key);
    }

    testsupport::TempFolder config;
    std::unique_ptr<std::string> savedConfigHome;
};

// A settings test without a display: no real dialog ever opens, so the processor's
// messages and folder choosers are answered by the tests themselves.
class HeadlessSettingsTest : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        if (const char* display = std::getenv ("DISPLAY"))
            savedDisplay = std::make_unique<std::string> (display);
        unsetenv ("DISPLAY");
    }

    void TearDown() override
    {
        if (savedDisplay != nullptr)
            setenv ("DISPLAY", savedDisplay->c_str(), 1);
        SettingsTest::TearDown();
    }

private:
    std::unique_ptr<std::string> savedDisplay;
};
} // namespace libraryfixture
