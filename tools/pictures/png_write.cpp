#include "png_write.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <zlib.h>

namespace pictures {

namespace {

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };
constexpr std::array kFilters = {kNone, kSub, kUp, kAverage, kPaeth};
constexpr std::array kFilterNames = {"none", "sub", "up", "average", "paeth"};

// Colour type 2 (RGB) or 6 (RGB and alpha), eight bits a sample.
struct Image {
    int width, height;
    std::span<const std::uint8_t> pixels;
    std::uint8_t colour_type;

    std::size_t BytesPerPixel() const { return colour_type == 6 ? 4 : 3; }
    std::size_t Stride() const { return std::size_t(width) * BytesPerPixel(); }
    std::span<const std::uint8_t> Row(int y) const {
        return pixels.subspan(y * Stride(), Stride());
    }
};

// Runs f(0) ... f(n - 1) on every core. The results come back in index order, so a choice
// made from them does not depend on how the threads were scheduled. An exception in f ends
// the program: f only throws when zlib is misused.
template <class F> auto ParallelMap(std::size_t n, F f) {
    std::vector<decltype(f(std::size_t(0)))> results(n);
    std::atomic<std::size_t> next = 0;
    {
        std::vector<std::jthread> workers(std::max(1u, std::thread::hardware_concurrency()));
        for (std::jthread& worker : workers)
            worker = std::jthread([&] {
                for (std::size_t i; (i = next++) < n;)
                    results[i] = f(i);
            });
    }
    return results;
}

int Paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// a is the byte one pixel to the left, b the one above, c the one above and to the left.
int Predict(Filter f, int a, int b, int c) {
    switch (f) {
    case kNone:
        return 0;
    case kSub:
        return a;
    case kUp:
        return b;
    case kAverage:
        return (a + b) / 2;
    case kPaeth:
        return Paeth(a, b, c);
    }
    return 0;
}

// The filter byte, then each byte less its prediction. The row above the first is all zero.
void AppendFiltered(std::vector<std::uint8_t>& out, const Image& image, int y, Filter f) {
    std::span<const std::uint8_t> row = image.Row(y);
    const std::size_t bpp = image.BytesPerPixel();
    out.push_back(f);
    for (std::size_t i = 0; i < row.size(); ++i) {
        bool left = i >= bpp;
        int a = left ? row[i - bpp] : 0;
        int b = y > 0 ? image.Row(y - 1)[i] : 0;
        int c = y > 0 && left ? image.Row(y - 1)[i - bpp] : 0;
        out.push_back(std::uint8_t(row[i] - Predict(f, a, b, c)));
    }
}

// One filter a row.
using FilterPlan = std::vector<Filter>;

std::vector<std::uint8_t> FilterImage(const Image& image, const FilterPlan& plan) {
    std::vector<std::uint8_t> out;
    out.reserve((image.Stride() + 1) * image.height);
    for (int y = 0; y < image.height; ++y)
        AppendFiltered(out, image, y, plan[y]);
    return out;
}

// The usual heuristic: small residues, read as signed bytes, tend to compress well.
Filter SmallestResidues(const Image& image, int y) {
    Filter best = kNone;
    long best_sum = -1;
    for (Filter f : kFilters) {
        std::vector<std::uint8_t> row;
        AppendFiltered(row, image, y, f);
        long sum = 0;
        for (std::size_t i = 1; i < row.size(); ++i)
            sum += std::abs(int(std::int8_t(row[i])));
        if (best_sum < 0 || sum < best_sum) best = f, best_sum = sum;
    }
    return best;
}

struct NamedPlan {
    std::string name;
    FilterPlan plan;
};

// Flat pictures often do best with one filter throughout, which a per-row heuristic misses.
std::vector<NamedPlan> FilterPlans(const Image& image) {
    std::vector<NamedPlan> plans;
    for (Filter f : kFilters)
        plans.push_back({std::string("all ") + kFilterNames[f], FilterPlan(image.height, f)});
    NamedPlan residues{"smallest residues", {}};
    for (int y = 0; y < image.height; ++y)
        residues.plan.push_back(SmallestResidues(image, y));
    plans.push_back(std::move(residues));
    return plans;
}

struct ZlibSettings {
    int level, strategy, mem_level, window_bits;
};

// windowBits 8 is left out: zlib raises it to 9 for a zlib stream.
std::vector<ZlibSettings> AllZlibSettings() {
    std::vector<ZlibSettings> all;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE})
        for (int level = 1; level <= 9; ++level)
            for (int mem_level : {8, 9})
                for (int window_bits = 9; window_bits <= 15; ++window_bits)
                    all.push_back({level, strategy, mem_level, window_bits});
    return all;
}

