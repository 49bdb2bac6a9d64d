#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport
{
TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "drn-test-XXXXXX").string();
    if (char* made = mkdtemp (pattern.data()))
        folder = made;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    if (! folder.empty())
        std::filesystem::remove_all (folder, ec);
}
} // namespace testsupport
