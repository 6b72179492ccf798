// libFuzzer target for the PNG decoder: any bytes must give either a picture that agrees with
// itself or an error with the output left alone, and never a crash, a leak or a hang.
//
// Bytes changed at random would almost never get past the CRCs and zlib, so the mutator also
// works on the chunks' contents and on the inflated image data, and puts the stream back
// together with sound CRCs and a sound zlib stream.
#include "png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#define ZLIB_CONST
#include <zlib.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInflated = 1 << 20; // enough for the seeds; keeps each step quick

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// Calls f(offset, length) for each whole chunk after the signature.
template <class F> void EachChunk(const std::uint8_t* data, std::size_t size, F f) {
    for (std::size_t pos = 8; pos + 12 <= size;) {
        std::uint32_t length = Be32(&data[pos]);
        if (length > size - pos - 12) return;
        f(pos, length);
        pos += 12 + length;
    }
}

void FixCrcs(std::uint8_t* data, std::size_t size) {
    EachChunk(data, size, [&](std::size_t pos, std::uint32_t length) {
        PutBe32(&data[pos + 8 + length], std::uint32_t(crc32(0, &data[pos + 4], 4 + length)));
    });
}

bool IsIdat(const std::uint8_t* type) {
    return std::memcmp(type, "IDAT", 4) == 0;
}

bool InflateAll(const Bytes& in, Bytes& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    std::uint8_t piece[16384];
    int r = Z_OK;
    while (r == Z_OK && out.size() < kMaxInflated) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// The image data inflated, changed by libFuzzer's own mutator, compressed again and put back
// as one IDAT chunk where the first one was. Zero when the data does not inflate or the
// result does not fit.
std::size_t MutateImageData(std::uint8_t* data, std::size_t size, std::size_t max_size,
                            std::minstd_rand& rng) {
    Bytes z, before, after;
    bool seen = false;
    std::size_t end = 8;
    EachChunk(data, size, [&](std::size_t pos, std::uint32_t length) {
        const std::uint8_t* chunk = &data[pos];
        if (IsIdat(chunk + 4)) {
            z.insert(z.end(), chunk + 8, chunk + 8 + length);
            if (!seen) before.assign(data, data + pos);
            seen = true;
        } else if (seen) {
            after.insert(after.end(), chunk, chunk + 12 + length);
        }
        end = pos + 12 + length;
    });
    Bytes raw;
    if (!seen || !InflateAll(z, raw)) return 0;
    after.insert(after.end(), data + end, data + size);

    std::size_t n = raw.size();
    raw.resize(n * 2 + 64);
    raw.resize(LLVMFuzzerMutate(raw.data(), n, raw.size()));
    uLongf packed = compressBound(uLong(raw.size()));
    z.resize(packed);
    if (compress2(z.data(), &packed, raw.data(), uLong(raw.size()), int(rng() % 10)) != Z_OK)
        return 0;
    z.resize(packed);

    std::size_t total = before.size() + 12 + z.size() + after.size();
    if (total > max_size) return 0;
    std::uint8_t* out = data;
    out = std::copy(before.begin(), before.end(), out);
    PutBe32(out, std::uint32_t(z.size()));
    std::memcpy(out + 4, "IDAT", 4);
    out = std::copy(z.begin(), z.end(), out + 8) + 4;
    std::copy(after.begin(), after.end(), out);
    FixCrcs(data, total);
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pl::png::Image image;
    const pl::png::Limits limits;
    pl::png::Error e = pl::png::Decode({data, size}, image, limits);
    if (pl::png::Describe(e) == nullptr) std::abort();
    if (e != pl::png::Error::None) {
        if (image.width != 0 || image.height != 0 || !image.pixels.empty()) std::abort();
        return 0;
    }
    if (image.width <= 0 || image.width > limits.max_width || image.height <= 0 ||
        image.height > limits.max_height)
        std::abort();
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) std::abort();
    if (!image.has_alpha)
        for (std::uint32_t p : image.pixels)
            if (p >> 24 != 0xFF) std::abort();
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
    std::minstd_rand rng(seed);
    unsigned pick = rng() % 10;
    if (pick < 5)
        if (std::size_t n = MutateImageData(data, size, max_size, rng)) return n;
    size = LLVMFuzzerMutate(data, size, max_size);
    // Mostly with the CRCs made right again, so that the change reaches the chunk's reader.
    if (pick < 8) FixCrcs(data, size);
    return size;
}
