// What a start costs a person who runs no screen reader: the accessibility bridge loads its
// bus library only when a bus can be found, and the window comes up either way. A bus that
// hangs or goes away never holds the window up.
#include "session.h"

#include <X11/Xatom.h>
// (after it: they need X)
#include "internal.h"
#include "testkit/process.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testkit::Child;
using testkit::ChildOptions;

enum class Runtime {
    Unset,     // no XDG_RUNTIME_DIR
    NoBus,     // the folder holds a plain file named bus
    BusSocket, // the folder holds a socket named bus, which nobody serves
    Inherited, // as the tests run
};

struct BusCase {
    const char* name;
    const char* address; // DBUS_SESSION_BUS_ADDRESS; null: unset; "@": a socket nobody serves
    Runtime runtime;
    bool published; // AT_SPI_BUS on the root window, naming a socket nobody serves
    bool loads;
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.name;
}

const BusCase kCases[] = {
    {"NoAddressNoRuntime", nullptr, Runtime::Unset, false, false},
    {"EmptyAddress", "", Runtime::BusSocket, false, false},
    {"Autolaunch", "autolaunch:", Runtime::Inherited, false, false},
    {"RuntimeWithoutSocket", nullptr, Runtime::NoBus, false, false},
    {"RuntimeSocket", nullptr, Runtime::BusSocket, false, true},
    {"Address", "@", Runtime::Unset, false, true},
    {"PublishedOnly", nullptr, Runtime::Unset, true, true},
};

// Binds the Unix stream socket `fd` to a socket file at `path`; false where it cannot.
bool BindUnixSocket(int fd, const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A socket file that refuses every connection: there is a bus to try, and it fails.
void MakeDeadSocket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(BindUnixSocket(fd, path));
    close(fd);
}

// The accessibility bus's address as a desktop publishes it, on the root window.
::Atom AtSpiBus(Display* d) {
    return XInternAtom(d, "AT_SPI_BUS", False);
}

void PublishAtSpiBus(Display* d, const std::string& address) {
    XChangeProperty(d, DefaultRootWindow(d), AtSpiBus(d), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address.data()), int(address.size()));
    XSync(d, False);
}

void UnpublishAtSpiBus(Display* d) {
    XDeleteProperty(d, DefaultRootWindow(d), AtSpiBus(d));
    XSync(d, False);
}

bool MapsSdBus(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libsystemd.so") != std::string::npos) return true;
    return false;
}

class BridgeLoadTest : public E2eTest<std::tuple<ProgramUnderTest, BusCase>> {
protected:
    const BusCase& bus() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        if (bus().runtime == Runtime::NoBus) std::ofstream(fs::path(dir_) / "bus") << "";
        if (bus().runtime == Runtime::BusSocket) MakeDeadSocket(fs::path(dir_) / "bus");
        MakeDeadSocket(fs::path(dir_) / "dead");
        if (bus().published) PublishAtSpiBus(dpy(), "unix:path=" + dir_ + "/dead");
    }
    void TearDown() override {
        if (bus().published) UnpublishAtSpiBus(dpy());
        E2eTest::TearDown();
    }

    ChildOptions Options() const {
        ChildOptions c;
        c.argv = {program().path};
        c.env = {{"DISPLAY", SharedServer().display_name()}};
        if (!bus().address)
            c.unset_env.push_back("DBUS_SESSION_BUS_ADDRESS");
        else if (std::string(bus().address) == "@")
            c.env.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ + "/dead"});
        else
            c.env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus().address});
        if (bus().runtime == Runtime::Unset) c.unset_env.push_back("XDG_RUNTIME_DIR");
        if (bus().runtime == Runtime::NoBus || bus().runtime == Runtime::BusSocket)
            c.env.push_back({"XDG_RUNTIME_DIR", dir_});
        return c;
    }

private:
    xenv::TempDir temp_;
    const std::string dir_ = temp_.path();
};

// The bridge starts once the window is painted. A click answered after that shows that the
// program has made its choice.
TEST_P(BridgeLoadTest, LoadsTheBusLibraryOnlyWhenABusCanBeFound) {
    Child child(Options());
    Window window = None;
    bool up = xenv::WaitUntil(
        [&] {
            auto windows = xenv::detail::WindowsOfProcess(dpy(), child.pid());
            if (!windows.empty()) window = windows.front();
            return (window && Painted(dpy(), window)) || !child.Running();
        },
        10s);
    ASSERT_TRUE(up && child.Running()) << "the window never came up";
    xenv::Image before = xenv::SettledCapture(dpy(), window), after;
    xenv::Click(dpy(), window, layout::kButtonX, layout::kButtonY);
    ASSERT_TRUE(WaitForChange(dpy(), window, layout::kStatus, before, after));
    EXPECT_EQ(MapsSdBus(child.pid()), bus().loads);
    child.Stop(2s);
}

