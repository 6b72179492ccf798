/*
 * Turns 8-bit samples into a PNG stream in steps: Filter makes the scanlines, Compress packs them,
 * Chunks sets them between IHDR and IEND, and Serialize adds the signature, lengths and CRCs. The
 * steps can be called one by one, so a test can alter the result of one and hand it to the next.
 * None of them checks that its input makes a legal PNG, which is what lets wrong headers and rows
 * be written.
 */
#include "encoder.h"

#include <cstdlib>
#include <stdexcept>
#include <zlib.h>

namespace pngtest {

std::size_t Picture::Channels() const {
    switch (colour) {
    case kRgb:
        return 3;
    case kGreyAlpha:
        return 2;
    case kRgbAlpha:
        return 4;
    default:
        return 1;
    }
}

std::vector<std::uint32_t> Picture::Pixels() const {
    std::vector<std::uint32_t> out;
    // Steps a whole pixel at a time, so the sample count must be a multiple of Channels().
    for (std::size_t i = 0; i < samples.size(); i += Channels()) {
        const std::uint8_t* s = &samples[i];
        // Starts as opaque grey; the lines below replace what the colour type stores itself.
        // Truecolour 10, 20, 30 becomes 0xFF0A141E.
        std::uint32_t r = s[0], g = s[0], b = s[0], a = 0xFF;
        if (colour == kGreyAlpha) a = s[1];
        if (colour == kRgb || colour == kRgbAlpha) g = s[1], b = s[2];
        if (colour == kRgbAlpha) a = s[3];
        out.push_back(a << 24 | r << 16 | g << 8 | b);
    }
    return out;
}

Picture RandomPicture(int width, int height, std::uint8_t colour, std::uint32_t seed) {
    Picture p{width, height, colour, {}};
    p.samples.resize(p.RowBytes() * height);
    // The added 1 keeps seed 0 from giving x = 0, a state that the xor and shift steps can never
    // leave.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& s : p.samples) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s = std::uint8_t(x >> 7);
    }
    return p;
}

namespace {

// The predictors as the format states them.
int Predict(std::uint8_t filter, int a, int b, int c) {
    switch (filter) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return (a + b) / 2;
    case 4: {
        int p = a + b - c;
        int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        if (pa <= pb && pa <= pc) return a;
        if (pb <= pc) return b;
        return c;
    }
    default:
        return 0;
    }
}

} // namespace

Bytes Filter(const Picture& p, const std::vector<std::uint8_t>& filters) {
    const std::ptrdiff_t n = std::ptrdiff_t(p.RowBytes()), bpp = std::ptrdiff_t(p.Channels());
    auto at = [&](std::ptrdiff_t y, std::ptrdiff_t i) -> int {
        // Neighbours outside the picture count as zero. The indices are signed because i - bpp is
        // negative in a row's first pixel.
        return y < 0 || i < 0 ? 0 : p.samples[y * n + i];
    };
    Bytes out;
    for (std::ptrdiff_t y = 0; y < p.height; ++y) {
        // `filters` must not be empty, or this divides by zero.
        std::uint8_t f = filters[y % filters.size()];
        out.push_back(f);
        for (std::ptrdiff_t i = 0; i < n; ++i)
            out.push_back(std::uint8_t(
                at(y, i) - Predict(f, at(y, i - bpp), at(y - 1, i), at(y - 1, i - bpp))));
    }
    return out;
}

Bytes Compress(const Bytes& data) {
    // compressBound gives the worst case; compress2 then puts the length really used into `size`,
    // and the buffer is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

void PutBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

Bytes Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour,
           std::uint8_t interlace) {
    Bytes d;
    PutBe32(d, width);
    PutBe32(d, height);
    d.insert(d.end(), {depth, colour, 0, 0, interlace});
    return d;
}

std::vector<Chunk> Chunks(const Picture& p, const std::vector<std::uint8_t>& filters) {
    return {{"IHDR", Ihdr(p.width, p.height, 8, p.colour)},
            {"IDAT", Compress(Filter(p, filters))},
            {"IEND", {}}};
}

Bytes Serialize(const std::vector<Chunk>& chunks) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        PutBe32(out, std::uint32_t(c.data.size()));
        // The CRC runs from the type to the end of the data, so its start is marked after the
        // length has been written.
        std::size_t typed = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        PutBe32(out, std::uint32_t(crc32(0, &out[typed], uInt(out.size() - typed))));
    }
    return out;
}

std::size_t Offset(const std::vector<Chunk>& chunks, std::size_t index) {
    // 8 bytes of signature, then 12 per chunk besides its data. With 13 bytes in IHDR, chunk 1
    // starts at 8 + 12 + 13 = 33. This holds only for four-letter types.
    std::size_t at = 8;
    for (std::size_t i = 0; i < index; ++i)
        at += 12 + chunks[i].data.size();
    return at;
}

Bytes Encode(const Picture& p, const std::vector<std::uint8_t>& filters) {
    return Serialize(Chunks(p, filters));
}

} // namespace pngtest
