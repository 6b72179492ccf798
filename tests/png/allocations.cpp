/*
 * Replaces the global operator new and delete with malloc and free, so a test can record the
 * largest request or make requests fail. The guard objects hold no state of their own: they switch
 * file-wide atomics, which Allocate consults on each call. Two guards of one kind must not
 * overlap, as the second resets the first's values and the first to end stops both.
 */
#include "allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
std::atomic<bool> failing{false};
std::atomic<std::size_t> allowed_left{0};

// Whether the allocation now asked for is one of those still allowed.
bool MayAllocate() noexcept {
    if (!failing.load(std::memory_order_relaxed)) return true;
    std::size_t left = allowed_left.load(std::memory_order_relaxed);
    // A failed exchange reloads left; a successful one keeps the count before the decrement. With
    // 1 allowed, the first call sees 1 and passes, the next sees 0 and is refused.
    while (left > 0 && !allowed_left.compare_exchange_weak(left, left - 1))
        ;
    return left > 0;
}

void* Allocate(std::size_t n) noexcept {
    // Refused requests return before the watch, so they never count towards the largest.
    if (!MayAllocate()) return nullptr;
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (n > seen && !largest.compare_exchange_weak(seen, n))
            ;
    }
    // malloc(0) may return null, which would pass for a failure.
    return std::malloc(n ? n : 1);
}

void* AllocateOrThrow(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}

} // namespace

namespace pngtest {

LargestAllocation::LargestAllocation() {
    largest = 0;
    watching = true;
}
LargestAllocation::~LargestAllocation() {
    watching = false;
}
std::size_t LargestAllocation::Bytes() const {
    return largest;
}

FailingAllocations::FailingAllocations(std::size_t allowed) {
    // Set before the switch, so no allocation is judged by an old budget.
    allowed_left = allowed;
    failing = true;
}
FailingAllocations::~FailingAllocations() {
    failing = false;
}

} // namespace pngtest

// Every plain form goes through Allocate, so that each one is seen and new and delete stay
// paired whatever the sanitizers' runtime provides.
void* operator new(std::size_t n) {
    return AllocateOrThrow(n);
}
void* operator new[](std::size_t n) {
    return AllocateOrThrow(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
