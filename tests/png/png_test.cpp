// The PNG decoder: pictures of every colour type and row filter come back exactly; every
// damaged stream is refused with its own code, leaves the output alone and allocates nothing
// the size of the picture it claims.
#include "allocations.h"
#include "damaged.h"
#include "encoder.h"
#include "png.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

namespace pl::png {
void PrintTo(Error e, std::ostream* os) {
    *os << int(e) << " (" << Describe(e) << ")";
}
} // namespace pl::png

namespace pngtest {

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

using pl::png::Decode;
using pl::png::Error;
using pl::png::Image;

Image MustDecode(const Bytes& stream, const pl::png::Limits& limits = {}) {
    Image image;
    Error e = Decode(stream, image, limits);
    EXPECT_EQ(e, Error::None);
    return image;
}

// ---- round trips ---------------------------------------------------------------------------

class RoundTrip : public testing::TestWithParam<std::uint8_t> {};

TEST_P(RoundTrip, EveryFilterAndSizeGivesThePixelsBack) {
    const std::uint8_t colour = GetParam();
    const std::vector<std::vector<std::uint8_t>> filter_sets = {{0}, {1}, {2},
                                                                {3}, {4}, {4, 3, 2, 1, 0, 1, 4}};
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {257, 6}};
    std::uint32_t seed = 1;
    for (const auto& filters : filter_sets) {
        for (auto [w, h] : sizes) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " filter " << int(filters[0]));
            Picture p = RandomPicture(w, h, colour, seed++);
            Image image = MustDecode(Encode(p, filters));
            EXPECT_EQ(image.width, w);
            EXPECT_EQ(image.height, h);
            EXPECT_EQ(image.has_alpha, colour == kGreyAlpha || colour == kRgbAlpha);
            EXPECT_EQ(image.pixels, p.Pixels());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ColourType, RoundTrip, testing::Values(kGrey, kRgb, kGreyAlpha, kRgbAlpha),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// Random pictures rarely make the Paeth predictor choose between different neighbours at the
// same distance; here each tie is set up on purpose, and the wrong choice gives another value.
TEST(Paeth, TiesGoToLeftThenUp) {
    Bytes scanlines = {0, 100, 80,  90, // the row above: c, b for pixel 1; c, b for pixel 2
                       4, 10,  236, 0}; // pixel 1 ties up with up-left, pixel 2 left with up-left
    Bytes stream =
        Serialize({{"IHDR", Ihdr(3, 2, 8, kGrey)}, {"IDAT", Compress(scanlines)}, {"IEND", {}}});
    Image image = MustDecode(stream);
    auto grey = [](std::uint32_t v) { return 0xFF000000 | v * 0x010101; };
    EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{grey(100), grey(80), grey(90), grey(110),
                                                        grey(60), grey(60)}));
}

// ---- damaged and unusual streams ----------------------------------------------------------

class Stream : public testing::TestWithParam<StreamCase> {};

TEST_P(Stream, GivesItsCodeAndNothingElse) {
    const StreamCase& c = GetParam();
    const Image before{3, 1, true, {1, 2, 3}};
    Image image = before;
    Error e;
    std::size_t largest;
    {
        LargestAllocation watch;
        e = Decode(c.stream, image);
        largest = watch.Bytes();
    }
    EXPECT_EQ(e, c.expected);
    // Every stream here is small, whatever its header claims.
    EXPECT_LT(largest, 64u << 10);
    if (c.expected == Error::None) {
        EXPECT_EQ(image.pixels, BasePicture().Pixels());
    } else {
        EXPECT_EQ(image.width, before.width);
        EXPECT_EQ(image.pixels, before.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Stream, testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return info.param.name; });

// ---- the colour key ------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::uint8_t colour;
    Bytes key;             // the tRNS chunk's data
    std::uint32_t matches; // the 0xRRGGBB that turns transparent; over 0xFFFFFF: none
};

const KeyCase kKeys[] = {
    {"Truecolour", kRgb, {0, 10, 0, 20, 0, 30}, 0x0A141E},
    {"Greyscale", kGrey, {0, 10}, 0x0A0A0A},
    // The same low byte, but over 8 bits: no 8-bit pixel can match it.
    {"GreyOver8Bits", kGrey, {1, 10}, 0x1000000},
    {"BlueOver8Bits", kRgb, {0, 0, 0, 1, 1, 10}, 0x1000000},
};

void PrintTo(const KeyCase& k, std::ostream* os) {
    *os << k.name;
}

class Key : public testing::TestWithParam<KeyCase> {};

