// Images: cropping and writing PNG files (8-bit RGB, no interlace).
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <zlib.h>

namespace testkit {
namespace {

void PutBigEndian(std::vector<unsigned char>& out, std::uint32_t v) {
    // Most significant byte first, as PNG stores its integers: 0x00000102 goes out as 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data, so `start` is taken after the length is written.
void AppendChunk(std::vector<unsigned char>& png, const char* type,
                 const std::vector<unsigned char>& data) {
    PutBigEndian(png, std::uint32_t(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, uInt(png.size() - start));
    PutBigEndian(png, std::uint32_t(crc));
}

// Every row starts with filter type 0 (none).
std::vector<unsigned char> Scanlines(const Image& image) {
    std::vector<unsigned char> raw;
    // One filter byte and three colour bytes a pixel: a 2 x 2 image takes 2 * (1 + 6) = 14 bytes.
    raw.reserve(std::size_t(image.height) * (1 + 3 * std::size_t(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.at(x, y);
            raw.insert(raw.end(),
                       {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                        static_cast<unsigned char>(p)});
        }
    }
    return raw;
}

bool Deflate(const std::vector<unsigned char>& raw, std::vector<unsigned char>& out) {
    // The worst case for this input, so compress2 has room enough; it then sets `size` to the
    // length really used, and the second resize drops the rest.
    uLongf size = compressBound(uLong(raw.size()));
    out.resize(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), Z_BEST_SPEED) != Z_OK)
        return false;
    out.resize(size);
    return true;
}

std::vector<unsigned char> Header(const Image& image) {
    std::vector<unsigned char> ihdr;
    PutBigEndian(ihdr, std::uint32_t(image.width));
    PutBigEndian(ihdr, std::uint32_t(image.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter set, no interlace
    return ihdr;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

Image Image::crop(Rect r) const {
    const int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
    // Clamping from x0 keeps the width from going negative: x = -5, width = 8 gives columns 0 to
    // 3, and a rectangle wholly outside gives an empty image.
    const int x1 = std::clamp(r.x + r.width, x0, width);
    const int y1 = std::clamp(r.y + r.height, y0, height);
    Image out{x1 - x0, y1 - y0, {}};
    out.pixels.reserve(std::size_t(out.width) * out.height);
    for (int y = y0; y < y1; ++y) {
        const auto row = pixels.begin() + std::ptrdiff_t(y) * width;
        out.pixels.insert(out.pixels.end(), row + x0, row + x1);
    }
    return out;
}

Image Settled(const std::function<Image()>& capture, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Image last = capture();
    int equal = 0;
    // Two matches in a row take three identical captures, and a differing one starts the count
    // again. The time is checked only between captures, so a slow capture can overrun it; even a
    // zero timeout captures once.
    while (equal < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        Image next = capture();
        equal = next == last ? equal + 1 : 0;
        last = std::move(next);
    }
    return last;
}

bool WritePng(const Image& image, const std::string& path) {
    if (image.width <= 0 || image.height <= 0) return false;
    std::vector<unsigned char> idat;
    // The file is opened only after the compression succeeded, so a failure here leaves an
    // existing file as it was.
    if (!Deflate(Scanlines(image), idat)) return false;
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendChunk(png, "IHDR", Header(image));
    AppendChunk(png, "IDAT", idat);
    AppendChunk(png, "IEND", {});
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f.get()) == png.size();
    // Closing flushes what is still buffered, so its result counts too. It stands first so that it
    // also runs after a short write, and release() keeps the deleter from closing the file again.
    return std::fclose(f.release()) == 0 && written;
}

} // namespace testkit
