#pragma once

// Counts heap calls made by the current thread while a scope is open, so that a test can run
// the audio thread's work and see every allocation and free it makes, whatever other threads
// (the message thread, timers, a request thread) do meanwhile. The test executables that
// include AllocationCounter.cpp replace the global operator new and, with the GNU C library,
// malloc, calloc, realloc, free and the aligned variants as well: the framework's buffers
// allocate through those directly.

#include <cstddef>

namespace testkit
{

class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations (including reallocations) made by this thread since construction. */
    std::size_t count() const;

    /** Frees of a non-null block made by this thread since construction. */
    std::size_t frees() const;

    /** True when the C library's allocation functions are counted too, not only operator new. */
    static bool seesCHeap();

private:
    std::size_t startCount = 0;
    std::size_t startFrees = 0;
};

} // namespace testkit
