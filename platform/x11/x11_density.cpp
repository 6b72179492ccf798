#include "x11_density.h"

#include "../soft/scale.h"

#include <algorithm>
#include <optional>

namespace pl::x11 {
namespace {

constexpr int kUnitDpi = 96, kMaxDpi = 8 * kUnitDpi;

std::string_view Trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The value of the last line "Xft.dpi: value"; later lines override earlier ones, as in Xrm.
std::optional<std::string_view> XftDpiValue(std::string_view resources) {
    std::optional<std::string_view> value;
    while (!resources.empty()) {
        std::size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && Trimmed(line.substr(0, colon)) == "Xft.dpi")
            value = Trimmed(line.substr(colon + 1));
    }
    return value;
}

} // namespace

// Digits with an optional fraction, rounded to the nearest whole number, a half up; anything
// else is unset. Read by hand: the library's floating-point parser would weigh more in the
// program than all of this file.
int XftDpi(std::string_view resources) {
    std::optional<std::string_view> text = XftDpiValue(resources);
    if (!text) return kUnitDpi;
    std::string_view s = *text;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    long whole = 0;
    for (; i < s.size() && digit(s[i]); ++i)
        if ((whole = whole * 10 + (s[i] - '0')) > kMaxDpi) return kUnitDpi;
    bool digits = i > 0;
    if (i < s.size() && s[i] == '.') {
        if (++i < s.size() && digit(s[i]) && s[i] >= '5') ++whole;
        for (; i < s.size() && digit(s[i]); ++i)
            digits = true;
    }
    if (!digits || i != s.size()) return kUnitDpi;
    return whole < kUnitDpi || whole > kMaxDpi ? kUnitDpi : int(whole);
}

int FittingDpi(int dpi, int width, int height, Room room) {
    for (; dpi > kUnitDpi; --dpi) {
        const soft::Scale s(dpi);
        if (s.ToDevice(width) <= room.width && s.ToDevice(height) <= room.height) break;
    }
    return std::max(dpi, kUnitDpi);
}

} // namespace pl::x11