INSTANTIATE_TEST_SUITE_P(Program, BridgeLoadTest,
                         testing::Combine(testing::ValuesIn(Programs()), testing::ValuesIn(kCases)),
                         CaseName<BusCase>);

class MissingFunctionsTest : public E2eTest<ProgramUnderTest> {};

TEST_P(MissingFunctionsTest, RunsAndClosesWithoutTheBridge) {
    Running run;
    const xenv::Environment env = {
        {"LD_LIBRARY_PATH", HOLLOW_SYSTEMD_DIR},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=lumenvaldora-nobody"}};
    ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {}, env));
    // Tried once the window is up, so perhaps only just after it is painted.
    bool tried = xenv::WaitUntil(
        [&] {
            std::ifstream maps("/proc/" + std::to_string(run.program->pid()) + "/maps");
            std::string all((std::istreambuf_iterator<char>(maps)),
                            std::istreambuf_iterator<char>());
            return all.find(HOLLOW_SYSTEMD_DIR) != std::string::npos;
        },
        5s);
    EXPECT_TRUE(tried) << "the library was not tried";
    xenv::SendDeleteWindow(dpy(), run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, MissingFunctionsTest, testing::ValuesIn(Programs()), ProgramName);

// A bus daemon as it fails: it takes the connection and then never says a word (as one
// that is stopped or stuck), or hangs up on it at once.
class BrokenBus {
public:
    enum Fault { Hangs, Vanishes };

    BrokenBus(const fs::path& path, Fault fault) : fault_(fault) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        bound_ = listener_ >= 0 && BindUnixSocket(listener_, path) && listen(listener_, 4) == 0;
        if (bound_) thread_ = std::thread([this] { Serve(); });
    }
    ~BrokenBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    bool bound() const { return bound_; }
    // The program closed its end: it gave up on this bus.
    bool LetGo() const { return let_go_; }

private:
    void Serve() {
        int client = -1;
        for (char buffer[256]; !stop_;) {
            pollfd fd{client < 0 ? listener_ : client, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            if (client < 0) {
                client = accept(listener_, nullptr, nullptr);
                if (client >= 0 && fault_ == Vanishes) close(client), client = -1;
            } else if (read(client, buffer, sizeof buffer) <= 0) {
                let_go_ = true;
                close(client), client = -1;
            }
        }
        if (client >= 0) close(client);
    }

    Fault fault_;
    int listener_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_ = false, let_go_ = false;
    std::thread thread_;
};

struct BrokenCase {
    const char* name;
    bool session; // the session bus breaks; else the accessibility bus the desktop published
    BrokenBus::Fault fault;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

const BrokenCase kBroken[] = {
    {"SessionBusHangs", true, BrokenBus::Hangs},
    {"SessionBusVanishes", true, BrokenBus::Vanishes},
    {"AccessibilityBusHangs", false, BrokenBus::Hangs},
    {"AccessibilityBusVanishes", false, BrokenBus::Vanishes},
};

class BrokenBusTest : public E2eTest<std::tuple<ProgramUnderTest, BrokenCase>> {
protected:
    const BrokenCase& broken() const { return std::get<1>(GetParam()); }
    void TearDown() override {
        UnpublishAtSpiBus(dpy());
        E2eTest::TearDown();
    }

    xenv::TempDir temp_;
    const std::string dir_ = temp_.path();
};

// Shown at once, answering the user throughout, and closed at once; a bus that never
// answers is let go after a few seconds.
TEST_P(BrokenBusTest, NeverHoldsTheWindowUp) {
    const std::string address = "unix:path=" + dir_ + "/bus";
    BrokenBus bus(fs::path(dir_) / "bus", broken().fault);
    ASSERT_TRUE(bus.bound());
    if (!broken().session) PublishAtSpiBus(dpy(), address);
    xenv::Environment env = {{"DBUS_SESSION_BUS_ADDRESS", broken().session ? address : ""}};
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {}, env));
    Image after;
    xenv::Click(dpy(), run.window, layout::kButtonX, layout::kButtonY);
    EXPECT_TRUE(WaitForChange(dpy(), run.window, layout::kStatus, run.image, after));
    if (broken().fault == BrokenBus::Hangs) {
        EXPECT_TRUE(xenv::WaitUntil([&] { return bus.LetGo(); }, 10s)) << "still waiting on it";
    }
    xenv::SendDeleteWindow(dpy(), run.window);
    EXPECT_EQ(run.program->WaitForExit(2s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, BrokenBusTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kBroken)),
                         CaseName<BrokenCase>);

} // namespace
} // namespace e2e
