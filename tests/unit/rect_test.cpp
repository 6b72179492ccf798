// Empty rectangles stay empty through every operation: a window narrower than a control's
// left edge clips that control to nothing, and nothing must then come out with a negative
// size.
#include "types.h"

#include <gtest/gtest.h>

namespace {

struct RectCase {
    const char* name;
    TRect result;
    TRect expected;
};

void PrintTo(const RectCase& c, std::ostream* os) {
    *os << c.name;
}

const TRect kButton = Bounds(406, 260, 114, 25);
const TRect kNarrowWindow{0, 0, 405, 294};

const RectCase kCases[] = {
    {"a control right of the window", kButton.Intersect(kNarrowWindow), {}},
    {"a control below the window", kButton.Intersect({0, 0, 540, 100}), {}},
    {"overlapping", kButton.Intersect({0, 0, 410, 270}), {406, 260, 410, 270}},
    {"touching edges share nothing", TRect{0, 0, 10, 10}.Intersect({10, 0, 20, 10}), {}},
    {"inverted corners", TRect{50, 50, 10, 10}.Intersect({0, 0, 100, 100}), {}},
    {"a small rectangle shrunk past itself", Bounds(0, 0, 5, 5).Inflate(-3), {}},
    {"an empty one grown", TRect{}.Inflate(4), {}},
    {"negative size keeps its place", Bounds(20, 20, -7, 10), {20, 20, 20, 30}},
    {"union with an inverted one", kButton.Union({30, 30, 10, 10}), kButton},
    {"a plain shrink", kButton.Inflate(-1), {407, 261, 519, 284}},
};

class Rectangles : public testing::TestWithParam<RectCase> {};

TEST_P(Rectangles, EmptyStaysEmpty) {
    const RectCase& c = GetParam();
    EXPECT_EQ(c.result, c.expected);
    EXPECT_GE(c.result.Width(), 0);
    EXPECT_GE(c.result.Height(), 0);
    EXPECT_EQ(c.result.IsEmpty(), c.result.Width() * c.result.Height() == 0);
    if (c.result.IsEmpty()) {
        EXPECT_EQ(c.result.Intersect(c.result), TRect{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Rectangles, testing::ValuesIn(kCases));

TEST(Rectangles, InvertedCornersMeasureNothing) {
    const TRect inverted{406, 0, 405, 294}; // a narrow window's view of the button
    EXPECT_TRUE(inverted.IsEmpty());
    EXPECT_EQ(inverted.Width(), 0);
    EXPECT_EQ(inverted.Intersect({0, 0, 540, 294}), TRect{});
}

} // namespace
