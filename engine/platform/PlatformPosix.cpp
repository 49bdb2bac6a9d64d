// Linux (POSIX and standard C++) implementation of Platform.h.
#include "platform/Platform.h"

#if ! defined (_WIN32)

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>


namespace plat
{

std::uint64_t nowMilliseconds() noexcept
{
    using namespace std::chrono;
    // steady_clock never goes backwards; its epoch is unspecified, so only differences of these
    // values mean anything.
    return (std::uint64_t) duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

void sleepMilliseconds (int ms) noexcept
{
    // Zero or a negative count gives up the rest of the time slice instead of sleeping.
    if (ms > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    else
        std::this_thread::yield();
}

// ---- Thread ------------------------------------------------------------------

struct Thread::Impl
{
    std::thread thread;
};

Thread::~Thread()
{
    // A std::thread destroyed while joinable ends the program, so the thread is joined first.
    join();
}

bool Thread::start (Entry entry, void* arg) noexcept
{
    // A null entry is refused like a second start; join clears started, so a Thread can start
    // again after it.
    if (started || entry == nullptr)
        return false;

    // Nothrow allocation keeps start noexcept and turns a lack of memory into false.
    auto* newImpl = new (std::nothrow) Impl();
    if (newImpl == nullptr)
        return false;

    try
    {
        // std::thread throws when the system cannot create a thread; catching it leaves impl null
        // so join stays a no-op.
        newImpl->thread = std::thread ([entry, arg] { entry (arg); });
    }
    catch (...)
    {
        delete newImpl;
        return false;
    }

    // impl and started are set only once the thread is running.
    impl = newImpl;
    started = true;
    return true;
}

void Thread::join() noexcept
{
    // Join frees the Impl, so a second join, or the destructor after one, does nothing.
    if (impl != nullptr)
    {
        if (impl->thread.joinable())
            impl->thread.join();
        delete impl;
        impl = nullptr;
    }
    started = false;
}

// ---- Semaphore ---------------------------------------------------------------
//
// The audio thread releases this semaphore to wake the streaming thread, so a
// release must never wait: it reserves its share of the maximum with an atomic
// counter and posts a POSIX semaphore, which takes no lock (it only enters the
// kernel, without blocking, when a thread is asleep on it). `reserved` never
// falls below the semaphore's own value (raised before the post, lowered after a
// successful wait), so the value never exceeds the maximum.

struct Semaphore::Impl
{
    sem_t semaphore;
    // The semaphore's value plus the posts that releases have claimed but not yet made.
    std::atomic<int> reserved { 0 };
    int maximum = 1;
    bool valid = false;
};

Semaphore::Semaphore (int initialCount, int maximumCount) noexcept
    : impl (new Impl())
{
    // A maximum below 1 becomes 1 and the initial count is clamped into 0..maximum: (5, 3) starts
    // at 3, (-2, 3) at 0.
    impl->maximum = maximumCount > 0 ? maximumCount : 1;
    const int initial = initialCount < 0 ? 0 : (initialCount > impl->maximum ? impl->maximum : initialCount);
    impl->valid = sem_init (&impl->semaphore, 0, (unsigned) initial) == 0;
    // If sem_init fails the object stays invalid: release and wait then fail and getCount answers
    // 0.
    impl->reserved.store (impl->valid ? initial : 0);
}

Semaphore::~Semaphore()
{
    if (impl->valid)
        sem_destroy (&impl->semaphore);
    delete impl;
}

bool Semaphore::release (int count) noexcept
{
    if (count <= 0 || ! impl->valid)
        return false;

    int current = impl->reserved.load (std::memory_order_relaxed);
    do
    {
        // Comparing with maximum - count instead of adding keeps a large count from overflowing;
        // with maximum 4 and 3 reserved, release(1) passes and release(2) fails.
        if (current > impl->maximum - count)
            return false;
    }
    // A failed exchange reloads current, and the bound is checked again against it.
    while (! impl->reserved.compare_exchange_weak (current, current + count, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed));

    // sem_post adds one at a time, so a release of count posts count times, after its reservation.
    for (int i = 0; i < count; ++i)
        sem_post (&impl->semaphore);
    return true;
}

bool Semaphore::wait (int timeoutMs) noexcept
{
    if (! impl->valid)
        return false;

    int result;
    // A zero timeout polls: sem_trywait answers at once.
    if (timeoutMs == 0)
    {
        result = sem_trywait (&impl->semaphore);
    }
    else if (timeoutMs < 0)
    {
        // A signal interrupting the wait (EINTR) is retried, so only a post ends a wait without
        // timeout.
        do
            result = sem_wait (&impl->semaphore);
        while (result != 0 && errno == EINTR);
    }
    else
    {
        timespec deadline {};
        clock_gettime (CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;
        // The deadline is absolute on the monotonic clock; at 5.9 s with 250 ms, tv_nsec reaches
        // 1150000000 and carries into 6 s and 150000000 ns.
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // Retrying after EINTR reuses the same deadline, so interruptions do not lengthen the
        // wait.
        do
            result = sem_clockwait (&impl->semaphore, CLOCK_MONOTONIC, &deadline);
        while (result != 0 && errno == EINTR);
    }

    if (result != 0)
        return false;
    // The reservation drops only after a successful take, keeping reserved at or above the
    // semaphore's value.
    impl->reserved.fetch_sub (1, std::memory_order_acq_rel);
    return true;
}

int Semaphore::getCount() const noexcept
{
    int value = 0;
    // The value is a snapshot; posts and waits on other threads can change it right away.
    if (! impl->valid || sem_getvalue (&impl->semaphore, &value) != 0)
        return 0;
    return value;
}

// ---- Mutex -------------------------------------------------------------------

struct Mutex::Impl
{
    std::mutex mutex;
};

// std::mutex is not recursive: a thread that locks it twice without unlocking has undefined
// behaviour.
Mutex::Mutex() noexcept : impl (new Impl()) {}
Mutex::~Mutex() { delete impl; }
void Mutex::lock() noexcept { impl->mutex.lock(); }
bool Mutex::tryLock() noexcept { return impl->mutex.try_lock(); }
void Mutex::unlock() noexcept { impl->mutex.unlock(); }

// ---- modules and limits --------------------------------------------------------

std::string modulePathOf (const void* address)
{
    Dl_info info {};
    if (address == nullptr || dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return {};

    // A relative name is resolved against the current directory; if realpath fails, it is returned
    // as dladdr gave it.
    std::string path (info.dli_fname);
    if (! path.empty() && path[0] != '/')
    {
        // dladdr answers the name the module was loaded under; make it absolute.
        if (char* resolved = realpath (path.c_str(), nullptr))
        {
            path = resolved;
            free (resolved);
        }
    }
    return path;
}

int raiseOpenFileLimit (int count) noexcept
{
    rlimit limit {};
    if (getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return -1;

    // Only raises: an unlimited soft limit, one already at count, or a count of 0 or less leaves
    // it unchanged and is just reported.
    if (count > 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < (rlim_t) count)
    {
        rlimit wanted = limit;
        // The soft limit rises at most to the hard limit: soft 1024, hard 4096, count 8192 gives
        // 4096.
        wanted.rlim_cur = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= (rlim_t) count) ? (rlim_t) count : limit.rlim_max;
        if (setrlimit (RLIMIT_NOFILE, &wanted) == 0)
            limit = wanted;
    }

    // An unlimited or larger limit is reported as the largest int; a failed getrlimit gives -1.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > (rlim_t) 0x7fffffff)
        return 0x7fffffff;
    return (int) limit.rlim_cur;
}

bool processResidentBytes (std::uint64_t& now, std::uint64_t& peak) noexcept
{
    // The kernel's own figures, in kB: the resident set and its high-water mark.
    std::FILE* status = std::fopen ("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    // Both lines must be found for true; when only one is, its output is still written.
    bool haveNow = false, havePeak = false;
    char line[256];
    while (std::fgets (line, sizeof (line), status) != nullptr)
    {
        unsigned long long kb = 0;
        // The literal text must match from the line's start, so each format picks only its own
        // line; the space skips the tab after the colon.
        if (std::sscanf (line, "VmRSS: %llu kB", &kb) == 1)
        {
            now = (std::uint64_t) kb * 1024u;
            haveNow = true;
        }
        else if (std::sscanf (line, "VmHWM: %llu kB", &kb) == 1)
        {
            peak = (std::uint64_t) kb * 1024u;
            havePeak = true;
        }
    }
    std::fclose (status);
    return haveNow && havePeak;
}

// ---- memory pages --------------------------------------------------------------

void* allocatePages (std::size_t bytes) noexcept
{
    // mmap rounds the length up to whole pages itself.
    if (bytes == 0)
        return nullptr;
    // Anonymous private pages come zero-filled and take no memory until written.
    void* pages = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void freePages (void* address, std::size_t bytes) noexcept
{
    // munmap with the same address and length covers the same rounded pages the mapping took.
    if (address != nullptr && bytes != 0)
        munmap (address, bytes);
}

// ---- files ---------------------------------------------------------------------

std::FILE* openFileUtf8 (const char* utf8Path, const char* mode) noexcept
{
    if (utf8Path == nullptr || mode == nullptr || utf8Path[0] == 0)
        return nullptr;

    // Writing modes go through fopen, which creates or truncates as the mode says; a target that
    // is not a regular file is then closed and refused.
    const bool readOnly = mode[0] == 'r' && std::strchr (mode, '+') == nullptr;
    if (! readOnly)
    {
        std::FILE* f = std::fopen (utf8Path, mode);
        if (f == nullptr)
            return nullptr;

        struct stat st {};
        if (fstat (fileno (f), &st) != 0 || ! S_ISREG (st.st_mode))
        {
            std::fclose (f);
            return nullptr;
        }
        return f;
    }

    // Only regular files: a folder, a device or a FIFO is no sample or
    // instrument. Opening without blocking keeps a FIFO from waiting forever
    // for a writer before it can be checked and refused.
    const int fd = ::open (utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    struct stat st {};
    if (fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        return nullptr;
    }

    // With the file known to be regular, blocking mode is restored so the stream reads as usual.
    const int flags = fcntl (fd, F_GETFL);
    if (flags < 0 || fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (fd);
        return nullptr;
    }

    // On success the stream owns fd and fclose closes it; on failure fd is closed here.
    std::FILE* f = fdopen (fd, mode);
    if (f == nullptr)
        ::close (fd);
    return f;
}

bool fileSeek (std::FILE* f, std::int64_t offset, int whence) noexcept
{
    // fseeko and ftello take off_t rather than long, so offsets past 2 GiB work where off_t is
    // 64-bit.
    return f != nullptr && fseeko (f, (off_t) offset, whence) == 0;
}

std::int64_t fileTell (std::FILE* f) noexcept
{
    return f != nullptr ? (std::int64_t) ftello (f) : -1;
}

std::int64_t fileSize (std::FILE* f) noexcept
{
    if (f == nullptr)
        return -1;
    // The size comes from the file's metadata, so data still in the stream's write buffer is not
    // counted.
    struct stat st {};
    if (fstat (fileno (f), &st) != 0)
        return -1;
    return (std::int64_t) st.st_size;
}

bool fileIdentity (std::FILE* f, FileIdentity& identity) noexcept
{
    if (f == nullptr)
        return false;
    struct stat st {};
    if (fstat (fileno (f), &st) != 0)
        return false;
    identity.device = (std::uint64_t) st.st_dev;
    identity.fileLow = (std::uint64_t) st.st_ino;
    // An inode number fits one 64-bit field, so the high part stays 0.
    identity.fileHigh = 0;
    identity.size = (std::int64_t) st.st_size;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    identity.modified = (std::int64_t) st.st_mtim.tv_sec * 1000000000 + (std::int64_t) st.st_mtim.tv_nsec;
    return true;
}

bool fileExists (const std::string& utf8Path) noexcept
{
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
    // existing.
    return ! utf8Path.empty() && stat (utf8Path.c_str(), &st) == 0;
}

bool directoryExists (const std::string& utf8Path) noexcept
{
    struct stat st {};
    return ! utf8Path.empty() && stat (utf8Path.c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

// ---- paths ---------------------------------------------------------------------

std::string toNativePath (std::string path)
{
    // Only backslashes change; a drive prefix stays, so "C:\a" becomes "C:/a".
    for (auto& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

} // namespace plat

#endif
