// What the session helpers (xenv for X11, wlenv for Wayland) share: private directories,
// images of the screen and waiting for a condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A private directory named PREFIX-XXXXXX, under `base` or else $TMPDIR (or /tmp), removed
// with everything in it.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "lvtest", const std::string& base = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Pixels as 0xRRGGBB, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    Image crop(Rect r) const;
    bool operator==(const Image&) const = default;
};

// What `capture` gives once it stops changing: two equal captures in a row, some ms apart, or
// the last one when the time is up.
Image Settled(const std::function<Image()>& capture, std::chrono::milliseconds timeout);

// Writes an 8-bit RGB PNG; false when the file cannot be written.
bool WritePng(const Image& image, const std::string& path);

// Polls until the condition holds or the time is up.
template <class F> bool WaitUntil(F condition, std::chrono::milliseconds timeout = 3s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace testkit
