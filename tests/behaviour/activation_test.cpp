// The button, used as a person would: the ways to activate it, keys that must do nothing, and
// pushes begun and called off.
#include "activation.h"
// (after it: it includes the framework first)
#include "suite.h"

namespace behaviour {
namespace {

using namespace e2e::layout;

class ActivationTest : public BehaviourTest<std::tuple<Program, Activation>> {
protected:
    const Activation& how() const { return std::get<1>(GetParam()); }
};

TEST_P(ActivationTest, ShowsTheDetailsOnceAndOnlyOnce) {
    std::unique_ptr<Window> run;
    ASSERT_TRUE(Start(run));
    how().press(*run);
    Image after;
    if (how().on_press) {
        ASSERT_TRUE(WaitForChange(*run, kStatus, run->start(), after)) << "when pressed";
        how().release(*run);
    } else {
        const Image held = run->SettledCapture();
        EXPECT_FALSE(Difference(held.crop(kStatus), run->start().crop(kStatus)))
            << "acted before the release";
        how().release(*run);
        ASSERT_TRUE(WaitForChange(*run, kStatus, run->start(), after)) << "when released";
    }
    after = run->SettledCapture();
    Shot("after", after);
    ExpectActivated(run->start(), after);

    how().press(*run);
    how().release(*run);
    const Image twice = run->SettledCapture();
    Shot("twice", twice);
    const auto diff = Difference(after, twice);
    EXPECT_FALSE(diff) << "the second activation changed " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Behaviour, ActivationTest,
                         testing::Combine(Programs(), testing::ValuesIn(Activations().begin(),
                                                                        Activations().end())),
                         CaseName<Activation>);

class InertTest : public BehaviourTest<Program> {
protected:
    void SetUp() override {
        BehaviourTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(Start(run_));
    }
    // Nothing has changed since the start.
    void ExpectUnchanged(const std::string& step) {
        const Image now = run_->SettledCapture();
        const auto diff = Difference(run_->start(), now);
        EXPECT_FALSE(diff) << "changed " << Str(*diff);
        if (diff) Shot("after-" + step, now);
    }
    // Still there and listening: a plain Enter works after all that.
    void ExpectStillListening() {
        run_->KeyChord({"Return"});
        Image after;
        EXPECT_TRUE(WaitForChange(*run_, kStatus, run_->start(), after));
        EXPECT_FALSE(run_->WaitForExit(0ms)) << "the program ended";
    }
    std::unique_ptr<Window> run_;
};

// Escape has no cancel button to press; Enter with a modifier is some other command's key;
// the Tab keys have no other control to go to.
const std::vector<std::vector<std::string>> kInertChords = {
    {"Escape"}, {"Control_L", "Return"}, {"Alt_L", "Return"}, {"Shift_L", "Return"},
    {"Tab"},    {"Shift_L", "Tab"},
};

TEST_P(InertTest, OtherKeysDoNothing) {
    for (const auto& chord : kInertChords) {
        std::string name;
        for (const auto& key : chord)
            name += (name.empty() ? "" : "+") + key;
        SCOPED_TRACE(name);
        run_->KeyChord(chord);
        ExpectUnchanged(name);
    }
    ExpectStillListening();
}

TEST_P(InertTest, PushesCalledOffDoNothing) {
    for (const Gesture& g : CalledOffPushes()) {
        SCOPED_TRACE(g.name);
        g.act(*run_);
        ExpectUnchanged("gesture");
    }
    ExpectStillListening();
}

INSTANTIATE_TEST_SUITE_P(Behaviour, InertTest, Programs(), ProgramName);

} // namespace
} // namespace behaviour
