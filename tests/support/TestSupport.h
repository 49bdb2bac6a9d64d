// Helpers shared by the test programs: fixture writers for instrument and WAV
// files, temporary folders.
#pragma once

#include <string>

namespace testsupport
{
// A fresh, empty temporary folder, removed when the object goes.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::string& path() const noexcept { return folder; }
    std::string file (const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};
} // namespace testsupport
