/*
 * Keeps a process-wide list of instrument pointers and a count of engine instances. Every function
 * holds one shared mutex for its whole body.
 */
#include "EngineStatics.h"

#include "platform/Platform.h"

#include <algorithm>
#include <vector>

namespace
{
// The lock is a function-local static, so it exists on first use whatever order other files'
// statics are built in.
plat::Mutex& registryLock()
{
    static plat::Mutex lock;
    return lock;
}

std::vector<MInstrument*>& registry()
{
    static std::vector<MInstrument*> list;
    return list;
}

int instanceCount = 0;
} // namespace

void registerInstrument (MInstrument* instrument)
{
    plat::ScopedLock lock (registryLock());
    registry().push_back (instrument);
}

void unregisterInstrument (MInstrument* instrument)
{
    plat::ScopedLock lock (registryLock());
    auto& list = registry();
    auto it = std::find (list.begin(), list.end(), instrument);
    if (it != list.end())
        list.erase (it);
}

void initEngineStatics()
{
    plat::ScopedLock lock (registryLock());
    ++instanceCount;
}

void releaseEngineStatics()
{
    plat::ScopedLock lock (registryLock());
    // An unmatched release leaves the count at 0 instead of taking it below zero.
    if (instanceCount > 0)
        --instanceCount;
}

int getEngineInstanceCount()
{
    plat::ScopedLock lock (registryLock());
    return instanceCount;
}
