// The VST2 library under test (from the command line) and a private copy of it, as
// a user installs it: in a folder of its own, whose "<library>.instruments" folder
// beside it is the plug-in's default library, with the user's settings folder moved
// into that folder while the copy exists.
#pragma once

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vst2test
{
extern std::string libraryPath;

class LibraryCopy
{
public:
    LibraryCopy()
    {
        const std::filesystem::path built (libraryPath);
        library = folder.file (built.filename().string());
        std::error_code ec;
        copied = ! folder.path().empty() && std::filesystem::copy_file (built, library, ec);
        std::filesystem::create_directory (folder.file (built.stem().string() + ".instruments"), ec);

        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            savedConfigHome = std::make_unique<std::string> (old);
        setenv ("XDG_CONFIG_HOME", folder.file ("config").c_str(), 1);
    }

    ~LibraryCopy()
    {
        if (savedConfigHome != nullptr)
            setenv ("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
    }

    LibraryCopy (const LibraryCopy&) = delete;
    LibraryCopy& operator= (const LibraryCopy&) = delete;

    bool ok() const noexcept { return copied; }
    const std::string& path() const noexcept { return library; }
    // The plug-in's default instrument library.
    std::string instruments() const
    {
        return folder.file (std::filesystem::path (library).stem().string() + ".instruments");
    }

private:
    testsupport::TempFolder folder;
    std::string library;
    bool copied = false;
    std::unique_ptr<std::string> savedConfigHome;
};
} // namespace vst2test
