// The builds of the program look the same to a user: each build's window, as it opens and
// after an activation, equals the first build's pixel for pixel.
#include "suite.h"

namespace behaviour {
namespace {

TEST(BuildsTest, LookTheSamePixelForPixel) {
    const std::vector<Program>& programs = TheDriver().programs();
    if (programs.size() < 2) GTEST_SKIP() << "only one build under test";
    for (const Program& p : programs)
        if (const std::string why = TheDriver().Missing(p); !why.empty()) GTEST_SKIP() << why;
    const References* first = nullptr;
    ASSERT_TRUE(GetReferences(programs[0], first));
    for (std::size_t i = 1; i < programs.size(); ++i) {
        const References* other = nullptr;
        ASSERT_TRUE(GetReferences(programs[i], other));
        auto diff = Difference(first->start, other->start);
        EXPECT_FALSE(diff) << programs[i].path << " differs at the start from " << programs[0].path
                           << " in " << Str(*diff);
        diff = Difference(first->activated, other->activated);
        EXPECT_FALSE(diff) << programs[i].path << " differs after an activation from "
                           << programs[0].path << " in " << Str(*diff);
        SaveShot(programs[i], "start", other->start);
        SaveShot(programs[i], "activated", other->activated);
    }
    SaveShot(programs[0], "start", first->start);
    SaveShot(programs[0], "activated", first->activated);
    TheDriver().ReleaseInput();
}

} // namespace
} // namespace behaviour
