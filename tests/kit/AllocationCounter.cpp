/*
 * Replaces the program's global allocation functions so that each allocation, and each free of a
 * non-null block, bumps a pair of thread-local counters. AllocationCounter snapshots those
 * counters when it is constructed and subtracts on each query. ONDREL_COUNT_C_HEAP picks one of
 * two layers at compile time. When it is 1, malloc and its relatives count and forward to the
 * __libc_ entry points, and operator new only forwards to them. When it is 0, operator new and
 * delete count for themselves, so an operator new call is counted once either way.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

// With the GNU C library the allocation functions can be replaced by defining them in the
// program; the replacements count and forward to the library's own entry points. Under
// AddressSanitizer the sanitizer owns malloc, so only operator new is counted there.
#if defined(__SANITIZE_ADDRESS__)
 #define ONDREL_COUNT_C_HEAP 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  // Clang reports AddressSanitizer through __has_feature rather than __SANITIZE_ADDRESS__, so both
  // checks lead to the same setting.
  #define ONDREL_COUNT_C_HEAP 0
 #endif
#endif
#ifndef ONDREL_COUNT_C_HEAP
 #if defined(__GLIBC__) && defined(__linux__)
  // Only this configuration defines the C allocation functions below; everywhere else only
  // operator new and delete are counted.
  #define ONDREL_COUNT_C_HEAP 1
 #else
  #define ONDREL_COUNT_C_HEAP 0
 #endif
#endif

namespace
{
// Plain counters with static thread-local storage: reading them never allocates, even from
// inside malloc, and each thread sees only its own calls.
thread_local std::size_t allocations = 0;
thread_local std::size_t freeCount = 0;

// Frees of null are not counted, just as free(nullptr) does nothing, so frees() reflects blocks
// actually returned.
inline void countFree (const void* p) noexcept
{
    if (p != nullptr)
        ++freeCount;
}
} // namespace

#if ONDREL_COUNT_C_HEAP

// The GNU C library's own allocators: the replacements must call these and not malloc, which here
// resolves to the replacement itself and would recurse.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);

void* malloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    ++allocations;
    return __libc_calloc (count, size);
}

// Every call counts as one allocation; with size 0 and a non-null block it also counts a free, so
// realloc(p, 0) moves both counters by one.
void* realloc (void* p, std::size_t size) noexcept
{
    ++allocations;
    if (size == 0)
        countFree (p);
    return __libc_realloc (p, size);
}

// The product is checked before multiplying: with size 4 and count SIZE_MAX / 4 + 1 it sets ENOMEM
// and returns null without counting. Otherwise it goes through the counted realloc, so each call
// counts once.
void* reallocarray (void* p, std::size_t count, std::size_t size) noexcept
{
    if (size != 0 && count > SIZE_MAX / size)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc (p, count * size);
}

void free (void* p) noexcept
{
    countFree (p);
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

// Returns an error code rather than setting errno; on EINVAL nothing is counted and *result is
// untouched, while on ENOMEM the attempt is still counted.
int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    ++allocations;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    ++allocations;
    return __libc_pvalloc (size);
}
} // extern "C"

namespace
{
// operator new reaches the counted malloc, so it must not count again.
inline void* plainAllocate (std::size_t size) noexcept { return std::malloc (size == 0 ? 1 : size); }
// Calls the counted aligned_alloc defined above, so the count happens there and not here.
inline void* alignedAllocate (std::size_t size, std::size_t align) noexcept
{
    return aligned_alloc (align, size == 0 ? 1 : size);
}
inline void release (void* p) noexcept { std::free (p); }
} // namespace

#else

namespace
{
inline void* plainAllocate (std::size_t size) noexcept
{
    ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
// std::aligned_alloc takes a size that is a multiple of the alignment, hence the rounding: 10
// bytes at alignment 64 become (10 + 63) / 64 * 64 = 64, and a 0-byte request is raised to 1 and
// so also becomes 64.
inline void* alignedAllocate (std::size_t size, std::size_t align) noexcept
{
    ++allocations;
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    return std::aligned_alloc (align, rounded);
}
inline void release (void* p) noexcept
{
    countFree (p);
    std::free (p);
}
} // namespace

#endif

namespace
{
// Zero-byte requests become one byte in plainAllocate, so a successful operator new never returns
// null; failure throws std::bad_alloc, while the nothrow overloads return plainAllocate's null
// directly.
void* allocate (std::size_t size)
{
    if (void* p = plainAllocate (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (void* p = alignedAllocate (size, static_cast<std::size_t> (alignment)))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return plainAllocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return plainAllocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every delete form, sized or aligned, ends in the same release, since both allocation paths hand
// out blocks that free accepts.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace testkit
{
// Counters are per thread, so work done meanwhile on other threads never shows in count() or
// frees().
AllocationCounter::AllocationCounter() : startCount (allocations), startFrees (freeCount) {}
AllocationCounter::~AllocationCounter() = default;
// The difference between the running total and the snapshot; two counters alive at once each
// report from their own start.
std::size_t AllocationCounter::count() const { return allocations - startCount; }
std::size_t AllocationCounter::frees() const { return freeCount - startFrees; }
bool AllocationCounter::seesCHeap() { return ONDREL_COUNT_C_HEAP != 0; }
} // namespace testkit
