// 64-bit Windows implementation of Platform.h (Win32 and the C runtime).
#include "platform/Platform.h"

#if defined (_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <new>
#include <vector>

#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdio.h>

namespace plat
{

namespace
{
    // UTF-8 to UTF-16 of any length, for the queries that take a wide path.
    // Empty on invalid UTF-8.
    std::wstring widen (const std::string& utf8)
    {
        if (utf8.empty())
            return {};
        const int units = MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int) utf8.size(), nullptr, 0);
        if (units <= 0)
            return {};
        std::wstring wide ((size_t) units, L'\0');
        if (MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int) utf8.size(), wide.data(), units) != units)
            return {};
        return wide;
    }

    std::string narrow (const wchar_t* wide, int units)
    {
        if (wide == nullptr || units <= 0)
            return {};
        const int bytes = WideCharToMultiByte (CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0)
            return {};
        std::string utf8 ((size_t) bytes, '\0');
        if (WideCharToMultiByte (CP_UTF8, 0, wide, units, utf8.data(), bytes, nullptr, nullptr) != bytes)
            return {};
        return utf8;
    }

    DWORD attributesOf (const std::string& utf8Path) noexcept
    {
        try
        {
            const auto wide = widen (utf8Path);
            return wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW (wide.c_str());
        }
        catch (...)
        {
            return INVALID_FILE_ATTRIBUTES;
        }
    }
}

// ---- clock -------------------------------------------------------------------

std::uint64_t nowMilliseconds() noexcept
{
    // The performance counter: monotonic, 64-bit, finer than a millisecond.
    static const std::int64_t frequency = []
    {
        LARGE_INTEGER f {};
        return QueryPerformanceFrequency (&f) && f.QuadPart > 0 ? (std::int64_t) f.QuadPart : (std::int64_t) 0;
    }();

    if (frequency <= 0)
        return (std::uint64_t) GetTickCount64();

    LARGE_INTEGER now {};
    QueryPerformanceCounter (&now);
    const auto ticks = (std::uint64_t) now.QuadPart;
    const auto f = (std::uint64_t) frequency;
    return (ticks / f) * 1000u + ((ticks % f) * 1000u) / f;
}

void sleepMilliseconds (int ms) noexcept
{
    Sleep (ms > 0 ? (DWORD) ms : 0);   // Sleep (0) gives up the rest of the time slice
}

// ---- Thread ------------------------------------------------------------------

struct Thread::Impl
{
    HANDLE handle = nullptr;
    Entry entry = nullptr;
    void* arg = nullptr;

    static unsigned __stdcall run (void* self)
    {
        auto* impl = static_cast<Impl*> (self);
        impl->entry (impl->arg);
        return 0;
    }
};

Thread::~Thread()
{
    join();
}

bool Thread::start (Entry entry, void* arg) noexcept
{
    if (started || entry == nullptr)
        return false;

    auto* newImpl = new (std::nothrow) Impl();
    if (newImpl == nullptr)
        return false;

    newImpl->entry = entry;
    newImpl->arg = arg;
    // The C runtime's own thread start, so that its per-thread state is set up.
    const auto handle = _beginthreadex (nullptr, 0, &Impl::run, newImpl, 0, nullptr);
    if (handle == 0)
    {
        delete newImpl;
        return false;
    }

    newImpl->handle = reinterpret_cast<HANDLE> (handle);
    impl = newImpl;
    started = true;
    return true;
}

void Thread::join() noexcept
{
    if (impl != nullptr)
    {
        if (impl->handle != nullptr)
        {
            WaitForSingleObject (impl->handle, INFINITE);
            CloseHandle (impl->handle);
        }
        delete impl;
        impl = nullptr;
    }
    started = false;
}

// ---- Semaphore ---------------------------------------------------------------
//
// A Win32 semaphore with the same maximum. The audio thread releases it to wake
// the streaming thread: ReleaseSemaphore never waits. Windows has no query of a
// semaphore's count, so `reserved` keeps it: raised before a release (a release
// that would pass the maximum is refused without touching the semaphore) and
// lowered after a successful wait, so it is never below the semaphore's count.

