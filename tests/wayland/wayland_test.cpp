// The program on its native Wayland backend, where the behaviour suite's sway session does not
// reach: a scale of 2, a compositor that draws no decorations (sway through wlenv's relay, and
// weston headless), one with no seat, one lost under the program or missing, and KWin's
// fractional scale, whose first buffer must already be exact.
// Usage: wayland_e2e [--kwin] [test flags] PROGRAM...
//   --kwin runs KWin's test alone (77 where kwin_wayland is not installed); without it, the rest.
#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "assets.h"
#include "layout.h"
#include "pixels.h"
#include "testkit/process.h"
#include "wlenv.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using namespace e2e::layout;
using namespace std::chrono_literals;
using wlenv::Session;
using wlenv::WaitUntil;

struct Prog {
    std::string path, instance, id;
};
void PrintTo(const Prog& p, std::ostream* os) {
    *os << p.path;
}

std::vector<Prog>& Programs() {
    static std::vector<Prog> programs;
    return programs;
}

constexpr const char* kLost = "lost the connection to the Wayland compositor";
constexpr Pixel kActiveBar = 0xDDE3EA, kBarEdge = 0xA0A0A0;
constexpr int kBar = 24, kCloseBox = 32; // the title bar's height and its close box, in units

// sway floats the window by a rule, as the behaviour suite's session does, and draws no
// pointer into the captures.
Session::Options Sway(int scale, bool decorations = true, bool seat = true) {
    Session::Options o;
    o.scale = scale;
    o.decorations = decorations;
    o.seat = seat;
    o.cursor = false;
    o.sway_config = "for_window [app_id=\"^io\\.github\\.lumenvaldora\\.\"] floating enable\n";
    return o;
}

Rect Dev(Rect r, int s) {
    return {r.x * s, r.y * s, r.width * s, r.height * s};
}

// Each pixel an s × s block.
Image Enlarged(const Image& image, int s) {
    Image out{image.width * s, image.height * s, {}};
    out.pixels.resize(std::size_t(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[std::size_t(y) * out.width + x] = image.at(x / s, y / s);
    return out;
}

bool Dark(Pixel p) {
    return Luma(p) < 0x80;
}

const Rect kTexts[] = {kHeading, kSubtitle, kCaption1, kCaption2, kStatus, Inset(kButton, 5)};

Image WithoutText(Image image, int s) {
    for (Rect r : kTexts)
        image = Whitened(std::move(image), Dev(r, s));
    return image;
}

// Of the s × s blocks that hold ink, the share not of one colour: none for enlarged text.
double MixedBlockShare(const Image& image, Rect box, int s) {
    int inked = 0, mixed = 0;
    for (int y = box.y; y + s <= box.y + box.height; y += s)
        for (int x = box.x; x + s <= box.x + box.width; x += s) {
            const Rect block{x, y, s, s};
            if (Count(image, block, Dark) == 0) continue;
            ++inked;
            mixed += Count(image, block, [&](Pixel p) { return p != image.at(x, y); }) > 0;
        }
    return inked ? double(mixed) / inked : 0;
}

// A run of the program in a session, once its window shows something other than white.
struct Running {
    std::unique_ptr<wlenv::Program> program;
    wlenv::Window window;
    Image image; // its surface, settled
};

testing::AssertionResult Start(Session& session, const Prog& p, Running& out,
                               wlenv::Environment env = {}) {
    out.program = std::make_unique<wlenv::Program>(session, p.path, std::vector<std::string>{},
                                                   std::move(env));
    const auto window = out.program->WaitForWindow(10s);
    if (!window)
        return testing::AssertionFailure() << p.path << ": no window; it said:\n"
                                           << out.program->Output();
    out.window = *window;
    const auto focused = [&] {
        const auto now = out.program->WaitForWindow(1s);
        return now && now->focused;
    };
    if (session.Offers("wl_seat") && !WaitUntil(focused, 10s))
        return testing::AssertionFailure() << p.path << ": never focused";
    auto painted = [&] {
        const Image shown = session.Capture(out.window.content);
        return Count(shown, {0, 0, shown.width, shown.height}, NotWhite) > 0;
    };
    if (!WaitUntil(painted, 10s)) return testing::AssertionFailure() << p.path << ": blank white";
    out.image = session.SettledCapture(out.window.content);
    return testing::AssertionSuccess();
}

// Where sway shows the window once its configure round is over; where last seen if it is gone.
Rect Where(Running& run) {
    if (const auto now = run.program->WaitForWindow(1s)) run.window = *now;
    return run.window.content;
}

// The window as it opens in sway at scale 1 with sway's decorations: the program's own
// reference, taken once per program.
testing::AssertionResult Reference(const Prog& p, const Image*& out) {
    static std::map<std::string, Image> cache;
    if (auto found = cache.find(p.id); found != cache.end()) {
        out = &found->second;
        return testing::AssertionSuccess();
    }
    Session session(Sway(1));
    Running run;
    if (auto started = Start(session, p, run); !started) return started;
    out = &(cache[p.id] = run.image);
    return testing::AssertionSuccess();
}

// The requests of WAYLAND_DEBUG=client's log that call `method` ("create_buffer"), each by its
// arguments as libwayland prints them.
std::vector<std::string> Requests(const std::string& log, const std::string& method) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("." + method + "(");
        if (line.find(" -> ") == std::string::npos || at == std::string::npos) continue;
        const std::size_t open = at + method.size() + 2, close = line.rfind(')');
        if (close != std::string::npos && close >= open)
            found.push_back(line.substr(open, close - open));
    }
    return found;
}

