// Each way a person has to start the program opens the window as it should: normal,
// maximised with nothing moved, or minimised and left alone; and it still closes.
#include "suite.h"

namespace behaviour {
namespace {

using namespace e2e::layout;

class LaunchTest : public BehaviourTest<std::tuple<Program, Launch>> {
protected:
    const Launch& launch() const { return std::get<1>(GetParam()); }
    void ExpectNormal(Window& run) const;
    void ExpectMaximised(Window& run, const References& refs) const;
    void ExpectMinimised(Window& run) const;
};

void LaunchTest::ExpectNormal(Window& run) const {
    const Size size = run.ClientSize();
    EXPECT_EQ(size, (Size{kWidth, kHeight})) << size.width << "x" << size.height;
    EXPECT_FALSE(run.Maximised());
    EXPECT_FALSE(run.Minimised());
    Shot("shown", run.SettledCapture());
}

// Maximised, the window shows what it shows at its normal size, and white beyond.
void LaunchTest::ExpectMaximised(Window& run, const References& refs) const {
    EXPECT_TRUE(WaitUntil([&] { return run.Maximised(); })) << "not maximised";
    const Size size = run.ClientSize();
    ASSERT_GT(size.width, kWidth);
    ASSERT_GT(size.height, kHeight);
    const Image shown = run.SettledCapture();
    Shot("shown", shown);
    const auto diff = Difference(e2e::Padded(refs.start, size.width, size.height), shown);
    EXPECT_FALSE(diff) << "differs from the start capture padded with white in " << Str(*diff);
}

void LaunchTest::ExpectMinimised(Window& run) const {
    EXPECT_TRUE(WaitUntil([&] { return run.Minimised(); })) << "not minimised";
    EXPECT_FALSE(run.Active()) << "activated";
}

TEST_P(LaunchTest, OpensAsAskedAndStillCloses) {
    if (const std::string why = TheDriver().Inapplicable(launch().name); !why.empty())
        GTEST_SKIP() << why;
    const References* refs = nullptr;
    if (launch().shown == Shown::kMaximised) {
        ASSERT_TRUE(GetReferences(program(), refs));
    }
    std::unique_ptr<Window> run;
    ASSERT_TRUE(Start(run, launch()));
    switch (launch().shown) {
    case Shown::kNormal:
        ExpectNormal(*run);
        break;
    case Shown::kMaximised:
        ExpectMaximised(*run, *refs);
        break;
    case Shown::kMinimised:
        ExpectMinimised(*run);
        break;
    }
    run->CloseByWindowManager();
    EXPECT_EQ(run->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Behaviour, LaunchTest,
                         testing::Combine(Programs(), testing::ValuesIn(TheDriver().Launches())),
                         CaseName<Launch>);

} // namespace
} // namespace behaviour
