// The committed icon against a fresh drawing: the SVG is what the tool writes today, and each
// PNG size decodes to the pixels drawn for it. The drawing itself: transparent outside the
// rounded tile, opaque inside, and only the scene's colours where no edge passes.
#include "icon.h"
#include "png_read.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using namespace png_read;

const std::string kIconDir = std::string(SOURCE_DIR) + "/assets/icon/";

TEST(Icon, SvgIsWhatTheToolWritesToday) {
    Bytes committed = ReadFile(kIconDir + "scalable.svg");
    EXPECT_EQ(std::string(committed.begin(), committed.end()), pictures::IconSvg())
        << "assets/icon/scalable.svg is stale: run draw-icon assets/icon";
}

class IconSize : public testing::TestWithParam<int> {
protected:
    const int size = GetParam();
    const Bytes drawn = pictures::DrawIcon(size);
    std::uint8_t Alpha(int x, int y) const { return drawn[(std::size_t(y) * size + x) * 4 + 3]; }
};

TEST_P(IconSize, PngDecodesToTheDrawing) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    Bytes committed = ReadFile(kIconDir + name);
    std::vector<Chunk> chunks = Chunks(committed);
    ASSERT_EQ(chunks.size(), 3u) << name;
    EXPECT_EQ(chunks[0].data[8], 8) << name << ": depth";
    EXPECT_EQ(chunks[0].data[9], 6) << name << ": colour type RGBA";
    EXPECT_EQ(U32(chunks[0].data.data()), std::uint32_t(size));
    EXPECT_EQ(U32(chunks[0].data.data() + 4), std::uint32_t(size));
    EXPECT_TRUE(Decode(committed, size, size, 4).rgb == drawn)
        << name << " is stale: run draw-icon assets/icon";
}

// The tile is inset 16 of the icon's 256 units on each side, and its corners are rounded: the
// pixel at the tile's very corner is mostly clear even at 16 pixels.
TEST_P(IconSize, IsClearOutsideTheTileAndOpaqueInside) {
    const int inset = size / 16; // 16 of 256 units
    for (int i = 0; i < size; ++i) {
        EXPECT_EQ(Alpha(i, 0), 0) << "top row, x " << i;
        EXPECT_EQ(Alpha(0, i), 0) << "left column, y " << i;
        EXPECT_EQ(Alpha(size - 1, i), 0) << "right column, y " << i;
        EXPECT_EQ(Alpha(i, size - 1), 0) << "bottom row, x " << i;
    }
    EXPECT_LT(Alpha(inset, inset), 64) << "the tile's corner is rounded";
    for (int y = size / 4; y < size * 3 / 4; ++y)
        for (int x = size / 4; x < size * 3 / 4; ++x)
            ASSERT_EQ(Alpha(x, y), 255) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(EverySize, IconSize, testing::ValuesIn(pictures::kIconSizes));

// Away from edges every pixel is one of the scene's colours; at 256 pixels most are.
TEST(Icon, LargestSizeIsMostlyTheScenesOwnColours) {
    const std::set<std::uint32_t> scene = {0x97D3EE, 0xFFF1AB, 0x366280, 0xF0F9F8,
                                           0xECF6F6, 0x247066, 0x1B504B};
    const Bytes drawn = pictures::DrawIcon(256);
    std::set<std::uint32_t> seen;
    int opaque = 0, own = 0;
    for (std::size_t i = 0; i < drawn.size(); i += 4) {
        if (drawn[i + 3] != 255) continue;
        std::uint32_t c = std::uint32_t(drawn[i]) << 16 | drawn[i + 1] << 8 | drawn[i + 2];
        ++opaque;
        if (scene.count(c)) ++own, seen.insert(c);
    }
    EXPECT_EQ(seen, scene) << "a shape of the scene is hidden";
    EXPECT_GT(own, opaque * 95 / 100) << "edges blend, but not the whole icon";
}

} // namespace