// Owns a deflate stream, so that every way out of Deflate releases it.
struct Deflater {
    z_stream z{};
    explicit Deflater(ZlibSettings s) {
        if (deflateInit2(&z, s.level, Z_DEFLATED, s.window_bits, s.mem_level, s.strategy) != Z_OK)
            throw std::runtime_error("zlib refused its settings");
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Feed(std::span<const std::uint8_t> in, int flush, std::vector<std::uint8_t>& out) {
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        int rc;
        do {
            std::array<std::uint8_t, 16384> buffer;
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            rc = deflate(&z, flush);
            out.insert(out.end(), buffer.data(), z.next_out);
        } while (z.avail_out == 0);
        // A flush that exactly filled the buffer finds nothing left to write: no progress,
        // not a fault.
        bool done = flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
        if (!done) throw std::runtime_error("deflate failed");
    }
};

// A new deflate block begins at each offset in `block_starts` (ascending), besides wherever
// zlib starts one itself. Each block carries its own Huffman codes, so ending one where the
// picture changes character, sky to ground, can pay for the extra code table.
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> data, ZlibSettings s,
                                  std::span<const std::size_t> block_starts) {
    Deflater d(s);
    std::vector<std::uint8_t> out;
    std::size_t from = 0;
    for (std::size_t start : block_starts) {
        d.Feed(data.subspan(from, start - from), Z_BLOCK, out);
        from = start;
    }
    d.Feed(data.subspan(from), Z_FINISH, out);
    return out;
}

// What the search settles on: everything needed to make the stream again.
struct Choice {
    const NamedPlan* plan;
    std::vector<std::uint8_t> filtered;
    ZlibSettings zlib;
    std::vector<std::size_t> block_starts;
    std::size_t size;
};

// Only a strictly shorter stream displaces the earlier candidate, so ties go the same way
// every time.
template <class Sizes> std::size_t FirstSmallest(const Sizes& sizes) {
    return std::size_t(std::min_element(sizes.begin(), sizes.end()) - sizes.begin());
}

// The best zlib settings for this filtered image and these block starts.
void ChooseSettings(Choice& c) {
    const std::vector<ZlibSettings> all = AllZlibSettings();
    std::vector<std::size_t> sizes = ParallelMap(all.size(), [&](std::size_t i) {
        return Deflate(c.filtered, all[i], c.block_starts).size();
    });
    std::size_t best = FirstSmallest(sizes);
    c.zlib = all[best], c.size = sizes[best];
}

// Adds block starts at row boundaries one at a time, each the one that saves most, until no
// further start saves anything.
void ChooseBlocks(Choice& c, std::size_t row_bytes) {
    for (;;) {
        std::vector<std::size_t> candidates;
        for (std::size_t at = row_bytes; at < c.filtered.size(); at += row_bytes)
            if (std::find(c.block_starts.begin(), c.block_starts.end(), at) == c.block_starts.end())
                candidates.push_back(at);
        if (candidates.empty()) return;
        std::vector<std::size_t> sizes = ParallelMap(candidates.size(), [&](std::size_t i) {
            std::vector<std::size_t> starts = c.block_starts;
            starts.insert(std::upper_bound(starts.begin(), starts.end(), candidates[i]),
                          candidates[i]);
            return Deflate(c.filtered, c.zlib, starts).size();
        });
        std::size_t best = FirstSmallest(sizes);
        if (sizes[best] >= c.size) return;
        c.block_starts.insert(
            std::upper_bound(c.block_starts.begin(), c.block_starts.end(), candidates[best]),
            candidates[best]);
        c.size = sizes[best];
    }
}

