// A PNG writer that spends its time on size: it tries many row filters and zlib settings and
// keeps the smallest stream. The file holds exactly the signature, IHDR (8-bit RGB or RGBA, no
// interlace), one IDAT and IEND, and the same pixels always give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pictures {

struct EncodedPng {
    std::vector<std::uint8_t> bytes;
    // The row filters and zlib settings that won, for the tool to report.
    std::string choice;
};

// `rgb` holds the rows top to bottom, three bytes R, G, B a pixel.
EncodedPng EncodeRgbPng(int width, int height, std::span<const std::uint8_t> rgb);
// `rgba` likewise, four bytes R, G, B, alpha a pixel (alpha not premultiplied, as PNG has it).
EncodedPng EncodeRgbaPng(int width, int height, std::span<const std::uint8_t> rgba);

// The rows as the image data holds them before compression: each row's filter type (0 none,
// 1 sub, 2 up, 3 average, 4 Paeth, one entry a row in `filters`) and then its filtered bytes.
std::vector<std::uint8_t> FilterRows(int width, int height, std::span<const std::uint8_t> rgb,
                                     std::span<const std::uint8_t> filters);

} // namespace pictures
