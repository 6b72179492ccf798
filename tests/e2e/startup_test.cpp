// What the program tells a launcher and the window manager: the startup notification a
// launcher waits for, the time of the user's last action, and the answer to a ping.
#include "session.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <unistd.h>

namespace e2e {
namespace {

using namespace layout;

// A launcher's own connection: it sends startup messages and reads those on the root.
class Launcher {
public:
    explicit Launcher(const xenv::Server& server)
        : dpy_(XOpenDisplay(server.display_name().c_str())) {
        if (!dpy_) return;
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, PropertyChangeMask | SubstructureNotifyMask);
        self_ = XCreateSimpleWindow(dpy_, root_, 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy_, self_, PropertyChangeMask);
        XSync(dpy_, False);
    }
    ~Launcher() {
        if (!dpy_) return;
        XDestroyWindow(dpy_, self_);
        XCloseDisplay(dpy_);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // The server's time now, as a launcher stamps the user's click with it.
    Time Now() {
        XChangeProperty(dpy_, self_, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent e;
        XWindowEvent(dpy_, self_, PropertyChangeMask, &e);
        return e.xproperty.time;
    }

    void Send(const std::string& message) {
        std::string text = message + '\0';
        for (std::size_t at = 0; at < text.size(); at += 20) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = self_;
            e.xclient.message_type =
                Intern(at == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO");
            e.xclient.format = 8;
            std::memcpy(e.xclient.data.b, text.data() + at,
                        std::min<std::size_t>(20, text.size() - at));
            XSendEvent(dpy_, root_, False, PropertyChangeMask, &e);
        }
        XSync(dpy_, False);
    }

    // Takes what has arrived: whole startup messages, and pings answered to the root.
    void Read() {
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type == ClientMessage) Take(e.xclient);
        }
    }
    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<XClientMessageEvent>& pongs() const { return pongs_; }

    // As a window manager pings a client.
    void Ping(Window w, Time time) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = Intern("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(Intern("_NET_WM_PING"));
        e.xclient.data.l[1] = long(time);
        e.xclient.data.l[2] = long(w);
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XSync(dpy_, False);
    }

private:
    Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }

    void Take(const XClientMessageEvent& m) {
        if (m.message_type == Intern("WM_PROTOCOLS") && m.format == 32 &&
            Atom(m.data.l[0]) == Intern("_NET_WM_PING")) {
            pongs_.push_back(m);
            return;
        }
        const bool begin = m.message_type == Intern("_NET_STARTUP_INFO_BEGIN");
        if (m.format != 8 || (!begin && m.message_type != Intern("_NET_STARTUP_INFO"))) return;
        std::string& text = partial_[m.window];
        if (begin) text.clear();
        const std::size_t n = strnlen(m.data.b, 20);
        text.append(m.data.b, n);
        if (n < 20) messages_.push_back(std::move(text)), partial_.erase(m.window);
    }

    Display* dpy_;
    Window root_ = None, self_ = None;
    std::map<Window, std::string> partial_;
    std::vector<std::string> messages_;
    std::vector<XClientMessageEvent> pongs_;
};

// The _TIME part of a launcher's id, from the server's time of the launch; and the user time the
// window must then carry. A launcher that knows no time sends 0, which as a user time would
// keep the window from the focus, as would a number that wraps to 0 in 32 bits.
struct LaunchTime {
    const char* name;
    std::uint64_t (*stamp)(Time launched);
    bool told; // _NET_WM_USER_TIME is the launch time; else there is none before any input
};

void PrintTo(const LaunchTime& t, std::ostream* os) {
    *os << t.name;
}

const LaunchTime kLaunchTimes[] = {
    {"Launched", [](Time launched) { return std::uint64_t(launched); }, true},
    {"Zero", [](Time) { return std::uint64_t(0); }, false},
    {"BeyondThirtyTwoBits", [](Time) { return std::uint64_t(1) << 32; }, false},
};

class StartupTest : public E2eTest<std::tuple<ProgramUnderTest, LaunchTime>> {};

// The window opens active, whatever the id says of the time.
TEST_P(StartupTest, EndsTheLaunchersFeedbackAndTellsTheUsersTime) {
    const LaunchTime& time = std::get<1>(GetParam());
    Launcher launcher(SharedServer());
    ASSERT_TRUE(launcher.ok());
    const Time launched = launcher.Now();
    const std::string id = "lumenvaldora-test-" + std::to_string(getpid()) + "-" + program().id +
                           "-" + time.name + "_TIME" + std::to_string(time.stamp(launched));
    launcher.Send("new: ID=\"" + id + "\" NAME=\"Lumenvaldora\" SCREEN=0 WMCLASS=\"" +
                  program().wm_class + "\"");
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {}, {{"DESKTOP_STARTUP_ID", id}}));
    const Window w = run.window;
    EXPECT_EQ(xenv::Utf8Property(dpy(), w, "_NET_STARTUP_ID"), id);
    EXPECT_EQ(xenv::CardinalProperty(dpy(), w, "_NET_WM_USER_TIME"),
              time.told ? std::vector<long>{long(launched)} : std::vector<long>{});
    const std::string remove = "remove: ID=\"" + id + "\"";
    auto removed = [&] {
        launcher.Read();
        const auto& m = launcher.messages();
        return std::find(m.begin(), m.end(), remove) != m.end();
    };
    EXPECT_TRUE(xenv::WaitUntil(removed, 2s)) << "no " << remove;

    xenv::Click(dpy(), w, kButtonX, kButtonY);
    EXPECT_TRUE(xenv::WaitUntil([&] {
        const auto t = xenv::CardinalProperty(dpy(), w, "_NET_WM_USER_TIME");
        return t.size() == 1 && Time(t[0]) > launched;
    })) << "_NET_WM_USER_TIME did not follow the click";

    const Time ping = launcher.Now();
    launcher.Ping(w, ping);
    auto answered = [&] {
        launcher.Read();
        for (const auto& pong : launcher.pongs())
            if (Time(pong.data.l[1]) == ping && Window(pong.data.l[2]) == w) return true;
        return false;
    };
    EXPECT_TRUE(xenv::WaitUntil(answered, 2s)) << "the ping went unanswered";
}

INSTANTIATE_TEST_SUITE_P(Program, StartupTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kLaunchTimes)),
                         CaseName<LaunchTime>);

class NoStartupTest : public E2eTest<ProgramUnderTest> {};

TEST_P(NoStartupTest, WithoutAnIdSaysNothingOfALaunch) {
    Launcher launcher(SharedServer());
    ASSERT_TRUE(launcher.ok());
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    EXPECT_EQ(xenv::PropertyType(dpy(), run.window, "_NET_STARTUP_ID"), "");
    launcher.Read();
    for (const auto& m : launcher.messages())
        EXPECT_NE(m.rfind("remove:", 0), 0u) << m;
}

INSTANTIATE_TEST_SUITE_P(Program, NoStartupTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