struct Semaphore::Impl
{
    HANDLE handle = nullptr;
    std::atomic<int> reserved { 0 };
    int maximum = 1;
};

Semaphore::Semaphore (int initialCount, int maximumCount) noexcept
    : impl (new Impl())
{
    impl->maximum = maximumCount > 0 ? maximumCount : 1;
    const int initial = initialCount < 0 ? 0 : (initialCount > impl->maximum ? impl->maximum : initialCount);
    impl->handle = CreateSemaphoreW (nullptr, (LONG) initial, (LONG) impl->maximum, nullptr);
    impl->reserved.store (impl->handle != nullptr ? initial : 0);
}

Semaphore::~Semaphore()
{
    if (impl->handle != nullptr)
        CloseHandle (impl->handle);
    delete impl;
}

bool Semaphore::release (int count) noexcept
{
    if (count <= 0 || impl->handle == nullptr)
        return false;

    int current = impl->reserved.load (std::memory_order_relaxed);
    do
    {
        if (current > impl->maximum - count)
            return false;
    }
    while (! impl->reserved.compare_exchange_weak (current, current + count, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed));

    if (! ReleaseSemaphore (impl->handle, (LONG) count, nullptr))
    {
        impl->reserved.fetch_sub (count, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

bool Semaphore::wait (int timeoutMs) noexcept
{
    if (impl->handle == nullptr)
        return false;

    const DWORD timeout = timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs;
    if (WaitForSingleObject (impl->handle, timeout) != WAIT_OBJECT_0)
        return false;

    impl->reserved.fetch_sub (1, std::memory_order_acq_rel);
    return true;
}

int Semaphore::getCount() const noexcept
{
    const int count = impl->reserved.load (std::memory_order_acquire);
    return count > 0 ? count : 0;
}

// ---- Mutex -------------------------------------------------------------------
//
// A slim reader/writer lock taken exclusively: not recursive (like the POSIX
// side's mutex), never fails to initialise and offers a try-lock.

struct Mutex::Impl
{
    SRWLOCK lock = SRWLOCK_INIT;
};

Mutex::Mutex() noexcept : impl (new Impl()) {}
Mutex::~Mutex() { delete impl; }
void Mutex::lock() noexcept { AcquireSRWLockExclusive (&impl->lock); }
bool Mutex::tryLock() noexcept { return TryAcquireSRWLockExclusive (&impl->lock) != 0; }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive (&impl->lock); }

// ---- modules and limits --------------------------------------------------------

std::string modulePathOf (const void* address)
{
    if (address == nullptr)
        return {};

    HMODULE module = nullptr;
    if (! GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR> (address), &module)
        || module == nullptr)
        return {};

    // The wide query, grown until the name fits, so that folder names outside
    // the ANSI code page and long paths come back intact (as UTF-8).
    try
    {
        std::vector<wchar_t> buffer (MAX_PATH);
        for (;;)
        {
            const DWORD length = GetModuleFileNameW (module, buffer.data(), (DWORD) buffer.size());
            if (length == 0)
                return {};
            if (length < buffer.size())
                return narrow (buffer.data(), (int) length);
            if (buffer.size() >= 32768)
                return {};
            buffer.resize (buffer.size() * 2);
        }
    }
    catch (...)
    {
        return {};
    }
}

int raiseOpenFileLimit (int count) noexcept
{
    const int current = _getmaxstdio();
    if (count > current)
        _setmaxstdio (count);   // fails, changing nothing, above the runtime's ceiling
    return _getmaxstdio();
}

bool processResidentBytes (std::uint64_t& now, std::uint64_t& peak) noexcept
{
    // The working set and its peak (kernel32's form of the process status call).
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof (counters);
    if (! K32GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)))
        return false;
    now = (std::uint64_t) counters.WorkingSetSize;
    peak = (std::uint64_t) counters.PeakWorkingSetSize;
    return true;
}

// ---- memory pages --------------------------------------------------------------