// create_buffer's arguments: new id, offset, width, height, stride, format.
std::pair<int, int> BufferSize(const std::string& arguments) {
    int offset = 0, width = 0, height = 0;
    const std::size_t comma = arguments.find(',');
    if (comma != std::string::npos)
        std::sscanf(arguments.c_str() + comma + 1, "%d, %d, %d", &offset, &width, &height);
    return {width, height};
}

void SaveShot(const Prog& p, const std::string& name, const Image& image) {
    const fs::path dir = fs::path("screenshots") / p.id;
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string file = std::string(test->test_suite_name()) + "." + test->name() + "-" + name;
    for (char& c : file)
        if (c == '/') c = '-';
    EXPECT_TRUE(wlenv::WritePng(image, (dir / (file + ".png")).string()));
}

template <class Param> class WaylandTest : public testing::TestWithParam<Param> {
protected:
    const Prog& program() const {
        if constexpr (std::is_same_v<Param, Prog>)
            return this->GetParam();
        else
            return std::get<0>(this->GetParam());
    }
};

std::string ProgramName(const testing::TestParamInfo<Prog>& info) {
    return info.param.id;
}
std::string ScaledName(const testing::TestParamInfo<std::tuple<Prog, int>>& info) {
    return std::get<0>(info.param).id + "_x" + std::to_string(std::get<1>(info.param));
}

// ---- scale 2 -------------------------------------------------------------------------------

class ScaleTest : public WaylandTest<Prog> {};

