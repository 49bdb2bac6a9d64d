/*
 * Creates a uniquely named, empty directory under the system temporary folder and deletes it, with
 * all its contents, when the object is destroyed. On Windows it tries random names until one can
 * be created; elsewhere mkdtemp picks the name. If creation fails, path() stays empty and the
 * destructor removes nothing.
 */
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#if ! defined (_WIN32)
 #include <unistd.h>
#endif

namespace testsupport
{
TempFolder::TempFolder()
{
#if defined (_WIN32)
    // No mkdtemp here: a random name, taken only when creating it succeeds.
    std::mt19937_64 random ((std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count()
                            ^ (std::uint64_t) std::random_device {}());
    const auto base = std::filesystem::temp_directory_path();
    // Up to 100 attempts. create_directory returns false when the name already exists, so a clash
    // just draws another number.
    for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt)
    {
        const auto candidate = base / ("drn-test-" + std::to_string (random()));
        std::error_code ec;
        if (std::filesystem::create_directory (candidate, ec))
            folder = candidate.string();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "drn-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern must be a writable buffer. On failure it
    // returns null and folder stays empty.
    if (char* made = mkdtemp (pattern.data()))
        folder = made;
#endif
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    if (! folder.empty())
        std::filesystem::remove_all (folder, ec);
}
} // namespace testsupport