TEST_P(Key, TurnsOnlyItsColourTransparent) {
    const KeyCase& k = GetParam();
    Picture p = RandomPicture(6, 5, k.colour, 7);
    // Two pixels of the key's colour, and one that differs from it in the last sample only.
    const std::size_t n = p.Channels();
    for (std::size_t i = 0; i < n; ++i) {
        p.samples[0 * n + i] = p.samples[7 * n + i] = k.key[2 * i + 1];
        p.samples[9 * n + i] = std::uint8_t(k.key[2 * i + 1] + (i == n - 1));
    }
    std::vector<Chunk> chunks = Chunks(p, {0, 1, 2, 3, 4});
    chunks.insert(chunks.begin() + 1, {"tRNS", k.key});
    Image image = MustDecode(Serialize(chunks));
    EXPECT_TRUE(image.has_alpha);
    std::vector<std::uint32_t> expected = p.Pixels();
    for (std::uint32_t& px : expected)
        if ((px & 0xFFFFFF) == k.matches) px &= 0xFFFFFF;
    EXPECT_EQ(image.pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Key, testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the program's pictures ----------------------------------------------------------------

TEST(ProgramPictures, DecodeAtTheCatalogueSize) {
    int found = 0;
    for (const char* name : {"mountains.png", "coast.png"}) {
        std::ifstream in(std::string(SOURCE_DIR) + "/assets/" + name, std::ios::binary);
        if (!in) continue;
        ++found;
        SCOPED_TRACE(name);
        Image image = MustDecode(Bytes(std::istreambuf_iterator<char>(in), {}));
        EXPECT_EQ(image.width, 240);
        EXPECT_EQ(image.height, 144);
    }
    if (found == 0) GTEST_SKIP() << "assets/ holds no pictures yet";
}

// ---- running out of memory ----------------------------------------------------------------

// Allocations are made to fail from the first on, then from the second, until the decoder
// needs no more than it is allowed: every failure before that is an answer, not an exception.
TEST(Memory, EachFailedAllocationGivesOutOfMemoryAndLeavesTheOutputAlone) {
    const Bytes stream = Encode(RandomPicture(40, 12, kRgbAlpha, 5), {0, 1, 2, 3, 4});
    const std::vector<std::uint32_t> before = {1, 2, 3};
    for (std::size_t allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 16u) << "the decoder never got what it needed";
        Image image{3, 1, true, before};
        Error e;
        {
            FailingAllocations fail(allowed);
            e = Decode(stream, image);
        }
        if (e == Error::None) {
            EXPECT_GT(allowed, 0u) << "nothing was allocated, so no failure was tried";
            EXPECT_EQ(image.pixels, RandomPicture(40, 12, kRgbAlpha, 5).Pixels());
            break;
        }
        EXPECT_EQ(e, Error::OutOfMemory) << allowed << " allowed";
        EXPECT_EQ(image.pixels, before) << allowed << " allowed";
    }
}

// ---- limits and messages ------------------------------------------------------------------

// The least image data a claim needs must not refuse what zlib really writes: a blank picture,
// packed as tightly as zlib can, comes close to deflate's best ratio.
TEST(Limits, TheTightestZlibStreamOfABlankPictureDecodes) {
    const int w = 8000, h = 2000;
    Bytes blank(std::size_t(h) * (1 + 4 * std::size_t(w))); // filter 0, all samples 0
    Bytes stream =
        Serialize({{"IHDR", Ihdr(w, h, 8, kRgbAlpha)}, {"IDAT", Compress(blank)}, {"IEND", {}}});
    Image image = MustDecode(stream);
    ASSERT_EQ(image.pixels.size(), std::size_t(w) * h);
    EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 0u), std::ptrdiff_t(w) * h);
}

TEST(Limits, AreInclusiveInEachDimensionAndInPixels) {
    Bytes stream = Encode(RandomPicture(6, 5, kRgb, 3), {1});
    struct {
        pl::png::Limits limits;
        Error expected;
    } const cases[] = {
        {{6, 5, 30}, Error::None},      {{5, 5, 30}, Error::TooLarge},
        {{6, 4, 30}, Error::TooLarge},  {{6, 5, 29}, Error::TooLarge},
        {{-1, 5, 30}, Error::TooLarge},
    };
    for (const auto& c : cases) {
        Image image;
        EXPECT_EQ(Decode(stream, image, c.limits), c.expected)
            << c.limits.max_width << " " << c.limits.max_height << " " << c.limits.max_pixels;
    }
}

TEST(Describe, GivesEachCodeItsOwnSentence) {
    std::set<std::string> seen;
    for (int e = int(Error::None); e <= int(Error::FilterType); ++e) {
        std::string text = pl::png::Describe(Error(e));
        EXPECT_EQ(text.back(), '.') << e;
        EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
    }
}

} // namespace
} // namespace pngtest