// Twice as many pixels each way: the pictures and everything but the text exactly the
// scale-1 window enlarged, the text drawn anew at twice the size; and the pointer lands where
// it is shown.
TEST_P(ScaleTest, AtScaleTwoTheWindowIsTheScaleOneWindowEnlarged) {
    const Image* one = nullptr;
    ASSERT_TRUE(Reference(program(), one));
    Session session(Sway(2));
    Running run;
    ASSERT_TRUE(Start(session, program(), run));
    SaveShot(program(), "start", run.image);
    EXPECT_EQ(std::pair(run.window.content.width, run.window.content.height),
              std::pair(kWidth, kHeight));
    ASSERT_EQ(std::pair(run.image.width, run.image.height), std::pair(2 * kWidth, 2 * kHeight));
    for (Rect picture : {kPicture1, kPicture2})
        EXPECT_TRUE(run.image.crop(Dev(picture, 2)) == Enlarged(one->crop(picture), 2))
            << "the picture at " << Str(picture);
    const auto diff = Difference(WithoutText(Enlarged(*one, 2), 2), WithoutText(run.image, 2));
    EXPECT_FALSE(diff) << "apart from the text, not the scale-1 window enlarged: " << Str(*diff);
    EXPECT_GT(MixedBlockShare(run.image, Dev(kHeading, 2), 2), 0.2) << "the heading enlarged";

    const Rect at = run.window.content;
    const Rect status = Dev(kStatus, 2);
    const int right = kButton.x + kButton.width - 1, bottom = kButton.y + kButton.height - 1;
    session.Click(at.x + right + 1, at.y + bottom);
    EXPECT_TRUE(session.SettledCapture(at).crop(status) == run.image.crop(status))
        << "a click just right of the button acted";
    session.Click(at.x + right, at.y + bottom);
    EXPECT_TRUE(WaitUntil([&] {
        return session.Capture(at).crop(status) != run.image.crop(status);
    })) << "a click on the button's last pixel did nothing";
}

INSTANTIATE_TEST_SUITE_P(Wayland, ScaleTest, testing::ValuesIn(Programs()), ProgramName);

// ---- a compositor that draws no decorations ------------------------------------------------

class TitleBarTest : public WaylandTest<std::tuple<Prog, int>> {
protected:
    int scale() const { return std::get<1>(GetParam()); }
};

