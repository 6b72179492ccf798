// The Windows programs under Wine: what Windows reports of the window, and what a person
// sees and does in it.
#include "wine.h"
// (after it: it needs X)
#include "e2e/activation.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <map>

namespace wine {
namespace {

using namespace e2e::layout;
using e2e::Difference;
using e2e::Pixel;
using e2e::Str;

constexpr const char* kBS_DEFPUSHBUTTON = "1";

bool Has(const std::vector<std::string>& states, const char* state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool Maximised(Display* dpy, Window w) {
    const auto states = xenv::NetWmState(dpy, w);
    return Has(states, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

long WmState(Display* dpy, Window w) {
    const auto state = xenv::CardinalProperty(dpy, w, "WM_STATE");
    return state.empty() ? -1 : state[0];
}

// How far the window's frame is from the centre of the screen, as Windows sees both.
std::pair<int, int> OffCentre(const Facts& f) {
    const auto rect = f.Numbers("rect"), screen = f.Numbers("screen");
    if (rect.size() != 4 || screen.size() != 2) return {1 << 20, 1 << 20};
    return {rect[0] - (screen[0] - rect[2]) / 2, rect[1] - (screen[1] - rect[3]) / 2};
}

class WindowTest : public WineTest<Exe> {
protected:
    void SetUp() override {
        WineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Start(run_));
    }
    std::unique_ptr<WineProgram> run_;
};

TEST_P(WindowTest, RegistersItsClassAndOpensCentred) {
    const Facts& f = run_->facts();
    EXPECT_EQ(f.Get("class"), exe().window_class);
    EXPECT_EQ(f.Get("caption"), "Lumenvaldora");
    EXPECT_EQ(f.Numbers("client"), (std::vector<int>{kWidth, kHeight}));
    const auto [dx, dy] = OffCentre(f);
    EXPECT_LE(std::abs(dx), 1) << "frame " << f.Get("rect") << " on " << f.Get("screen");
    EXPECT_LE(std::abs(dy), 1) << "frame " << f.Get("rect") << " on " << f.Get("screen");
    EXPECT_EQ(f.Get("zoomed") + f.Get("iconic"), "00");
    EXPECT_EQ(f.Get("foreground"), "1");

    const Window w = run_->window();
    EXPECT_EQ(xenv::Utf8Property(dpy(), w, "_NET_WM_NAME"), "Lumenvaldora");
    const Rect client = xenv::ClientRect(dpy(), w);
    EXPECT_EQ(client.width, kWidth);
    EXPECT_EQ(client.height, kHeight);
    Shot("start", run_->image());

    // Found by its own class, and not by another build's.
    for (const Exe& other : TheFiles().programs) {
        const auto found = session().Wintest({"find", other.window_class});
        ASSERT_TRUE(found) << "wintest find failed";
        const auto facts = found->empty() ? std::nullopt : Facts::Parse(found->front());
        if (other.window_class == exe().window_class)
            EXPECT_TRUE(facts && facts->Get("pid") == f.Get("pid"))
                << "FindWindowW(" << other.window_class << ") missed it";
        else
            EXPECT_FALSE(facts) << "found under " << other.window_class;
    }
}

// The system's own push button, drawn the classic way in the system's colours: the default
// button's frame all round, light top and left edges, dark bottom and right ones, and a grey
// face. A plain push button has no frame; its outer top and left edges are the light ones.
TEST_P(WindowTest, TheDefaultButtonHasTheKeyboard) {
    const Facts& f = run_->facts();
    EXPECT_EQ(f.Get("focus"), "Button");
    EXPECT_EQ(f.Get("focus_text"), "Show details");
    EXPECT_EQ(f.Get("focus_type"), kBS_DEFPUSHBUTTON);
    EXPECT_EQ(f.Numbers("focus_rect"),
              (std::vector<int>{kButton.x, kButton.y, kButton.width, kButton.height}));

    const Image& image = run_->image();
    Shot("button", image.crop(kButton));
    const Pixel face = e2e::MostCommon(image, e2e::Inset(kButton, 3));
    EXPECT_TRUE(e2e::Red(face) == e2e::Green(face) && e2e::Green(face) == e2e::Blue(face) &&
                face != e2e::kWhite)
        << "the face is " << e2e::Hex(face);
    const e2e::Ring frame = e2e::RingLuma(image, kButton, 0);
    const e2e::Ring edge = e2e::RingLuma(image, kButton, 1);
    const auto [dimmest, brightest] =
        std::minmax({frame.top, frame.left, frame.bottom, frame.right});
    EXPECT_LT(brightest - dimmest, 8) << "no frame all round the default button";
    EXPECT_LT(brightest, e2e::Luma(face) - 20) << "no frame all round the default button";
    EXPECT_GT(std::min(edge.top, edge.left), e2e::Luma(face)) << "not raised";
    EXPECT_LT(std::max(edge.bottom, edge.right), e2e::Luma(face)) << "not raised";
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowTest, testing::ValuesIn(TheFiles().programs), ExeName);

using e2e::Activation;
using e2e::Activations;
using e2e::ExpectActivated;

class ActivationTest : public WineTest<std::tuple<Exe, Activation>> {
protected:
    const Activation& how() const { return std::get<1>(GetParam()); }
};

TEST_P(ActivationTest, ShowsTheDetailsOnceAndOnlyOnce) {
    std::unique_ptr<WineProgram> run;
    ASSERT_TRUE(Start(run));
    const Window w = run->window();
    const Image& start = run->image();
    how().press(dpy(), w);
    Image after;
    if (how().on_press) {
        ASSERT_TRUE(e2e::WaitForChange(dpy(), w, kStatus, start, after)) << "when pressed";
        how().release(dpy(), w);
    } else {
        const Image held = xenv::SettledCapture(dpy(), w);
        EXPECT_FALSE(Difference(held.crop(kStatus), start.crop(kStatus)))
            << "acted before the release";
        how().release(dpy(), w);
        ASSERT_TRUE(e2e::WaitForChange(dpy(), w, kStatus, start, after)) << "when released";
    }
    after = xenv::SettledCapture(dpy(), w);
    Shot("after", after);
    ExpectActivated(start, after);

    how().press(dpy(), w);
    how().release(dpy(), w);
    const Image twice = xenv::SettledCapture(dpy(), w);
    const auto diff = Difference(after, twice);
    EXPECT_FALSE(diff) << "the second activation changed " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Wine, ActivationTest,
                         testing::Combine(testing::ValuesIn(TheFiles().programs),
                                          testing::ValuesIn(Activations().begin(),
                                                            Activations().end())),
                         CaseName<Activation>);

class KeysTest : public WineTest<Exe> {};

TEST_P(KeysTest, EscapeChordedEnterAndPushesCalledOffDoNothing) {
    std::unique_ptr<WineProgram> run;
    ASSERT_TRUE(Start(run));
    const Window w = run->window();
    for (const auto& chord : std::vector<std::vector<std::string>>{
             {"Escape"}, {"Control_L", "Return"}, {"Alt_L", "Return"}}) {
        SCOPED_TRACE(chord.front() + (chord.size() > 1 ? "+" + chord.back() : ""));
        xenv::KeyChord(dpy(), chord);
        const Image now = xenv::SettledCapture(dpy(), w);
        const auto diff = Difference(run->image(), now);
        EXPECT_FALSE(diff) << "changed " << Str(*diff);
        if (diff) Shot("after-" + chord.front(), now);
    }
    for (const e2e::Gesture& g : e2e::CalledOffPushes()) {
        SCOPED_TRACE(g.name);
        g.act(dpy(), w, run->image());
        const Image now = xenv::SettledCapture(dpy(), w);
        const auto diff = Difference(run->image(), now);
        EXPECT_FALSE(diff) << "changed " << Str(*diff);
        if (diff) Shot("after-gesture", now);
    }
    // Still there and listening: a plain Enter works after all that.
    xenv::KeyChord(dpy(), {"Return"});
    Image after;
    EXPECT_TRUE(e2e::WaitForChange(dpy(), w, kStatus, run->image(), after));
    EXPECT_FALSE(run->WaitForExit(0ms)) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Wine, KeysTest, testing::ValuesIn(TheFiles().programs), ExeName);

struct Looks {
    Image start, activated;
};

// The client area at the start and after a click, taken once per program.
testing::AssertionResult GetLooks(const Exe& exe, const Looks*& out) {
    static std::map<std::string, Looks> cache;
    if (auto found = cache.find(exe.id); found != cache.end()) {
        out = &found->second;
        return testing::AssertionSuccess();
    }
    Session& session = SharedSession();
    WineProgram run(session, exe, kShowNormal);
    if (auto up = run.WaitForWindow(); !up) return up;
    if (auto ready = run.WaitUntilReady(); !ready) return ready;
    Looks looks{run.image(), {}};
    xenv::Click(session.display(), run.window(), kButtonX, kButtonY);
    auto changed =
        e2e::WaitForChange(session.display(), run.window(), kStatus, looks.start, looks.activated);
    if (!changed) return changed << " after a click";
    out = &(cache[exe.id] = std::move(looks));
    return testing::AssertionSuccess();
}

enum class Shown { Normal, Maximised, Minimised };

struct ShowCommand {
    const char* name;
    int command; // STARTUPINFO.wShowWindow
    Shown shown;
};

void PrintTo(const ShowCommand& c, std::ostream* os) {
    *os << c.name << " (" << c.command << ")";
}

// 3 and 7 are the two a shortcut's "Run" setting gives besides normal; every other command,
// even one that asks to hide or minimise with activation, opens a normal window.
const ShowCommand kShowCommands[] = {
    {"ShowNormal", 1, Shown::Normal},
    {"ShowMaximized", 3, Shown::Maximised},
    {"ShowMinNoActive", 7, Shown::Minimised},
    {"ShowMinimized", 2, Shown::Normal},
    {"Hide", 0, Shown::Normal},
    {"ShowDefault", 10, Shown::Normal},
};

class ShowCommandTest : public WineTest<std::tuple<Exe, ShowCommand>> {
protected:
    const ShowCommand& command() const { return std::get<1>(GetParam()); }
    void ExpectOnScreen(WineProgram& run, const Looks* normal);
};

// Maximised, the window shows what it shows at its normal size, and white beyond: nothing
// moves or stretches.
void ExpectPadded(const Image& maximised, const Image& normal) {
    ASSERT_GE(maximised.width, normal.width);
    ASSERT_GE(maximised.height, normal.height);
    auto diff = Difference(maximised.crop(kClient), normal);
    EXPECT_FALSE(diff) << "the normal-sized part differs in " << Str(*diff);
    const Image rest = e2e::Whitened(maximised, kClient);
    diff = e2e::Box(rest, {0, 0, rest.width, rest.height}, e2e::NotWhite);
    EXPECT_FALSE(diff) << "not white beyond the normal size: " << Str(*diff);
}

// `normal`: the looks at the normal size when maximised, else null.
void ShowCommandTest::ExpectOnScreen(WineProgram& run, const Looks* normal) {
    const bool maximised = normal != nullptr;
    ASSERT_TRUE(run.WaitUntilReady());
    const Window w = run.window();
    EXPECT_EQ(xenv::WaitUntil([&] { return Maximised(dpy(), w); }, maximised ? 3s : 0s), maximised);
    const Rect client = xenv::ClientRect(dpy(), w);
    const auto win32 = run.facts().Numbers("client");
    if (maximised) {
        EXPECT_GT(client.width, kWidth);
        EXPECT_GT(client.height, kHeight);
        EXPECT_TRUE(win32.size() == 2 && win32[0] > kWidth && win32[1] > kHeight)
            << "Windows says the client area is " << run.facts().Get("client");
    } else {
        EXPECT_EQ(client.width, kWidth);
        EXPECT_EQ(client.height, kHeight);
    }
    const Image shown = xenv::SettledCapture(dpy(), w);
    Shot("shown", shown);
    if (maximised) ExpectPadded(shown, normal->start);
}

TEST_P(ShowCommandTest, FirstShowFollowsIt) {
    const Looks* normal = nullptr;
    if (command().shown == Shown::Maximised) {
        ASSERT_TRUE(GetLooks(exe(), normal));
    }
    WineProgram run(session(), exe(), command().command);
    ASSERT_TRUE(run.WaitForWindow());
    const Facts& f = run.facts();
    const Window w = run.window();
    EXPECT_EQ(f.Get("zoomed"), command().shown == Shown::Maximised ? "1" : "0");
    EXPECT_EQ(f.Get("iconic"), command().shown == Shown::Minimised ? "1" : "0");
    if (command().shown == Shown::Minimised) {
        EXPECT_TRUE(xenv::WaitUntil([&] { return WmState(dpy(), w) == IconicState; }))
            << "WM_STATE is " << WmState(dpy(), w);
        EXPECT_EQ(f.Get("foreground"), "0");
        EXPECT_FALSE(HasFocus(dpy(), w)) << "activated";
    } else {
        ExpectOnScreen(run, normal);
    }
    xenv::CloseByWindowManager(dpy(), w);
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Wine, ShowCommandTest,
                         testing::Combine(testing::ValuesIn(TheFiles().programs),
                                          testing::ValuesIn(kShowCommands)),
                         CaseName<ShowCommand>);

struct Closing {
    const char* name;
    void (*close)(Session&, const Exe&, Display*, Window);
};

// As another program posts them.
void Post(Session& s, const Exe& exe, std::vector<std::string> messages) {
    messages.insert(messages.begin(), {"post", exe.window_class});
    const auto said = s.Wintest(messages);
    EXPECT_TRUE(said && said->size() == 1 && said->front() == "posted");
}

bool InMenu(Session& s, const Exe& exe) {
    const auto found = s.Wintest({"find", exe.window_class});
    const auto facts = found && !found->empty() ? Facts::Parse(found->front()) : std::nullopt;
    return facts && facts->Get("menu") == "1";
}

void PrintTo(const Closing& c, std::ostream* os) {
    *os << c.name;
}

const Closing kClosings[] = {
    {"CloseBox",
     [](Session&, const Exe&, Display* d, Window w) { xenv::CloseByWindowManager(d, w); }},
    {"AltF4",
     [](Session&, const Exe&, Display* d, Window) {
         xenv::KeyChord(d, {"Alt_L", "F4"});
     }},
    {"WmClose",
     [](Session& s, const Exe& exe, Display*, Window) {
         const auto said = s.Wintest({"close", exe.window_class});
         EXPECT_TRUE(said && said->size() == 1 && said->front() == "closed");
     }},
    // Another program's WM_NCDESTROY destroys nothing: the window still works, and closes.
    {"NcDestroyThenWmClose",
     [](Session& s, const Exe& exe, Display* d, Window w) {
         const Image before = xenv::SettledCapture(d, w);
         Post(s, exe, {"ncdestroy"});
         xenv::KeyChord(d, {"Return"});
         Image after;
         EXPECT_TRUE(e2e::WaitForChange(d, w, kStatus, before, after)) << "no longer works";
         Post(s, exe, {"close"});
     }},
    // A close that comes while the system menu is open.
    {"SystemMenuThenWmClose",
     [](Session& s, const Exe& exe, Display*, Window) {
         Post(s, exe, {"popupsystemmenu"});
         EXPECT_TRUE(xenv::WaitUntil([&] { return InMenu(s, exe); }, 5s)) << "no menu";
         Post(s, exe, {"close"});
     }},
};

class CloseTest : public WineTest<std::tuple<Exe, Closing>> {};

TEST_P(CloseTest, EndsWithStatusZero) {
    std::unique_ptr<WineProgram> run;
    ASSERT_TRUE(Start(run));
    std::get<1>(GetParam()).close(session(), exe(), dpy(), run->window());
    EXPECT_EQ(run->WaitForExit(), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Wine, CloseTest,
                         testing::Combine(testing::ValuesIn(TheFiles().programs),
                                          testing::ValuesIn(kClosings)),
                         CaseName<Closing>);

// A user cannot tell the builds apart: every pixel of the client area is the same, at the
// start and after the button has done its work.
TEST(WineBuildsTest, MaskedLooksExactlyLikePlain) {
    const auto& programs = TheFiles().programs;
    auto find = [&](const char* id) {
        return std::find_if(programs.begin(), programs.end(),
                            [&](const Exe& e) { return e.id == id; });
    };
    const auto plain = find("Lumenvaldora"), masked = find("Lumenvaldora_masked");
    if (plain == programs.end() || masked == programs.end())
        GTEST_SKIP() << "needs both builds on the command line";
    const Looks* looks[2] = {};
    for (auto [exe, out] : {std::pair{plain, &looks[0]}, std::pair{masked, &looks[1]}}) {
        bool skip = false;
        const std::string why = Unavailable(*exe, skip);
        if (skip) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        ASSERT_TRUE(GetLooks(*exe, *out)) << exe->path;
        SaveNamedShot(*exe, "WineBuildsTest-start", (*out)->start);
        SaveNamedShot(*exe, "WineBuildsTest-activated", (*out)->activated);
    }
    auto diff = Difference(looks[0]->start, looks[1]->start);
    EXPECT_FALSE(diff) << "at the start, they differ in " << Str(*diff);
    diff = Difference(looks[0]->activated, looks[1]->activated);
    EXPECT_FALSE(diff) << "after a click, they differ in " << Str(*diff);
    xenv::ReleaseAll(SharedSession().display());
}

// A Windows program has no terminal: a failure of the layer shows in a message box, and the
// program ends with a non-zero code once it is acknowledged.
TEST(WineFailureTest, ShowsAMessageBoxAndExitsNonZero) {
    const Exe& failing = TheFiles().failing;
    bool skip = failing.path.empty();
    std::string why = skip ? "no --failing program given" : Unavailable(failing, skip);
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    WineProgram run(SharedSession(), failing, kShowNormal);
    ASSERT_TRUE(run.WaitForWindow());
    const Facts& f = run.facts();
    EXPECT_EQ(f.Get("class"), "#32770") << "not a message box";
    EXPECT_EQ(f.Get("caption"), "no-description");
    EXPECT_EQ(f.Get("message"), "no window description for TfrmBare");
    SaveNamedShot(failing, "WineFailureTest-message",
                  xenv::CaptureClient(SharedSession().display(), run.window()));
    const auto closed = SharedSession().Wintest({"close", "#32770"});
    ASSERT_TRUE(closed && !closed->empty() && closed->front() == "closed");
    EXPECT_EQ(run.WaitForExit(), std::optional<int>(1));
}

} // namespace
} // namespace wine
