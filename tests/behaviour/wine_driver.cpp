// The Win32 backend's driver: the Windows programs under Wine, in an X session with openbox
// and a throwaway prefix, started by wintest.exe with a show command, used through XTest, and
// read by a screen reader through MSAA. What Windows itself says of the window (its show state,
// the foreground) must agree with what X shows.
// Usage: behaviour_wine --wintest=WINTEST.exe [test flags] PROGRAM.exe...
#include "x_window.h"
// (after it: it includes the framework first)
#include "e2e/layout.h"
#include "wine/wine.h"

#include <cstdlib>

namespace behaviour {
namespace {

using namespace e2e::layout;
using wine::Exe;
using wine::Facts;

// 3 and 7 are the two a shortcut's "Run" setting gives besides normal; every other command,
// even one that asks to hide or minimise with activation, opens a normal window.
const std::vector<Launch> kLaunches = {
    {"ShowNormal", Shown::kNormal, "1"},
    {"ShowMaximized", Shown::kMaximised, "3"},
    {"ShowMinNoActive", Shown::kMinimised, "7"},
    {"ShowMinimized", Shown::kNormal, "2"},
    {"Hide", Shown::kNormal, "0"},
    {"ShowDefault", Shown::kNormal, "10"},
};

// MSAA's roles (oleacc.h's numbers, as wintest prints them) in the tables' words.
std::string RoleOf(const std::string& msaa) {
    if (msaa == "0xa") return "window"; // the client area
    if (msaa == "0x28") return "picture";
    if (msaa == "0x29") return "label";
    if (msaa == "0x2b") return "button";
    return msaa;
}

constexpr long kFocused = 0x4, kFocusable = 0x100000;

class WineWindow : public XWindow {
public:
    WineWindow(std::unique_ptr<wine::WineProgram> program, wine::Session& session, const Exe& exe)
        : XWindow(session.display(), program->window(), program->image()), session_(session),
          exe_(exe), program_(std::move(program)) {}

    wine::Session& session() const { return session_; }
    const Exe& exe() const { return exe_; }

    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) override {
        return program_->WaitForExit(timeout);
    }

    // The client area's object as a screen reader gets it from the window, and its children;
    // a child that is an object of the system's own (the push button) tells its own state.
    testing::AssertionResult ReadAccessible(Accessible& out) override {
        const auto lines = session_.Wintest({"a11y", exe_.window_class});
        if (!lines) return testing::AssertionFailure() << "wintest failed";
        std::optional<Facts> object;
        std::vector<Facts> children;
        for (const std::string& line : *lines) {
            if (auto f = Facts::Parse(line, "object")) object = f;
            if (auto f = Facts::Parse(line, "child")) children.push_back(*f);
        }
        if (!object) return testing::AssertionFailure() << "no accessible object";
        const auto origin = object->Numbers("location");
        if (origin.size() != 4) return testing::AssertionFailure() << object->Get("location");
        out = Node(*object, origin, "state");
        for (const Facts& child : children)
            out.children.push_back(
                Node(child, origin, child.Get("object") == "system" ? "system_state" : "state"));
        return testing::AssertionSuccess();
    }

private:
    static Accessible Node(const Facts& f, const std::vector<int>& origin,
                           const std::string& state_key) {
        const auto at = f.Numbers("location");
        const long state = std::strtol(f.Get(state_key).c_str(), nullptr, 16);
        const Rect where = at.size() == 4 ? Rect{at[0] - origin[0], at[1] - origin[1], at[2], at[3]}
                                          : Rect{-1, -1, -1, -1};
        return {RoleOf(f.Get("role")),
                f.Get("name"),
                where,
                (state & kFocused) != 0,
                (state & kFocusable) != 0,
                {}};
    }