// sway without its decoration protocols, as GNOME's: the window draws a bar with its caption
// and a close box above the client area, which is as it always is; a drag on the bar moves the
// window, a click on the close box ends the program with status 0.
TEST_P(TitleBarTest, HasTheCaptionAndACloseBoxAndMovesTheWindow) {
    const int s = scale();
    const Image* one = nullptr;
    ASSERT_TRUE(Reference(program(), one));
    Session session(Sway(s, false));
    Running run;
    // Its requests tell when its drag has begun.
    ASSERT_TRUE(Start(session, program(), run, {{"WAYLAND_DEBUG", "client"}}));
    SaveShot(program(), "start", run.image);
    const Rect at = run.window.content;
    EXPECT_EQ(run.window.rect, at) << "sway drew a frame";
    EXPECT_EQ(run.window.title, "Lumenvaldora");
    ASSERT_EQ(std::pair(at.width, at.height), std::pair(kWidth, kHeight + kBar));
    const Image& shown = run.image;

    EXPECT_EQ(Hex(MostCommon(shown, Dev({0, 0, kWidth, kBar - 1}, s))), Hex(kActiveBar));
    EXPECT_EQ(Count(shown, Dev({0, kBar - 1, kWidth, 1}, s), [](Pixel p) { return p != kBarEdge; }),
              0)
        << "the bar's lower edge";
    const auto caption = Box(shown, Dev({0, 0, kWidth - kCloseBox, kBar - 1}, s), Dark);
    ASSERT_TRUE(caption) << "no caption";
    EXPECT_TRUE(caption->x >= 6 * s && caption->x <= 12 * s && caption->width >= 50 * s &&
                caption->width <= 150 * s && caption->y >= 2 * s &&
                caption->y + caption->height <= (kBar - 2) * s)
        << "the caption's ink " << Str(*caption);
    const auto cross = Box(shown, Dev({kWidth - kCloseBox, 0, kCloseBox, kBar - 1}, s), Dark);
    EXPECT_TRUE(cross && *cross == Dev({kWidth - kCloseBox + 12, 7, 8, 8}, s))
        << "the close box's cross " << (cross ? Str(*cross) : "missing");
    const Image client = shown.crop(Dev({0, kBar, kWidth, kHeight}, s));
    if (s == 1) {
        const auto diff = Difference(*one, client);
        EXPECT_FALSE(diff) << "the client area differs from sway's decorated one in " << Str(*diff);
    }
    for (Rect picture : {kPicture1, kPicture2})
        EXPECT_TRUE(client.crop(Dev(picture, s)) == Enlarged(one->crop(picture), s));

    // The right button asks for the compositor's window menu on the bar, and nowhere else
    // (sway has none to show).
    const auto menus = [&] { return Requests(run.program->Output(), "show_window_menu").size(); };
    session.MoveTo(at.x + kButtonX, at.y + kBar + kButtonY);
    session.ButtonDown(0x111), session.ButtonUp(0x111); // BTN_RIGHT
    session.MoveTo(at.x + 100, at.y + kBar / 2);
    session.ButtonDown(0x111), session.ButtonUp(0x111);
    EXPECT_TRUE(WaitUntil([&] { return menus() == 1; })) << menus() << " window menus asked for";

    // The drag: once sway has taken it on (the program's request may reach sway after some
    // of the pointer's steps), the window follows the pointer exactly, down and to the right,
    // where it stays on the output at either scale.
    const int x0 = at.x + 200, y0 = at.y + kBar / 2;
    session.MoveTo(x0, y0);
    session.ButtonDown();
    ASSERT_TRUE(WaitUntil([&] { return !Requests(run.program->Output(), "move").empty(); }))
        << "no xdg_toplevel.move";
    int step = 0;
    const auto begun = [&] {
        ++step;
        session.MoveTo(x0 + step, y0 + step);
        return Where(run) != at || step == 40;
    };
    ASSERT_TRUE(WaitUntil(begun) && Where(run) != at) << "sway never moved the window";
    const Rect begun_at = Where(run);
    session.MoveTo(x0 + step + 30, y0 + step + 40);
    session.ButtonUp();
    const auto followed = [&] {
        const Rect now = Where(run);
        return now.x == begun_at.x + 30 && now.y == begun_at.y + 40;
    };
    EXPECT_TRUE(WaitUntil(followed))
        << "did not follow the pointer: at " << Str(Where(run)) << ", was " << Str(begun_at);
    const Rect there = Where(run);
    session.Click(there.x + kButtonX, there.y + kBar + kButtonY);
    const Rect status = Dev({kStatus.x, kStatus.y + kBar, kStatus.width, kStatus.height}, s);
    EXPECT_TRUE(WaitUntil([&] {
        return session.Capture(there).crop(status) != shown.crop(status);
    })) << "the button, below the bar, did not act";

    session.Click(there.x + kWidth - kCloseBox / 2, there.y + kBar / 2);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Wayland, TitleBarTest,
                         testing::Combine(testing::ValuesIn(Programs()), testing::Values(1, 2)),
                         ScaledName);

// weston headless offers neither decorations nor a seat, nor a way to see its screen: the
// program's requests show the bar drawn into its first buffer, at weston's scale.
TEST_P(TitleBarTest, UnderWestonTheFirstBufferHoldsTheBar) {
    const int s = scale();
    Session::Options o;
    o.compositor = wlenv::Compositor::kWeston;
    o.scale = s;
    Session session(o);
    wlenv::Program run(session, program().path, {}, {{"WAYLAND_DEBUG", "client"}});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !Requests(run.Output(), "commit").empty() &&
                   !Requests(run.Output(), "attach").empty();
        },
        10s))
        << run.Output();
    const std::string log = run.Output();
    const auto buffers = Requests(log, "create_buffer");
    ASSERT_FALSE(buffers.empty());
    EXPECT_EQ(BufferSize(buffers.front()), std::pair(kWidth * s, (kHeight + kBar) * s));
    for (const std::string& geometry : Requests(log, "set_window_geometry"))
        EXPECT_EQ(geometry, "0, 0, 540, " + std::to_string(kHeight + kBar));
    EXPECT_EQ(Requests(log, "set_buffer_scale"), std::vector<std::string>{std::to_string(s)});
    EXPECT_FALSE(run.WaitForExit(0ms)) << "ended without a seat: " << run.Output();
    session.KillCompositor();
    EXPECT_EQ(run.WaitForExit(10s), std::optional<int>(1));
    const std::string said = "\n" + run.Output(), last = program().instance + ": " + kLost + "\n";
    EXPECT_TRUE(said.ends_with("\n" + last)) << "its last line is not \"" << last << "\"";
}

