// What the start-up benchmarks share: their one failure, stopping on a signal, reading
// options, and the figures' cells.
#pragma once

#include "testkit/testkit.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// SIGINT or SIGTERM: stop, and let the destructors end the programs and the session.
inline volatile std::sig_atomic_t g_interrupted = 0;

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

inline void StopOnSignals() {
    struct sigaction action {};
    action.sa_handler = [](int) { g_interrupted = 1; };
    action.sa_flags = SA_RESTART; // the polling loops look at the flag
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

inline void CheckInterrupted() {
    if (g_interrupted) throw Interrupted();
}

inline int PositiveNumber(std::string_view option, std::string_view n) {
    int value = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec != std::errc() || end != n.data() + n.size() || value < 1)
        throw Failure(std::string(option) + " wants a positive number");
    return value;
}

inline testkit::Rect Offset(testkit::Rect r, testkit::Rect by) {
    return {r.x + by.x, r.y + by.y, r.width, r.height};
}

// One figure of each sample that has it.
template <class Sample, class T>
std::vector<double> Values(const std::vector<Sample>& samples, std::optional<T> Sample::*field) {
    std::vector<double> out;
    for (const auto& sample : samples)
        if (sample.*field) out.push_back(double(*(sample.*field)));
    return out;
}

inline std::string Format(std::optional<double> v, int decimals) {
    if (!v) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
    return buf;
}

} // namespace bench
