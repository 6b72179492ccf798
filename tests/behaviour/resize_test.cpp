// The window at another size shows what it shows at its own, cut off or with more white
// beyond: no control moves or stretches.
#include "suite.h"

namespace behaviour {
namespace {

using namespace e2e::layout;

class ResizeTest : public BehaviourTest<Program> {};

// Larger, smaller, each way on its own, and back.
TEST_P(ResizeTest, ShowsMoreWhiteOrCrops) {
    std::unique_ptr<Window> run;
    ASSERT_TRUE(Start(run));
    for (Size size :
         {Size{700, 480}, Size{300, 200}, Size{540, 120}, Size{160, 294}, Size{kWidth, kHeight}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        run->Resize(size);
        if (!WaitUntil([&] { return run->ClientSize() == size; })) {
            const Size got = run->ClientSize();
            ADD_FAILURE() << "the client area stayed " << got.width << "x" << got.height;
            continue;
        }
        const Image now = run->SettledCapture();
        Shot(name, now);
        const auto diff = Difference(e2e::Padded(run->start(), size.width, size.height), now);
        EXPECT_FALSE(diff) << "differs from the clipped or padded start in " << Str(*diff);
    }
}

INSTANTIATE_TEST_SUITE_P(Behaviour, ResizeTest, Programs(), ProgramName);

} // namespace
} // namespace behaviour