// First the filters and settings in one stream; then block boundaries for that pair; then
// the settings again, since the boundaries can change which of them does best.
Choice Search(const Image& image, const std::vector<NamedPlan>& plans) {
    std::vector<Choice> per_plan;
    for (const NamedPlan& plan : plans) {
        per_plan.push_back({&plan, FilterImage(image, plan.plan), {}, {}, 0});
        ChooseSettings(per_plan.back());
    }
    std::vector<std::size_t> sizes;
    for (const Choice& c : per_plan)
        sizes.push_back(c.size);
    Choice best = std::move(per_plan[FirstSmallest(sizes)]);
    ChooseBlocks(best, image.Stride() + 1);
    ChooseSettings(best);
    return best;
}

const char* StrategyName(int strategy) {
    return strategy == Z_FILTERED ? "filtered" : strategy == Z_RLE ? "rle" : "default";
}

std::string Describe(const Choice& c, std::size_t row_bytes) {
    std::ostringstream text;
    text << "filters: " << c.plan->name << "; zlib level " << c.zlib.level << ", strategy "
         << StrategyName(c.zlib.strategy) << ", memLevel " << c.zlib.mem_level << ", windowBits "
         << c.zlib.window_bits << "; new blocks at rows";
    if (c.block_starts.empty()) text << " (none)";
    for (std::size_t at : c.block_starts)
        text << ' ' << at / row_bytes;
    return text.str();
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// Length, type, data, and a CRC over type and data.
void AppendChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                 std::span<const std::uint8_t> data) {
    AppendU32(out, std::uint32_t(data.size()));
    std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + type_at, uInt(out.size() - type_at));
    AppendU32(out, std::uint32_t(crc));
}

std::vector<std::uint8_t> Header(const Image& image) {
    std::vector<std::uint8_t> ihdr;
    AppendU32(ihdr, std::uint32_t(image.width));
    AppendU32(ihdr, std::uint32_t(image.height));
    // Depth 8, the colour type, deflate, adaptive filtering, no interlace.
    ihdr.insert(ihdr.end(), {8, image.colour_type, 0, 0, 0});
    return ihdr;
}

Image CheckedImage(int width, int height, std::span<const std::uint8_t> pixels,
                   std::uint8_t colour_type = 2) {
    Image image{width, height, pixels, colour_type};
    if (width <= 0 || height <= 0 || pixels.size() != image.Stride() * std::size_t(height))
        throw std::invalid_argument("the pixels do not fill the picture");
    return image;
}

EncodedPng Encode(const Image& image) {
    const std::vector<NamedPlan> plans = FilterPlans(image);
    Choice best = Search(image, plans);
    EncodedPng png;
    png.bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    AppendChunk(png.bytes, "IHDR", Header(image));
    AppendChunk(png.bytes, "IDAT", Deflate(best.filtered, best.zlib, best.block_starts));
    AppendChunk(png.bytes, "IEND", {});
    png.choice = Describe(best, image.Stride() + 1);
    return png;
}

} // namespace

EncodedPng EncodeRgbPng(int width, int height, std::span<const std::uint8_t> rgb) {
    return Encode(CheckedImage(width, height, rgb));
}

EncodedPng EncodeRgbaPng(int width, int height, std::span<const std::uint8_t> rgba) {
    return Encode(CheckedImage(width, height, rgba, 6));
}

std::vector<std::uint8_t> FilterRows(int width, int height, std::span<const std::uint8_t> rgb,
                                     std::span<const std::uint8_t> filters) {
    Image image = CheckedImage(width, height, rgb);
    if (filters.size() != std::size_t(height))
        throw std::invalid_argument("one filter a row is needed");
    FilterPlan plan;
    for (std::uint8_t f : filters) {
        if (f >= kFilters.size()) throw std::invalid_argument("no such filter");
        plan.push_back(Filter(f));
    }
    return FilterImage(image, plan);
}

} // namespace pictures