// ---- no seat, a lost compositor, none at all ----------------------------------------------

class SessionTest : public WaylandTest<Prog> {};

// A seat comes and goes with a person's devices: without one the window opens and paints as
// ever, and sway's close still ends it.
TEST_P(SessionTest, WithoutASeatItOpensAndPaints) {
    const Image* one = nullptr;
    ASSERT_TRUE(Reference(program(), one));
    Session session(Sway(1, true, false));
    Running run;
    ASSERT_TRUE(Start(session, program(), run));
    const auto diff = Difference(*one, run.image);
    EXPECT_FALSE(diff) << "differs from the window with a seat in " << Str(*diff);
    EXPECT_FALSE(run.program->WaitForExit(0ms)) << run.program->Output();
    session.Close(run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
    EXPECT_EQ(run.program->Output(), "");
}

TEST_P(SessionTest, ALostCompositorIsOneLineAndStatusOne) {
    Session session(Sway(1));
    Running run;
    ASSERT_TRUE(Start(session, program(), run));
    session.KillCompositor();
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(1));
    EXPECT_EQ(run.program->Output(), program().instance + ": " + kLost + "\n");
}

struct Absent {
    const char* name;
    const char* display; // WAYLAND_DISPLAY; null: unset
    const char* message;
};
void PrintTo(const Absent& a, std::ostream* os) {
    *os << a.name;
}

const Absent kAbsent[] = {
    {"NothingNamed", nullptr,
     "the wayland backend cannot start: cannot connect to the Wayland compositor \"wayland-0\""},
    {"NobodyThere", "wayland-none",
     "the wayland backend cannot start: cannot connect to the Wayland compositor "
     "\"wayland-none\""},
};

class AbsentTest : public WaylandTest<std::tuple<Prog, Absent>> {};

// Asked for by name where no compositor answers: one line that says so, and status 1.
TEST_P(AbsentTest, TheNamedBackendSaysItCannotStart) {
    const Absent& absent = std::get<1>(GetParam());
    const wlenv::TempDir dir;
    testkit::ChildOptions c;
    c.argv = {program().path};
    c.env = {{"LUMENVALDORA_BACKEND", "wayland"}, {"XDG_RUNTIME_DIR", dir.path()}};
    c.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    if (absent.display) c.env.emplace_back("WAYLAND_DISPLAY", absent.display);
    c.output_path = dir.path() + "/output";
    testkit::Child child(c);
    EXPECT_EQ(child.Wait(10s), std::optional<int>(1));
    EXPECT_EQ(testkit::ReadAll(c.output_path), program().instance + ": " + absent.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Wayland, SessionTest, testing::ValuesIn(Programs()), ProgramName);
INSTANTIATE_TEST_SUITE_P(Wayland, AbsentTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kAbsent)),
                         [](const auto& info) {
                             return std::get<0>(info.param).id + "_" + std::get<1>(info.param).name;
                         });

// ---- KWin's fractional scale ---------------------------------------------------------------

