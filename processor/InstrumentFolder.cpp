/*
 * Works out the instrument library folder: defaultInstrumentFolder derives one from the module's
 * path, and chooseInstrumentFolder keeps a remembered folder only when it is absolute and exists,
 * falling back to that default otherwise.
 */
#include "InstrumentFolder.h"

#include "platform/Platform.h"

namespace drn
{
std::string defaultInstrumentFolder (const std::string& modulePath)
{
    std::size_t separatorIndex = std::string::npos;
    // Scans backwards, so the last '\' or '/' wins; "/usr/lib/vst/DRNWin.so" stops at index 12,
    // and nameStart becomes 13.
    for (std::size_t i = modulePath.size(); i > 0; --i)
    {
        if (plat::isPathSeparator (modulePath[i - 1]))
        {
            separatorIndex = i - 1;
            break;
        }
    }

    const std::size_t nameStart = separatorIndex == std::string::npos ? 0 : separatorIndex + 1;
    const char separator = separatorIndex == std::string::npos ? plat::nativeSeparator : modulePath[separatorIndex];
    const std::string folder = separatorIndex == std::string::npos ? std::string() : modulePath.substr (0, separatorIndex);

    std::string name = modulePath.substr (nameStart);
    // The search runs over the whole path, so a dot in a folder name lies before nameStart and is
    // ignored; for "DRNWin.so" at 13, the dot at 19 gives "DRNWin".
    const std::size_t lastDot = modulePath.rfind ('.');
    if (lastDot != std::string::npos && lastDot > nameStart)
        name = modulePath.substr (nameStart, lastDot - nameStart);

    return folder + separator + name + ".instruments";
}

std::string chooseInstrumentFolder (const std::string& defaultFolder, const std::string& storedValue)
{
    // A relative path would depend on the host's working folder: never taken.
    const bool absolute = ! storedValue.empty()
                       && (plat::isPathSeparator (storedValue[0]) || plat::isDrivePath (storedValue));
    if (! absolute)
        return defaultFolder;

    // A remembered folder that no longer exists falls back to the default.
    if (plat::fileExists (storedValue) || plat::directoryExists (storedValue))
        return storedValue;

    return defaultFolder;
}
} // namespace drn
