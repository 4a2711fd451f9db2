#pragma once

// Counts heap allocations made by the current thread while a scope is open. The test
// executables that include AllocationCounter.cpp replace the global operator new to feed it.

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

    /** Allocations made by this thread since construction. */
    std::size_t count() const;

private:
    std::size_t startCount = 0;
};

} // namespace testkit
