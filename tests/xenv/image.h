// Pixels read back from a screen, and the rectangles they are judged by: nothing here knows
// the window system that showed them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xenv {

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

} // namespace xenv
