// What a screen reader finds in the Windows programs through MSAA, asked through oleacc by
// wintest.exe from another process, as a screen reader asks: beyond the tree that the
// behaviour suite reads on every backend (each child's role, name and place, the focus), how
// the children are numbered, hit and walked, which are the system's own objects, their
// actions and the events a reader hears.
#include "wine.h"
// (after it: it needs X)
#include "behaviour/activation.h"

namespace wine {
namespace {

using namespace e2e::layout;

// oleacc.h's numbers, as wintest prints them.
constexpr const char* kRolePushButton = "0x2b";
constexpr long kReadOnly = 0x40;
constexpr const char* kNameChange = "0x800c";
constexpr const char* kObjidClient = "-4";
constexpr const char* kStatusText = "Two landscape illustrations in the catalog.";

struct View {
    Facts object;
    std::vector<Facts> children; // child id 1 first
};

testing::AssertionResult Read(const std::optional<std::vector<std::string>>& lines, View& out) {
    if (!lines) return testing::AssertionFailure() << "wintest failed";
    for (const std::string& line : *lines) {
        if (auto object = Facts::Parse(line, "object")) out.object = *object;
        if (auto child = Facts::Parse(line, "child")) out.children.push_back(*child);
    }
    if (out.object.fields.empty()) {
        auto failure = testing::AssertionFailure() << "no accessible object; wintest says:";
        for (const std::string& line : *lines)
            failure << "\n  " << line;
        return failure;
    }
    return testing::AssertionSuccess();
}

long State(const Facts& f, const std::string& key = "state") {
    return std::strtol(f.Get(key).c_str(), nullptr, 16);
}

struct Child {
    const char* next; // what accNavigate's "next" gives: a child id, "object" or "none"
    bool system;      // the system's own object, not a simple element
};

// In the order the window was made: the heading, the subtitle, the two pictures, their
// captions, the status line and the button.
const Child kChildren[] = {
    {"2", false}, {"3", false}, {"4", false},      {"5", false},
    {"6", false}, {"7", false}, {"object", false}, {"none", true},
};

// Where a child lies in the client area, from the screen coordinates of both.
Rect InClient(const Facts& object, const Facts& child, const std::string& key = "location") {
    const auto o = object.Numbers("location"), c = child.Numbers(key);
    if (o.size() != 4 || c.size() != 4) return {-1, -1, -1, -1};
    return {c[0] - o[0], c[1] - o[1], c[2], c[3]};
}

void ExpectChild(const View& view, std::size_t i) {
    const Child& want = kChildren[i];
    const Facts& got = view.children[i];
    SCOPED_TRACE("child " + std::to_string(i + 1) + " (" + got.Get("name") + ")");
    EXPECT_EQ(got.Get("id"), std::to_string(i + 1));
    EXPECT_EQ(got.Get("hit"), want.system ? "object" : std::to_string(i + 1)) << "at its centre";
    EXPECT_EQ(got.Get("next"), want.next);
    EXPECT_EQ(got.Get("object"), want.system ? "system" : "simple");
    if (!want.system) {
        EXPECT_EQ(State(got) & kReadOnly, kReadOnly) << got.Get("state");
        EXPECT_EQ(got.Get("action"), "");
        return;
    }
    // Name and place from the system (and the state, which the behaviour suite reads); role
    // and default action the same as the parent's, also where the system's own object has
    // none (Wine's: the client role).
    EXPECT_EQ(got.Get("action"), "Press");
    EXPECT_EQ(got.Get("system_role"), got.Get("role"));
    EXPECT_EQ(got.Get("system_action"), "Press");
    EXPECT_EQ(got.Get("system_name"), got.Get("name"));
    EXPECT_EQ(InClient(view.object, got, "system_location"), InClient(view.object, got));
}

class AccessibleTest : public WineTest<Exe> {
protected:
    void SetUp() override {
        WineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Start(run_));
    }
    std::optional<std::vector<std::string>> Ask(std::vector<std::string> args) const {
        args.insert(args.begin() + 1, exe().window_class);
        return session().Wintest(args);
    }
    std::unique_ptr<WineProgram> run_;
};

TEST_P(AccessibleTest, TheClientAreaNumbersAndWalksItsChildren) {
    View view;
    ASSERT_TRUE(Read(Ask({"a11y"}), view));
    const Facts& object = view.object;
    EXPECT_EQ(object.Get("focus"), "object") << "the button's own object has the keyboard";
    EXPECT_EQ(object.Get("children"), std::to_string(std::size(kChildren)));
    ASSERT_EQ(view.children.size(), std::size(kChildren));
    for (std::size_t i = 0; i < view.children.size(); ++i)
        ExpectChild(view, i);
}

struct Action {
    const char* name;
    const char* child;  // the child id whose default action is done
    const char* result; // the HRESULT
    bool shows_details;
};

void PrintTo(const Action& a, std::ostream* os) {
    *os << a.name;
}

// A label has no action; the button's is a click.
const Action kActions[] = {
    {"Button", "8", "0x0", true}, {"Label", "7", "0x80020003", false}, // DISP_E_MEMBERNOTFOUND
};

class AccessibleActionTest : public WineTest<std::tuple<Exe, Action>> {};

TEST_P(AccessibleActionTest, DoesWhatAClickDoesAndTellsTheNewStatus) {
    const Action& action = std::get<1>(GetParam());
    std::unique_ptr<WineProgram> run;
    ASSERT_TRUE(Start(run));
    const auto lines =
        session().Wintest({"a11y-act", exe().window_class, action.child, "parent", "7"});
    ASSERT_TRUE(lines) << "wintest failed";
    std::optional<Facts> done, status;
    std::vector<Facts> events;
    for (const std::string& line : *lines) {
        if (auto f = Facts::Parse(line, "done")) done = f;
        if (auto f = Facts::Parse(line, "event")) events.push_back(*f);
        if (auto f = Facts::Parse(line, "child")) status = f;
    }
    ASSERT_TRUE(done && status);
    EXPECT_EQ(done->Get("result"), action.result);
    EXPECT_EQ(status->Get("name"), action.shows_details ? kStatusText : "Ready");

    const Image& before = run->image();
    if (!action.shows_details) {
        EXPECT_TRUE(events.empty()) << events.size() << " name changes";
        const auto diff = e2e::Difference(before, xenv::SettledCapture(dpy(), run->window()));
        EXPECT_FALSE(diff) << "changed " << e2e::Str(*diff);
        return;
    }
    Image after;
    ASSERT_TRUE(e2e::WaitForChange(dpy(), run->window(), kStatus, before, after));
    Shot("after", after);
    behaviour::ExpectActivated(before, after);
    ASSERT_EQ(done->Get("hook"), "1") << "no event hook";
    ASSERT_EQ(events.size(), 1u) << "name changes";
    EXPECT_EQ(events[0].Get("kind"), kNameChange);
    EXPECT_EQ(events[0].Get("object"), kObjidClient);
    EXPECT_EQ(events[0].Get("child"), "7") << "not the status line's";
}

INSTANTIATE_TEST_SUITE_P(Wine, AccessibleActionTest,
                         testing::Combine(testing::ValuesIn(TheFiles().programs),
                                          testing::ValuesIn(kActions)),
                         CaseName<Action>);

// A screen reader may hold the object when the user closes the window: the program still
// ends at once with status 0, and the reader is told the object is gone.
TEST_P(AccessibleTest, AReaderHoldingTheObjectDoesNotKeepTheProgram) {
    Process hold({"wine", TheFiles().wintest, "a11y-hold", exe().window_class},
                 session().NewFile("hold"));
    ASSERT_TRUE(xenv::WaitUntil(
        [&] {
            const auto lines = hold.Lines();
            return !lines.empty() && lines.front() == "holding";
        },
        10s))
        << "the reader never got the object";
    xenv::CloseByWindowManager(dpy(), run_->window());
    EXPECT_EQ(run_->WaitForExit(), std::optional<int>(0));
    ASSERT_EQ(hold.Wait(20s), std::optional<int>(0));
    std::optional<Facts> after;
    for (const std::string& line : hold.Lines())
        if (auto f = Facts::Parse(line, "after")) after = f;
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Get("gone"), "1");
    EXPECT_TRUE(after->Get("result").starts_with("0x8")) << "answered " << after->Get("result");
}

