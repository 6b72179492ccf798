// The builds of the program look the same to a user: each build's window, as it opens and
// after an activation, equals the first build's pixel for pixel.
#include "session.h"

namespace e2e {
namespace {

TEST(Builds, LookTheSamePixelForPixel) {
    const std::vector<ProgramUnderTest>& programs = Programs();
    if (programs.size() < 2) GTEST_SKIP() << "only one build under test";
    const References* first = nullptr;
    ASSERT_TRUE(GetReferences(programs[0], first));
    for (std::size_t i = 1; i < programs.size(); ++i) {
        const References* other = nullptr;
        ASSERT_TRUE(GetReferences(programs[i], other));
        EXPECT_TRUE(other->start == first->start)
            << programs[i].instance << " differs at start from " << programs[0].instance;
        EXPECT_TRUE(other->activated == first->activated)
            << programs[i].instance << " differs after an activation from " << programs[0].instance;
        SaveShot(programs[i], "start", other->start);
    }
    SaveShot(programs[0], "start", first->start);
}

} // namespace
} // namespace e2e
