// The encoder and the committed assets: each asset is what the tool writes today, holds
// exactly the chunks the program's reader expects, and decodes to the drawn pixels. The
// decoding here is deliberately small and separate from the encoder it checks.
#include "draw.h"
#include "png_read.h"
#include "png_write.h"

#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace png_read;

struct Asset {
    const char* file;
    pictures::Raster (*draw)();
};

void PrintTo(const Asset& a, std::ostream* os) {
    *os << a.file;
}

class Assets : public testing::TestWithParam<Asset> {
protected:
    const Bytes committed = ReadFile(std::string(SOURCE_DIR) + "/assets/" + GetParam().file);
    const pictures::Raster drawn = GetParam().draw();
};

TEST_P(Assets, AreWhatTheToolWritesToday) {
    pictures::EncodedPng fresh =
        pictures::EncodeRgbPng(pictures::Raster::kWidth, pictures::Raster::kHeight, drawn.Rgb());
    EXPECT_TRUE(committed == fresh.bytes)
        << GetParam().file << " is stale: " << committed.size() << " bytes committed, "
        << fresh.bytes.size() << " written now; run draw-pictures assets";
}

TEST_P(Assets, HoldIhdrOneIdatAndIend) {
    std::vector<Chunk> chunks = Chunks(committed);
    std::vector<std::string> types;
    for (const Chunk& c : chunks)
        types.push_back(c.type);
    ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // 240 x 144, depth 8, RGB, deflate, adaptive filtering, no interlace.
    EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 240, 0, 0, 0, 144, 8, 2, 0, 0, 0}));
    EXPECT_TRUE(chunks[2].data.empty());
}

TEST_P(Assets, DecodeToTheDrawing) {
    Decoded d = Decode(committed, pictures::Raster::kWidth, pictures::Raster::kHeight);
    EXPECT_TRUE(d.rgb == drawn.Rgb());
}

INSTANTIATE_TEST_SUITE_P(Both, Assets,
                         testing::Values(Asset{"mountains.png", pictures::DrawMountains},
                                         Asset{"coast.png", pictures::DrawCoast}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

struct Synthetic {
    const char* name;
    int width, height;
    std::uint8_t (*byte)(int x, int y, int channel);
};

// Smooth and noisy pictures, where filters other than None win, and a single pixel.
const Synthetic kSynthetic[] = {
    {"gradient", 40, 30, [](int x, int y, int ch) { return std::uint8_t(x * (ch + 3) + y * 5); }},
    {"noise", 33, 17,
     [](int x, int y, int ch) {
         unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(ch) * 83492791u;
         return std::uint8_t(x * 2 + y + (h >> 13 & 7));
     }},
    {"single pixel", 1, 1, [](int, int, int ch) { return std::uint8_t(0x40 * ch + 7); }},
};

Bytes Pixels(const Synthetic& s) {
    Bytes rgb;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                rgb.push_back(s.byte(x, y, ch));
    return rgb;
}

TEST(Encoder, RoundTripsWhateverFiltersWin) {
    std::set<int> used;
    for (const Synthetic& s : kSynthetic) {
        Bytes rgb = Pixels(s);
        Bytes png = pictures::EncodeRgbPng(s.width, s.height, rgb).bytes;
        Decoded d = Decode(png, s.width, s.height);
        EXPECT_TRUE(d.rgb == rgb) << s.name;
        used.insert(d.filters.begin(), d.filters.end());
    }
    EXPECT_GT(used.size(), 1u) << "only one filter was ever chosen: the unfilter went untested";
}

// The search keeps only the winner, so a faulty filter that never wins would go unseen
// above: each one, and a mix of them, is undone here directly.
TEST(Encoder, EveryFilterIsUndoneByItsInverse) {
    const Synthetic& noise = kSynthetic[1];
    const Bytes rgb = Pixels(noise);
    std::vector<Bytes> plans;
    for (std::uint8_t f = 0; f < 5; ++f)
        plans.push_back(Bytes(noise.height, f));
    plans.emplace_back();
    for (int y = 0; y < noise.height; ++y)
        plans.back().push_back(std::uint8_t((y * 3) % 5));
    for (const Bytes& plan : plans) {
        Bytes filtered = pictures::FilterRows(noise.width, noise.height, rgb, plan);
        ASSERT_EQ(filtered.size(), (std::size_t(noise.width) * 3 + 1) * noise.height);
        Decoded d = Unfilter(filtered, noise.width, noise.height);
        EXPECT_TRUE(d.rgb == rgb) << "filters starting " << int(plan[0]) << "," << int(plan[1]);
        EXPECT_EQ(d.filters, std::set<int>(plan.begin(), plan.end()));
    }
}

TEST(Encoder, RefusesPixelsThatDoNotFillThePicture) {
    Bytes rgb(3 * 4 * 3 - 1);
    EXPECT_THROW(pictures::EncodeRgbPng(4, 3, rgb), std::invalid_argument);
    EXPECT_THROW(pictures::EncodeRgbPng(0, 0, {}), std::invalid_argument);
    EXPECT_THROW(pictures::FilterRows(4, 1, Bytes(12), Bytes{5}), std::invalid_argument);
}

} // namespace
