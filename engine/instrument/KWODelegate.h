// Callbacks from the engine to its owner (the plug-in processor).
#pragma once

#include <string>

class KWODelegate
{
public:
    // Once per region while an instrument file loads; progress 0..1. Answer false to cancel the load.
    virtual bool reportLoadProgress (float progress, const std::string& groupName, const std::string& samplePath) = 0;
    virtual bool spareQuery() = 0;
    // A group joined or left the active list (any thread, the audio thread included).
    virtual void groupsChanged() = 0;
    // While loading, a sample file could not be opened: write a replacement path (UTF-8,
    // NUL-terminated, at most 511 bytes) into result, or leave it empty to give up.
    virtual void locateMissingFile (const std::string& path, char result[512]) = 0;
    // At the end of every updateParameters (any thread, the audio thread included).
    virtual void parametersChanged() = 0;
    virtual void spareNotice() = 0;

protected:
    ~KWODelegate() = default;
};
