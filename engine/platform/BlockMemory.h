// Memory for the engine's blocks of data: sample memory, stream buffers and lists
// that can grow large. A block of engine::pagedBlockBytes or more takes pages of
// its own from the system (plat::allocatePages), so that freeing it hands the
// memory straight back: in the heap it would stay with the process, shared with the
// host, where only a trim of the whole heap (which walks and locks every arena of
// the host's allocator) could return it. Smaller blocks come from the heap, and so
// do large ones under AddressSanitizer, which then checks their bounds.
//
// Every function may be called from any thread at once; none may be called on the
// audio thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace blockmem
{

// A block of `bytes` (at least 1), zero-filled when `zeroed`; null when the memory
// cannot be had.
void* allocate (std::size_t bytes, bool zeroed) noexcept;
// Frees a block from allocate, given the same byte count.
void release (void* block, std::size_t bytes) noexcept;
// Whether a block of this size gets pages of its own.
bool isPaged (std::size_t bytes) noexcept;

// An array of plain values in one block.
template <typename T>
struct Deleter
{
    std::size_t bytes = 0;
    void operator() (T* values) const noexcept { release (values, bytes); }
};

template <typename T>
using Array = std::unique_ptr<T[], Deleter<T>>;

// `count` values, zero when `zeroed`, else as the memory held them; an empty array
// when the memory cannot be had.
template <typename T>
Array<T> makeArray (std::size_t count, bool zeroed) noexcept
{
    static_assert (std::is_trivial_v<T> && alignof (T) <= alignof (std::max_align_t));
    if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof (T))
        return {};
    const std::size_t bytes = count * sizeof (T);
    return Array<T> (static_cast<T*> (allocate (bytes, zeroed)), Deleter<T> { bytes });
}

// A standard allocator on these blocks, for lists that may grow large.
template <typename T>
struct Allocator
{
    using value_type = T;
    static_assert (alignof (T) <= alignof (std::max_align_t));

    Allocator() noexcept = default;
    template <typename U>
    Allocator (const Allocator<U>&) noexcept {}

    T* allocate (std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof (T))
            throw std::bad_array_new_length();
        if (void* block = blockmem::allocate (count * sizeof (T), false))
            return static_cast<T*> (block);
        throw std::bad_alloc();
    }
    void deallocate (T* values, std::size_t count) noexcept { blockmem::release (values, count * sizeof (T)); }

    template <typename U>
    bool operator== (const Allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const Allocator<U>&) const noexcept { return false; }
};

} // namespace blockmem
