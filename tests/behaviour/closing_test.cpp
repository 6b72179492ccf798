// Every way to close the window ends the program, with status 0: the close box and Alt+F4,
// which every desktop has, and each system's own ways.
#include "suite.h"

namespace behaviour {
namespace {

std::vector<Closing> AllClosings() {
    std::vector<Closing> all = {
        {"CloseBox", [](Window& r) { r.CloseByWindowManager(); }},
        {"AltF4",
         [](Window& r) {
             r.KeyChord({"Alt_L", "F4"});
         }},
    };
    const auto own = TheDriver().Closings();
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

class CloseTest : public BehaviourTest<std::tuple<Program, Closing>> {};

TEST_P(CloseTest, EndsWithStatusZero) {
    const Closing& closing = std::get<1>(GetParam());
    if (const std::string why = TheDriver().Inapplicable(closing.name); !why.empty())
        GTEST_SKIP() << why;
    std::unique_ptr<Window> run;
    ASSERT_TRUE(Start(run));
    closing.close(*run);
    EXPECT_EQ(run->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Behaviour, CloseTest,
                         testing::Combine(Programs(), testing::ValuesIn(AllClosings())),
                         CaseName<Closing>);

} // namespace
} // namespace behaviour
