// The largest single allocation made through operator new while a watch is alive: the test
// binary replaces the global operator new to see it. It shows that a stream cannot make the
// decoder allocate more than its picture needs.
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

} // namespace pngtest
