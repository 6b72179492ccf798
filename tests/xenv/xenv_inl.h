// Template parts of xenv.h.
#pragma once

#include <thread>

namespace xenv {

template <class F> bool WaitUntil(F condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace xenv
