// Waiting for a condition, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace xenv {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until the condition holds or the time is up.
template <class F> bool WaitUntil(F condition, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace xenv
