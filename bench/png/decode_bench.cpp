// Our PNG decoder against libpng, the yardstick, on the same bytes: the program's two pictures
// when assets/ holds them, and a generated 240x144 truecolour stream with mixed row filters. Both
// decode to the same 0xAARRGGBB pixels, which is checked before anything is timed; each decode
// makes its own pixel buffer, as the program's start-up does.
#include "core/png.h"
#include "encoder.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <png.h>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Source {
    std::string name;
    Bytes stream;
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Sky, a ridge and hills with a little grain: smooth enough for the filters to matter, as in a
// drawing, and not so smooth that zlib has nothing to do.
Bytes Generated() {
    pngtest::Picture p{240, 144, pngtest::kRgb, {}};
    std::uint32_t grain = 1;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            double ridge = 70 + 18 * std::sin(x * 0.05) + 9 * std::sin(x * 0.13 + 1);
            bool sky = y < ridge;
            double depth = sky ? y : y - ridge;
            double rgb[3] = {sky ? 120 + depth / 2 : 60 + depth, sky ? 170 + depth / 3 : 95 + depth,
                             sky ? 235 - depth / 4 : 70 + depth / 2};
            for (double v : rgb) {
                grain = grain * 1103515245 + 12345;
                int noisy = int(v) + int(grain >> 28) % 5 - 2;
                p.samples.push_back(std::uint8_t(std::clamp(noisy, 0, 255)));
            }
        }
    }
    return pngtest::Encode(p, {4, 1, 2, 4, 3, 0, 1, 4});
}

std::vector<Source> Sources() {
    std::vector<Source> out;
    for (const char* name : {"mountains", "coast"}) {
        Bytes s = ReadFile(std::string(ASSETS_DIR) + "/" + name + ".png");
        if (!s.empty()) out.push_back({name, std::move(s)});
    }
    // The program's pictures are flat drawings whose rows are all unfiltered; this one makes
    // every filter count.
    out.push_back({"generated-240x144-rgb", Generated()});
    return out;
}

// ---- libpng, reading from memory into 0xAARRGGBB -------------------------------------------

struct MemoryReader {
    const Bytes* stream;
    std::size_t pos = 0;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (n > r->stream->size() - r->pos) png_error(png, "read past the end of the stream");
    std::memcpy(out, r->stream->data() + r->pos, n);
    r->pos += n;
}

// Little-endian 0xAARRGGBB is B, G, R, A in memory.
void AskForBgra(png_structp png, png_infop info) {
    int colour = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Made by the caller, before setjmp, so that a longjmp from libpng's errors skips no destructor.
struct LibpngRead {
    MemoryReader reader;
    pl::png::Image image;
    std::vector<png_bytep> rows;
};

bool ReadWithLibpng(png_structp png, png_infop info, LibpngRead& r) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &r.reader, ReadFromMemory);
    png_read_info(png, info);
    AskForBgra(png, info);
    r.image.width = int(png_get_image_width(png, info));
    r.image.height = int(png_get_image_height(png, info));
    r.image.pixels.resize(std::size_t(r.image.width) * r.image.height);
    r.rows.resize(r.image.height);
    for (int y = 0; y < r.image.height; ++y)
        r.rows[y] = reinterpret_cast<png_bytep>(&r.image.pixels[std::size_t(y) * r.image.width]);
    png_read_image(png, r.rows.data());
    png_read_end(png, nullptr);
    return true;
}

bool DecodeWithLibpng(const Bytes& stream, pl::png::Image& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    LibpngRead r{{&stream}, {}, {}};
    bool ok = info && ReadWithLibpng(png, info, r);
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) out = std::move(r.image);
    return ok;
}

// ---- the benchmarks ------------------------------------------------------------------------

void Ours(benchmark::State& state, const Bytes& stream) {
    for (auto _ : state) {
        pl::png::Image image;
        if (pl::png::Decode(stream, image) != pl::png::Error::None) state.SkipWithError("failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream.size()));
}

void Libpng(benchmark::State& state, const Bytes& stream) {
    for (auto _ : state) {
        pl::png::Image image;
        if (!DecodeWithLibpng(stream, image)) state.SkipWithError("failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * stream.size()));
}

// Both must give the same picture, or the figures compare different work.
bool SamePicture(const Source& s) {
    pl::png::Image ours, theirs;
    pl::png::Error e = pl::png::Decode(s.stream, ours);
    if (e != pl::png::Error::None) {
        std::fprintf(stderr, "%s: %s\n", s.name.c_str(), pl::png::Describe(e));
        return false;
    }
    if (!DecodeWithLibpng(s.stream, theirs) || ours.width != theirs.width ||
        ours.height != theirs.height || ours.pixels != theirs.pixels) {
        std::fprintf(stderr, "%s: libpng gives another picture\n", s.name.c_str());
        return false;
    }
    std::printf("%s: %dx%d, %zu bytes, the same pixels from both\n", s.name.c_str(), ours.width,
                ours.height, s.stream.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static const std::vector<Source> sources = Sources();
    bool all_same = true;
    for (const Source& s : sources) {
        if (!SamePicture(s)) {
            all_same = false;
            continue;
        }
        benchmark::RegisterBenchmark(("ours/" + s.name).c_str(), Ours, s.stream);
        benchmark::RegisterBenchmark(("libpng/" + s.name).c_str(), Libpng, s.stream);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return all_same ? 0 : 1;
}
