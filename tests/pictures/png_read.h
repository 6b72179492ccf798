// A small PNG reader for the tests, deliberately separate from the encoder it checks: chunks
// with their CRCs, one zlib stream, the row filters undone. 8-bit RGB (3 bytes a pixel) or
// RGBA (4).
#pragma once

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <vector>
#include <zlib.h>

namespace png_read {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks after the signature, each checked against its CRC; a fault ends the list.
inline std::vector<Chunk> Chunks(const Bytes& png) {
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> chunks;
    if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    for (std::size_t at = 8; at < png.size();) {
        std::size_t length = png.size() - at >= 12 ? U32(&png[at]) : png.size();
        if (length > png.size() - at - 12) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            break;
        }
        const std::uint8_t* type = &png[at + 4];
        EXPECT_EQ(crc32(0, type, uInt(4 + length)), U32(type + 4 + length)) << "CRC at " << at;
        chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + length)});
        at += 12 + length;
    }
    return chunks;
}

inline int Paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

struct Decoded {
    Bytes rgb;             // or RGBA: the pixels as the file holds them
    std::set<int> filters; // the filter types its rows use
};

// 8-bit rows, `bpp` bytes a pixel: each byte adds back its prediction from the bytes already
// rebuilt.
inline Decoded Unfilter(const Bytes& filtered, int width, int height, int bpp = 3) {
    const std::size_t stride = std::size_t(width) * bpp;
    Decoded d;
    d.rgb.resize(stride * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = &filtered[y * (stride + 1)];
        std::uint8_t* row = &d.rgb[y * stride];
        const std::uint8_t* up = y > 0 ? row - stride : nullptr;
        d.filters.insert(in[0]);
        for (std::size_t i = 0; i < stride; ++i) {
            int a = i >= std::size_t(bpp) ? row[i - bpp] : 0, b = up ? up[i] : 0;
            int c = up && i >= std::size_t(bpp) ? up[i - bpp] : 0;
            int predictions[] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
            row[i] = std::uint8_t(in[1 + i] + predictions[in[0] % 5]);
        }
        EXPECT_LT(in[0], 5) << "row " << y;
    }
    return d;
}

inline Decoded Decode(const Bytes& png, int width, int height, int bpp = 3) {
    std::vector<Chunk> chunks = Chunks(png);
    const Bytes* idat = nullptr;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") idat = &c.data;
    if (!idat) {
        ADD_FAILURE() << "no IDAT";
        return {};
    }
    const std::size_t expected = (std::size_t(width) * bpp + 1) * height;
    Bytes filtered(expected + 1); // one spare byte, so surplus data shows
    uLongf length = uLongf(filtered.size());
    EXPECT_EQ(uncompress(filtered.data(), &length, idat->data(), uLong(idat->size())), Z_OK);
    EXPECT_EQ(length, expected);
    if (length != expected) return {};
    return Unfilter(filtered, width, height, bpp);
}

} // namespace png_read
