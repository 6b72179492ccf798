// The benchmark's one notion of a typical figure.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

// The middle value, or the mean of the two middle ones; nothing for no values.
inline std::optional<double> Median(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
