// Helpers shared by the test programs: fixture writers for instrument and WAV
// files, temporary folders.
#pragma once

#include "instrument/KWODelegate.h"
#include "platform/Platform.h"

#include <string>

namespace testsupport
{
// An engine delegate that counts the notifications it receives, answers every
// progress report with "go on" and never finds a missing file.
struct CountingDelegate : KWODelegate
{
    int groups = 0, parameters = 0;
    bool reportLoadProgress (float, const std::string&, const std::string&) override { return true; }
    bool spareQuery() override { return true; }
    void groupsChanged() override { ++groups; }
    void locateMissingFile (const std::string&, char result[512]) override { result[0] = 0; }
    void parametersChanged() override { ++parameters; }
    void spareNotice() override {}
};

// A fresh, empty temporary folder, removed when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::string& path() const noexcept { return folder; }
    // Joined with the system's separator, as the engine joins sample paths.
    std::string file (const std::string& name) const { return folder + plat::nativeSeparator + name; }

private:
    std::string folder;
};
} // namespace testsupport
