// What a screen reader finds in the window: every label, picture and the button, each where
// it is shown, the button with the keyboard; and the new status line once the button has
// done its work.
#include "suite.h"

namespace behaviour {
namespace {

using namespace e2e::layout;

constexpr const char* kStatusText = "Two landscape illustrations in the catalog.";

struct Expected {
    const char* role;
    const char* name;
    Rect where; // a text's box is only as large as its text: its corner is where it is placed
    bool exact; // the size too
};

// In the order the window was made; pictures are named after the captions below them.
const Expected kChildren[] = {
    {"label", "Lumenvaldora", {20, 16, 0, 0}, false},
    {"label", "Landscape collection", {20, 54, 0, 0}, false},
    {"picture", "Mountain Ridge", kPicture1, true},
    {"picture", "Morning Coast", kPicture2, true},
    {"label", "Mountain Ridge", {20, 232, 0, 0}, false},
    {"label", "Morning Coast", {280, 232, 0, 0}, false},
    {"label", "Ready", {20, 264, 0, 0}, false},
    {"button", "Show details", kButton, true},
};
constexpr std::size_t kStatusChild = 6, kButtonChild = 7;

class AccessibleTest : public BehaviourTest<Program> {
protected:
    void SetUp() override {
        BehaviourTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Start(run_, {}, true));
    }
    // Reads the tree until `done` holds of it, or the time is up; the last read in `out`.
    testing::AssertionResult ReadUntil(const std::function<bool(const Accessible&)>& done,
                                       Accessible& out) {
        testing::AssertionResult read = testing::AssertionFailure();
        WaitUntil([&] { return (read = run_->ReadAccessible(out)) && done(out); }, 5s);
        return read;
    }
    std::unique_ptr<Window> run_;
};

std::string Describe(const Accessible& a) {
    return a.role + " \"" + a.name + "\" at " + Str(a.where);
}

// The window's children, one a line, for a failure message.
std::string Children(const Accessible& window) {
    std::string text;
    for (const Accessible& child : window.children)
        text += "\n  " + Describe(child);
    return text;
}

bool ButtonFocused(const Accessible& window) {
    return window.children.size() == std::size(kChildren) && window.children[kButtonChild].focused;
}

void ExpectChild(const Accessible& got, const Expected& want) {
    SCOPED_TRACE(Describe(got));
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(std::pair(got.where.x, got.where.y), std::pair(want.where.x, want.where.y));
    if (want.exact)
        EXPECT_EQ(std::pair(got.where.width, got.where.height),
                  std::pair(want.where.width, want.where.height));
    else
        EXPECT_TRUE(got.where.width > 0 && got.where.height > 0) << "empty";
    EXPECT_TRUE(got.where.x + got.where.width <= kWidth &&
                got.where.y + got.where.height <= kHeight)
        << "reaches out of the window";
    EXPECT_TRUE(got.children.empty()) << got.children.size() << " children";
}

TEST_P(AccessibleTest, TheWindowHoldsEveryLabelPictureAndTheButton) {
    Accessible window;
    ASSERT_TRUE(ReadUntil(ButtonFocused, window));
    EXPECT_EQ(window.role, "window");
    EXPECT_EQ(window.name, "Lumenvaldora");
    EXPECT_EQ(std::pair(window.where.width, window.where.height), std::pair(kWidth, kHeight));
    ASSERT_EQ(window.children.size(), std::size(kChildren)) << Children(window);
    for (std::size_t i = 0; i < window.children.size(); ++i) {
        ExpectChild(window.children[i], kChildren[i]);
        EXPECT_EQ(window.children[i].focused, i == kButtonChild) << Describe(window.children[i]);
    }
    EXPECT_TRUE(window.children[kButtonChild].focusable);
}

TEST_P(AccessibleTest, TheStatusLineReadsTheNewTextOnceActivated) {
    run_->KeyChord({"Return"});
    Image after;
    ASSERT_TRUE(WaitForChange(*run_, kStatus, run_->start(), after));
    Accessible window;
    auto told = [](const Accessible& w) {
        return w.children.size() == std::size(kChildren) &&
               w.children[kStatusChild].name == kStatusText;
    };
    ASSERT_TRUE(ReadUntil(told, window));
    ASSERT_EQ(window.children.size(), std::size(kChildren)) << Children(window);
    EXPECT_EQ(window.children[kStatusChild].name, kStatusText);
    const Rect at = window.children[kStatusChild].where;
    EXPECT_EQ(std::pair(at.x, at.y),
              std::pair(kChildren[kStatusChild].where.x, kChildren[kStatusChild].where.y));
}

INSTANTIATE_TEST_SUITE_P(Behaviour, AccessibleTest, Programs(), ProgramName);

} // namespace
} // namespace behaviour