// KWin's virtual session at 1.5, in folders of its own. Its installed file carries a file
// capability that makes exec fail where the test runs; a copy has none.
class KWinSession {
public:
    explicit KWinSession(const std::string& scale) {
        fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
        for (const char* d : {"runtime", "home"})
            fs::create_directory(Path(d));
        fs::permissions(Path("runtime"), fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(Binary(), Path("kwin_wayland"));
        testkit::ChildOptions c;
        c.argv = {Path("kwin_wayland"), "--virtual", "--width", "1280",
                  "--height",           "1024",      "--scale", scale,
                  "--socket",           "lv-kwin"};
        c.env = {{"XDG_RUNTIME_DIR", Path("runtime")},
                 {"HOME", Path("home")},
                 {"QT_QPA_PLATFORM", "offscreen"}};
        c.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS"};
        c.output_path = Path("kwin.log");
        kwin_ = std::make_unique<testkit::Child>(c);
        if (!WaitUntil([&] { return fs::exists(Path("runtime/lv-kwin")) || !kwin_->Running(); },
                       20s) ||
            !kwin_->Running())
            throw std::runtime_error("kwin_wayland did not start: " +
                                     testkit::Tail(Path("kwin.log")));
    }
    ~KWinSession() { kwin_->Stop(5s); }

    static std::string Binary() { return "/usr/bin/kwin_wayland"; }
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    wlenv::Environment Environment() const {
        return {{"WAYLAND_DISPLAY", "lv-kwin"}, {"XDG_RUNTIME_DIR", Path("runtime")}};
    }

private:
    wlenv::TempDir dir_{"kwin"};
    std::unique_ptr<testkit::Child> kwin_;
};

class KWinTest : public WaylandTest<Prog> {};

// KWin tells its preferred scale, 1.5, before the first buffer: that buffer is already the
// window's exact device size, shown at its logical size through the viewport.
TEST_P(KWinTest, AtScaleOneAndAHalfTheFirstBufferIsExact) {
    KWinSession kwin("1.5");
    testkit::ChildOptions c;
    c.argv = {program().path};
    c.env = kwin.Environment();
    c.env.emplace_back("WAYLAND_DEBUG", "client");
    c.unset_env = {"DISPLAY"};
    c.output_path = kwin.Path("program.log");
    testkit::Child run(c);
    const auto log = [&] { return testkit::ReadAll(c.output_path); };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !Requests(log(), "commit").empty() && !Requests(log(), "create_buffer").empty();
        },
        10s))
        << log();
    const auto buffers = Requests(log(), "create_buffer");
    EXPECT_EQ(BufferSize(buffers.front()), std::pair(810, 441)) << buffers.front();
    const auto destinations = Requests(log(), "set_destination");
    ASSERT_FALSE(destinations.empty()) << "no wp_viewport.set_destination";
    EXPECT_EQ(destinations.front(), "540, 294");
    EXPECT_TRUE(Requests(log(), "set_buffer_scale").empty()) << "a buffer scale besides";
    EXPECT_TRUE(run.Running()) << log();
}

INSTANTIATE_TEST_SUITE_P(Wayland, KWinTest, testing::ValuesIn(Programs()), ProgramName);

// Every argument that is no option is a program file.
bool TakePrograms(int& argc, char** argv, bool& kwin) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--kwin") {
            kwin = true;
        } else if (arg.starts_with("-")) {
            argv[kept++] = argv[i];
        } else {
            const std::string base = fs::path(arg).filename().string();
            std::string id = base;
            for (char& ch : id)
                if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
            Programs().push_back({arg, base, id});
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return !Programs().empty();
}

} // namespace

int main(int argc, char** argv) {
    bool kwin = false;
    if (!TakePrograms(argc, argv, kwin)) {
        std::fprintf(stderr, "usage: wayland_e2e [--kwin] [test flags] PROGRAM...\n");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    if (kwin && !fs::exists(KWinSession::Binary())) {
        std::fprintf(stderr, "%s is not installed (kwin-wayland)\n", KWinSession::Binary().c_str());
        return 77; // ctest's SKIP_RETURN_CODE
    }
    const std::string filter = testing::GTEST_FLAG(filter), kwin_tests = "*KWinTest.*";
    testing::GTEST_FLAG(filter) =
        kwin ? kwin_tests
             : filter + (filter.find('-') == std::string::npos ? "-" : ":") + kwin_tests;
    return RUN_ALL_TESTS();
}
