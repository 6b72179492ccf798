// A small PNG writer for the decoder's tests, fuzz seeds and benchmark: written plainly from
// the format's formulas, so that it shares no shortcut with the decoder it checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<std::uint8_t>;

enum Colour : std::uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgbAlpha = 6 };

// 8-bit samples, row by row, laid out as the colour type has them (R G B A, grey alpha...).
struct Picture {
    int width = 0, height = 0;
    std::uint8_t colour = kRgb;
    Bytes samples;

    std::size_t Channels() const;
    std::size_t RowBytes() const { return std::size_t(width) * Channels(); }
    // What the decoder should give: 0xAARRGGBB.
    std::vector<std::uint32_t> Pixels() const;
};

// Samples from a fixed pseudo-random sequence: every byte value, no smooth areas.
Picture RandomPicture(int width, int height, std::uint8_t colour, std::uint32_t seed);

// The scanlines: row y is filtered with filters[y % filters.size()]. A filter byte over 4 is
// written as it is, in front of the unfiltered row.
Bytes Filter(const Picture& p, const std::vector<std::uint8_t>& filters);
Bytes Compress(const Bytes& data);

struct Chunk {
    std::string type;
    Bytes data;
};

Bytes Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
           std::uint8_t interlace = 0);
// IHDR, one IDAT and IEND.
std::vector<Chunk> Chunks(const Picture& p, const std::vector<std::uint8_t>& filters);
// The signature, then each chunk with its length and CRC-32.
Bytes Serialize(const std::vector<Chunk>& chunks);
// Where chunk `index` starts in the serialized stream.
std::size_t Offset(const std::vector<Chunk>& chunks, std::size_t index);

Bytes Encode(const Picture& p, const std::vector<std::uint8_t>& filters);

void PutBe32(Bytes& out, std::uint32_t v);

} // namespace pngtest
