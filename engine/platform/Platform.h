// The engine's only view of the operating system: threads, counting semaphore,
// mutex, monotonic clock, module path, open-file limit, memory pages, file opening
// in UTF-8, floating-point mode and path separators. PlatformPosix.cpp implements
// it for Linux, PlatformWindows.cpp for 64-bit Windows, with the same declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat
{

// ---- clock -----------------------------------------------------------------

// Milliseconds of a monotonic clock, 64-bit so it never wraps.
std::uint64_t nowMilliseconds() noexcept;

void sleepMilliseconds (int ms) noexcept;

// ---- threads ---------------------------------------------------------------

class Thread
{
public:
    using Entry = void (*) (void* arg);

    Thread() noexcept = default;
    ~Thread();                       // joins a thread that is still joinable
    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    bool start (Entry entry, void* arg) noexcept;   // false when already started or creation fails
    void join() noexcept;                           // waits for the thread's end; no-op when not started
    bool isStarted() const noexcept { return started; }

private:
    struct Impl;
    Impl* impl = nullptr;
    bool started = false;
};

// ---- counting semaphore ----------------------------------------------------

class Semaphore
{
public:
    Semaphore (int initialCount, int maximumCount) noexcept;
    ~Semaphore();
    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

    // Adds count; fails (and adds nothing) when the count would exceed the maximum.
    bool release (int count = 1) noexcept;
    // Waits until the count is above 0 and takes one. timeoutMs < 0 waits forever.
    // Returns false on timeout.
    bool wait (int timeoutMs = -1) noexcept;
    int getCount() const noexcept;

private:
    struct Impl;
    Impl* impl;
};

// ---- mutex -----------------------------------------------------------------

class Mutex
{
public:
    Mutex() noexcept;
    ~Mutex();
    Mutex (const Mutex&) = delete;
    Mutex& operator= (const Mutex&) = delete;

    void lock() noexcept;
    bool tryLock() noexcept;
    void unlock() noexcept;

private:
    struct Impl;
    Impl* impl;
};

class ScopedLock
{
public:
    explicit ScopedLock (Mutex& m) noexcept : mutex (m) { mutex.lock(); }
    ~ScopedLock() { mutex.unlock(); }
    ScopedLock (const ScopedLock&) = delete;
    ScopedLock& operator= (const ScopedLock&) = delete;

private:
    Mutex& mutex;
};

class ScopedTryLock
{
public:
    explicit ScopedTryLock (Mutex& m) noexcept : mutex (m), locked (m.tryLock()) {}
    ~ScopedTryLock() { if (locked) mutex.unlock(); }
    bool isLocked() const noexcept { return locked; }
    ScopedTryLock (const ScopedTryLock&) = delete;
    ScopedTryLock& operator= (const ScopedTryLock&) = delete;

private:
    Mutex& mutex;
    bool locked;
};

// ---- modules and process limits ----------------------------------------------

// Full path of the loaded module (shared library or executable) that contains
// the given code address; empty when the lookup fails.
std::string modulePathOf (const void* address);

// Raises the process's limit of simultaneously open files to at least `count`
// where the hard limit allows (on Windows the C runtime's limit of open streams).
// Returns the limit in force afterwards.
int raiseOpenFileLimit (int count) noexcept;

// The process's resident memory in bytes: what it holds now and the most it has
// held since it started (what the system charges it). False when the system
// does not tell.
bool processResidentBytes (std::uint64_t& now, std::uint64_t& peak) noexcept;

// ---- memory pages ----------------------------------------------------------

// Zero-filled memory of its own straight from the system, outside the C runtime's
// heap: `bytes` rounded up to whole pages. Null for 0 bytes or when the system
// refuses. freePages, given the same byte count, hands the pages back to the system
// at once. Neither walks nor locks any allocator of the process; any thread.
void* allocatePages (std::size_t bytes) noexcept;
void freePages (void* address, std::size_t bytes) noexcept;

// ---- files -----------------------------------------------------------------

// Opens a regular file whose path is UTF-8 text; `mode` as for fopen (always
// binary on Windows). Null on failure, also for a folder or a device. On Windows
// the path goes through a UTF-16 buffer of 256 code units: a path longer than 255
// code units, or one that is not valid UTF-8, does not open.
std::FILE* openFileUtf8 (const char* utf8Path, const char* mode) noexcept;
inline std::FILE* openFileUtf8 (const std::string& utf8Path, const char* mode) noexcept { return openFileUtf8 (utf8Path.c_str(), mode); }

// 64-bit file positioning. seek returns false on failure; tell returns -1.
bool fileSeek (std::FILE* f, std::int64_t offset, int whence) noexcept;
std::int64_t fileTell (std::FILE* f) noexcept;
// Size of an open file in bytes, or -1. Leaves the position unchanged.
std::int64_t fileSize (std::FILE* f) noexcept;

// What makes a file the same file, whatever path named it: another spelling of
// the path, a symbolic or a hard link all lead to one identity. The device (or
// volume) and the file's number there, with its size and modification time, so
// that a file replaced under a reused number is not taken for the old one.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t fileLow = 0, fileHigh = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;

    bool operator== (const FileIdentity& o) const noexcept
    {
        return device == o.device && fileLow == o.fileLow && fileHigh == o.fileHigh && size == o.size && modified == o.modified;
    }
    bool operator!= (const FileIdentity& o) const noexcept { return ! (*this == o); }
};

// The identity of the file behind an open stream; false when the system does not
// tell (the identity is then left as it was).
bool fileIdentity (std::FILE* f, FileIdentity& identity) noexcept;

bool fileExists (const std::string& utf8Path) noexcept;
bool directoryExists (const std::string& utf8Path) noexcept;

// ---- paths -----------------------------------------------------------------

#if defined (_WIN32)
constexpr char nativeSeparator = '\\';
constexpr bool drivePathsAreNative = true;
#else
constexpr char nativeSeparator = '/';
constexpr bool drivePathsAreNative = false;
#endif

inline bool isPathSeparator (char c) noexcept { return c == '/' || c == '\\'; }

// A path written on either platform ('\' or '/') with native separators.
std::string toNativePath (std::string path);

// True for a Windows drive path ("C:\..." or "C:/...").
bool isDrivePath (const std::string& path) noexcept;

// True for a path that cannot name a file on this system: a Windows drive path
// anywhere but on Windows.
inline bool isForeignDrivePath (const std::string& path) noexcept { return ! drivePathsAreNative && isDrivePath (path); }

// ---- floating point ----------------------------------------------------------

// Switches flush-to-zero and denormals-are-zero on for the calling thread and
// leaves them on.
void enableFlushToZero() noexcept;

// Switches flush-to-zero and denormals-are-zero on for its lifetime and restores
// the previous mode afterwards.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept;
    ~ScopedFlushToZero();
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
    std::uint64_t saved = 0;
};

bool isFlushToZeroOn() noexcept;

} // namespace plat