void* allocatePages (std::size_t bytes) noexcept
{
    if (bytes == 0)
        return nullptr;
    // Reserved and committed in one step; committed pages come zero-filled and are
    // charged to the working set only once touched.
    return VirtualAlloc (nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages (void* address, std::size_t) noexcept
{
    // A release names the reservation's base and a size of 0: all of it goes.
    if (address != nullptr)
        VirtualFree (address, 0, MEM_RELEASE);
}

// ---- files ---------------------------------------------------------------------

std::FILE* openFileUtf8 (const char* utf8Path, const char* mode) noexcept
{
    if (utf8Path == nullptr || mode == nullptr || utf8Path[0] == 0)
        return nullptr;

    // The path through a fixed buffer of 256 UTF-16 code units, the terminating
    // zero included: a longer path fails the conversion instead of being cut.
    wchar_t widePath[256];
    if (MultiByteToWideChar (CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, widePath, 256) <= 0)
        return nullptr;

    // Files are always opened binary: text mode would change line ends in data.
    wchar_t wideMode[8];
    size_t m = 0;
    bool binary = false;
    for (const char* c = mode; *c != 0; ++c)
    {
        if (m + 2 >= sizeof (wideMode) / sizeof (wideMode[0]))
            return nullptr;
        if (*c == 't')
            continue;
        binary = binary || *c == 'b';
        wideMode[m++] = (wchar_t) (unsigned char) *c;
    }
    if (! binary)
        wideMode[m++] = L'b';
    wideMode[m] = 0;

    std::FILE* f = _wfopen (widePath, wideMode);
    if (f == nullptr)
        return nullptr;

    // Only files on disk: a console, a pipe or a device ("CON", "NUL",
    // "\\.\pipe\...") is no sample or instrument and may never deliver data.
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (f)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType (handle) != FILE_TYPE_DISK)
    {
        std::fclose (f);
        return nullptr;
    }
    return f;
}

bool fileSeek (std::FILE* f, std::int64_t offset, int whence) noexcept
{
    return f != nullptr && _fseeki64 (f, (__int64) offset, whence) == 0;
}

std::int64_t fileTell (std::FILE* f) noexcept
{
    return f != nullptr ? (std::int64_t) _ftelli64 (f) : -1;
}

std::int64_t fileSize (std::FILE* f) noexcept
{
    if (f == nullptr)
        return -1;
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (f)));
    LARGE_INTEGER size {};
    if (handle == INVALID_HANDLE_VALUE || ! GetFileSizeEx (handle, &size))
        return -1;
    return (std::int64_t) size.QuadPart;
}

bool fileIdentity (std::FILE* f, FileIdentity& identity) noexcept
{
    if (f == nullptr)
        return false;
    const auto handle = reinterpret_cast<HANDLE> (_get_osfhandle (_fileno (f)));
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle == INVALID_HANDLE_VALUE || ! GetFileInformationByHandle (handle, &info))
        return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.fileLow = ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow;
    identity.fileHigh = 0;
    // A file system with 128-bit file numbers (ReFS) answers them here; the
    // 64-bit index above may then be only part of the number.
    FILE_ID_INFO idInfo {};
    if (GetFileInformationByHandleEx (handle, FileIdInfo, &idInfo, sizeof (idInfo)))
    {
        identity.device = idInfo.VolumeSerialNumber;
        std::uint64_t parts[2] = {};
        static_assert (sizeof (idInfo.FileId.Identifier) == sizeof (parts), "128-bit file number");
        std::memcpy (parts, idInfo.FileId.Identifier, sizeof (parts));
        identity.fileLow = parts[0];
        identity.fileHigh = parts[1];
    }
    identity.size = (std::int64_t) (((std::uint64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow);
    identity.modified = (std::int64_t) (((std::uint64_t) info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool fileExists (const std::string& utf8Path) noexcept
{
    return attributesOf (utf8Path) != INVALID_FILE_ATTRIBUTES;
}

bool directoryExists (const std::string& utf8Path) noexcept
{
    const DWORD attributes = attributesOf (utf8Path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- paths ---------------------------------------------------------------------

std::string toNativePath (std::string path)
{
    for (auto& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace plat

#endif
