// Keeps short users of the engine's group list (a state save; host parameter values
// wait in their hand-over instead) away from the groups while a load destroys and
// rebuilds them, or a restore rewrites them.
//
// Users never wait: tryEnter fails at once while a change runs, and the user then
// leaves the groups alone. A change waits only for the users already inside, each
// of which is a field write and a region update or a copy of the records. Changes
// are made one at a time (they all run on the processor's one job thread); a change
// may be nested in another on the same thread.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace drn
{
class GroupAccessGuard
{
public:
    // True when the caller may use the groups; it must then call exit.
    bool tryEnter() noexcept
    {
        users.fetch_add (1);
        if (changes.load() == 0)
            return true;
        users.fetch_sub (1);
        return false;
    }

    // Like tryEnter, but keeps trying for up to timeoutMs. Never for the audio thread.
    bool tryEnterFor (int timeoutMs) noexcept
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! tryEnter())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    void exit() noexcept { users.fetch_sub (1); }

    // Shuts new users out and waits for those inside to leave.
    void beginChange() noexcept
    {
        if (changes.fetch_add (1) > 0)
            return;   // nested: the users are out already
        while (users.load() != 0)
            std::this_thread::yield();
    }

    void endChange() noexcept { changes.fetch_sub (1); }

    bool isChanging() const noexcept { return changes.load() != 0; }

    // Scoped forms.
    class Access
    {
    public:
        explicit Access (GroupAccessGuard& g) noexcept : guard (g), entered (g.tryEnter()) {}
        Access (GroupAccessGuard& g, int timeoutMs) noexcept : guard (g), entered (g.tryEnterFor (timeoutMs)) {}
        ~Access() { if (entered) guard.exit(); }
        explicit operator bool() const noexcept { return entered; }
        Access (const Access&) = delete;
        Access& operator= (const Access&) = delete;

    private:
        GroupAccessGuard& guard;
        const bool entered;
    };

    class Change
    {
    public:
        explicit Change (GroupAccessGuard& g) noexcept : guard (g) { guard.beginChange(); }
        ~Change() { guard.endChange(); }
        Change (const Change&) = delete;
        Change& operator= (const Change&) = delete;

    private:
        GroupAccessGuard& guard;
    };

private:
    // Sequentially consistent operations throughout: a user that finds no change
    // has announced itself before the change's wait looks at the users.
    std::atomic<int> users { 0 };
    std::atomic<int> changes { 0 };
};
} // namespace drn