    wine::Session& session_;
    const Exe& exe_;
    std::unique_ptr<wine::WineProgram> program_;
};

WineWindow& Wine(Window& run) {
    return static_cast<WineWindow&>(run);
}

// As another program posts them.
void Post(Window& r, std::vector<std::string> messages) {
    messages.insert(messages.begin(), {"post", Wine(r).exe().window_class});
    const auto said = Wine(r).session().Wintest(messages);
    EXPECT_TRUE(said && said->size() == 1 && said->front() == "posted");
}

bool InMenu(Window& r) {
    const auto found = Wine(r).session().Wintest({"find", Wine(r).exe().window_class});
    const auto facts = found && !found->empty() ? Facts::Parse(found->front()) : std::nullopt;
    return facts && facts->Get("menu") == "1";
}

const std::vector<Closing> kClosings = {
    {"WmClose",
     [](Window& r) {
         const auto said = Wine(r).session().Wintest({"close", Wine(r).exe().window_class});
         EXPECT_TRUE(said && said->size() == 1 && said->front() == "closed");
     }},
    // Another program's WM_NCDESTROY destroys nothing: the window still works, and closes.
    {"NcDestroyThenWmClose",
     [](Window& r) {
         const Image before = r.SettledCapture();
         Post(r, {"ncdestroy"});
         r.KeyChord({"Return"});
         Image after;
         EXPECT_TRUE(e2e::WaitForChange([&] { return r.Capture(); }, kStatus, before, after))
             << "no longer works";
         Post(r, {"close"});
     }},
    // A close that comes while the system menu is open.
    {"SystemMenuThenWmClose",
     [](Window& r) {
         Post(r, {"popupsystemmenu"});
         EXPECT_TRUE(xenv::WaitUntil([&] { return InMenu(r); }, 5s)) << "no menu";
         Post(r, {"close"});
     }},
};

// What Windows says of the window once it is up: shown as asked, and, minimised, left out of
// the foreground.
testing::AssertionResult WindowsShows(const Facts& f, Shown shown) {
    const bool maximised = shown == Shown::kMaximised, minimised = shown == Shown::kMinimised;
    const auto client = f.Numbers("client");
    if (f.Get("zoomed") != (maximised ? "1" : "0") || f.Get("iconic") != (minimised ? "1" : "0"))
        return testing::AssertionFailure()
               << "Windows says zoomed=" << f.Get("zoomed") << " iconic=" << f.Get("iconic");
    if (maximised && !(client.size() == 2 && client[0] > kWidth && client[1] > kHeight))
        return testing::AssertionFailure()
               << "maximised, yet Windows says the client area is " << f.Get("client");
    if (minimised && f.Get("foreground") != "0")
        return testing::AssertionFailure() << "minimised, yet in the foreground";
    return testing::AssertionSuccess();
}

class WineDriver : public Driver {
public:
    WineDriver() {
        for (const Exe& exe : wine::TheFiles().programs)
            programs_.push_back({exe.path, exe.id});
    }
    ~WineDriver() override { wine::StopSharedSession(); }

    const std::vector<Program>& programs() const override { return programs_; }
    std::vector<Launch> Launches() const override { return kLaunches; }
    std::vector<Closing> Closings() const override { return kClosings; }

    std::string Missing(const Program& program) const override {
        if (Find(program).Exists()) return "";
        return program.path + " is missing: scripts/build-windows makes it";
    }

    testing::AssertionResult Start(const Program& program, const Launch& launch, bool,
                                   std::unique_ptr<Window>& out) override {
        const Exe& exe = Find(program);
        bool skip = false;
        if (const std::string why = wine::Unavailable(exe, skip); !why.empty())
            return testing::AssertionFailure() << why;
        wine::Session& session = wine::SharedSession();
        const int show = launch.how.empty() ? wine::kShowNormal : std::stoi(launch.how);
        auto run = std::make_unique<wine::WineProgram>(session, exe, show);
        if (auto up = run->WaitForWindow(); !up) return up;
        if (auto shows = WindowsShows(run->facts(), launch.shown); !shows) return shows;
        if (launch.shown == Shown::kMinimised) {
            if (!WaitUntilTakenOn(session.display(), run->window()))
                return testing::AssertionFailure() << exe.path << ": never framed";
        } else if (auto ready = run->WaitUntilReady(); !ready) {
            return ready;
        }
        out = std::make_unique<WineWindow>(std::move(run), session, exe);
        return testing::AssertionSuccess();
    }

    void ReleaseInput() override {
        if (wine::SharedSessionStarted()) xenv::ReleaseAll(wine::SharedSession().display());
    }

private:
    static const Exe& Find(const Program& program) {
        for (const Exe& exe : wine::TheFiles().programs)
            if (exe.path == program.path) return exe;
        throw std::invalid_argument("not a program of this run: " + program.path);
    }

    std::vector<Program> programs_;
};

} // namespace

std::unique_ptr<Driver> MakeDriver(int& argc, char** argv) {
    if (!wine::TakeFiles(argc, argv)) return nullptr;
    return std::make_unique<WineDriver>();
}

} // namespace behaviour
