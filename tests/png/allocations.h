// The largest single allocation made through operator new while a watch is alive: the test
// binary replaces the global operator new to see it. It shows that a stream cannot make the
// decoder allocate more than its picture needs. The same hook can make allocations fail.
#pragma once

#include <cstddef>

namespace pngtest {

class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    std::size_t Bytes() const;
};

// While one is alive, the first `allowed` allocations through operator new succeed and every
// later one fails, as when memory runs out part way.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t allowed);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

} // namespace pngtest