INSTANTIATE_TEST_SUITE_P(Wine, AccessibleTest, testing::ValuesIn(TheFiles().programs), ExeName);

// What a screen reader that follows the focus hears: it speaks an event only when it
// resolves to the focused object, and then says that object's name and description.
struct Hearing {
    const char* name;
    void (*act)(Display*); // what the user does first; null: opens the window only
    const char* kind;      // the event the reader hears
    const char* description;
};

void PrintTo(const Hearing& h, std::ostream* os) {
    *os << h.name;
}

const Hearing kHearings[] = {
    {"FocusWhenTheWindowOpens", nullptr, "focus", ""},
    {"NewStatusOnAPress", [](Display* d) { xenv::KeyChord(d, {"space"}); }, "description",
     kStatusText},
};

class ReaderTest : public WineTest<std::tuple<Exe, Hearing>> {};

TEST_P(ReaderTest, HearsItOnTheFocusedButton) {
    const Hearing& hearing = std::get<1>(GetParam());
    std::unique_ptr<WineProgram> run;
    ASSERT_TRUE(Start(run, WineProgram::Reader::With));
    if (hearing.act) hearing.act(dpy());
    std::optional<Facts> heard;
    xenv::WaitUntil(
        [&] {
            for (const Facts& f : run->Heard())
                if (f.Get("kind") == hearing.kind) heard = f;
            return heard.has_value();
        },
        5s);
    ASSERT_TRUE(heard) << "no " << hearing.kind << " event; heard:" << [&] {
        std::string kinds;
        for (const Facts& f : run->Heard())
            kinds.append(" ").append(f.Get("kind")).append("/").append(f.Get("window"));
        return kinds;
    }();
    EXPECT_EQ(heard->Get("window"), "Button");
    EXPECT_EQ(heard->Get("focused"), "1") << "raised where no reader that follows the focus looks";
    EXPECT_EQ(heard->Get("object"), kObjidClient);
    EXPECT_EQ(heard->Get("child"), "0");
    EXPECT_EQ(heard->Get("role"), kRolePushButton);
    EXPECT_EQ(heard->Get("name"), "Show details");
    EXPECT_EQ(heard->Get("description"), hearing.description);
    EXPECT_EQ(heard->Get("focus_description"), hearing.description);
}

INSTANTIATE_TEST_SUITE_P(Wine, ReaderTest,
                         testing::Combine(testing::ValuesIn(TheFiles().programs),
                                          testing::ValuesIn(kHearings)),
                         CaseName<Hearing>);

} // namespace
} // namespace wine
