// What a start costs a person who runs no screen reader: the accessibility bridge loads its
// bus library only once a reader may listen, and the window comes up either way. A session
// bus is asked by a small client of the program's own; a bus that hangs, goes away or talks
// nonsense never holds the window up, and a bus without the accessibility service never has
// it started.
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
    bool loads;     // libsystemd: only where the desktop published a bus, as nothing else is there
};

void PrintTo(const BusCase& c, std::ostream* os) {
    *os << c.name;
}

const BusCase kCases[] = {
    {"NoAddressNoRuntime", nullptr, Runtime::Unset, false, false},
    {"EmptyAddress", "", Runtime::BusSocket, false, false},
    {"Autolaunch", "autolaunch:", Runtime::Inherited, false, false},
    {"RuntimeWithoutSocket", nullptr, Runtime::NoBus, false, false},
    {"RuntimeSocket", nullptr, Runtime::BusSocket, false, false},
    {"Address", "@", Runtime::Unset, false, false},
    {"AddressAndPublished", "@", Runtime::Unset, true, true},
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

class MissingFunctionsTest : public E2eTest<ProgramUnderTest> {
protected:
    void TearDown() override {
        UnpublishAtSpiBus(dpy());
        E2eTest::TearDown();
    }
};

// The desktop's published bus, where no session bus answers, is what makes it load.
TEST_P(MissingFunctionsTest, RunsAndClosesWithoutTheBridge) {
    Running run;
    const std::string nobody = "unix:abstract=lumenvaldora-nobody";
    PublishAtSpiBus(dpy(), nobody);
    const xenv::Environment env = {{"LD_LIBRARY_PATH", HOLLOW_SYSTEMD_DIR},
                                   {"DBUS_SESSION_BUS_ADDRESS", nobody}};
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
// that is stopped or stuck), or hangs up on it at once; or it talks nonsense, where the
// authentication's answer should be, or where the first message should be.
class BrokenBus {
public:
    enum Fault { Hangs, Vanishes, Babbles, Garbles };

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
    void Answer(int client) const {
        static const std::string kNoLine(600, '\xff');
        // An authentication accepted, then a header of protocol version 9.
        static const std::string kNoMessage =
            std::string("OK 0123456789abcdef0123456789abcdef\r\n") +
            std::string("l\x02\x00\x09", 4) + std::string(60, 'x');
        const std::string* junk = fault_ == Babbles   ? &kNoLine
                                  : fault_ == Garbles ? &kNoMessage
                                                      : nullptr;
        if (junk) send(client, junk->data(), junk->size(), MSG_NOSIGNAL);
    }

    void Serve() {
        int client = -1;
        bool answered = false;
        for (char buffer[256]; !stop_;) {
            pollfd fd{client < 0 ? listener_ : client, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            if (client < 0) {
                client = accept(listener_, nullptr, nullptr);
                if (client >= 0 && fault_ == Vanishes) close(client), client = -1;
            } else if (read(client, buffer, sizeof buffer) <= 0) {
                let_go_ = true;
                close(client), client = -1;
            } else if (!answered) {
                answered = true;
                Answer(client);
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
    {"SessionBusBabbles", true, BrokenBus::Babbles},
    {"SessionBusGarbles", true, BrokenBus::Garbles},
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
    if (broken().fault != BrokenBus::Vanishes) {
        EXPECT_TRUE(xenv::WaitUntil([&] { return bus.LetGo(); }, 10s)) << "still waiting on it";
    }
    if (broken().session) {
        EXPECT_FALSE(MapsSdBus(run.program->pid()));
    }
    xenv::SendDeleteWindow(dpy(), run.window);
    EXPECT_EQ(run.program->WaitForExit(2s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, BrokenBusTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kBroken)),
                         CaseName<BrokenCase>);

// A session bus of the test's own that has no accessibility service running, but one it
// could start: its service file runs a command that leaves a mark. A monitor logs what the
// bus says to its clients.
class ServicelessBus {
public:
    explicit ServicelessBus(const fs::path& dir) : dir_(dir) {
        fs::create_directory(dir / "services");
        std::ofstream(dir / "services" / "org.a11y.Bus.service")
            << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/sh -c 'touch " << Mark().native()
            << "'\n";
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << Address() << "</listen><auth>EXTERNAL</auth><servicedir>"
            << (dir / "services").native()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
               "</busconfig>\n";
        ChildOptions c;
        c.argv = {"dbus-daemon", "--nofork", "--nopidfile",
                  "--config-file=" + (dir / "bus.conf").native()};
        c.output_path = (dir / "bus.log").native();
        daemon_ = std::make_unique<Child>(c);
        up_ =
            xenv::WaitUntil([&] { return fs::exists(dir / "bus") || !daemon_->Running(); }, 10s) &&
            daemon_->Running();
        if (!up_) return;
        c.argv = {"dbus-monitor", "--address", Address()};
        c.output_path = Log().native();
        monitor_ = std::make_unique<Child>(c);
        // It becomes a monitor by giving up the name the bus gave it.
        up_ = xenv::WaitUntil([&] { return Said("NameLost") || !monitor_->Running(); }, 10s) &&
              monitor_->Running();
    }
    ~ServicelessBus() {
        if (monitor_) monitor_->Stop(2s);
        if (daemon_) daemon_->Stop(2s);
    }
    bool up() const { return up_; }
    std::string Address() const { return "unix:path=" + (dir_ / "bus").native(); }
    fs::path Mark() const { return dir_ / "started"; }
    bool Said(const std::string& text) const {
        std::ifstream log(Log());
        const std::string all((std::istreambuf_iterator<char>(log)),
                              std::istreambuf_iterator<char>());
        return all.find(text) != std::string::npos;
    }

private:
    fs::path Log() const { return dir_ / "monitor.log"; }

    fs::path dir_;
    std::unique_ptr<Child> daemon_, monitor_;
    bool up_ = false;
};

class ServicelessBusTest : public E2eTest<ProgramUnderTest> {
protected:
    xenv::TempDir temp_;
};

// The program asks without starting the service: the bus answers at once that nobody has
// the name (asked to start it, it would have run the service, which leaves a mark and fails).
// Nothing is loaded for accessibility then, and the window goes on answering.
TEST_P(ServicelessBusTest, StartsNothingAndLoadsNothing) {
    ServicelessBus bus(temp_.path());
    ASSERT_TRUE(bus.up()) << "the bus or its monitor did not start";
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run, {}, {},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}));
    EXPECT_TRUE(xenv::WaitUntil([&] { return bus.Said("error_name="); }, 10s))
        << "the program never asked";
    EXPECT_TRUE(bus.Said("error_name=org.freedesktop.DBus.Error.NameHasNoOwner"));
    EXPECT_FALSE(fs::exists(bus.Mark())) << "the service was started";
    Image after;
    xenv::Click(dpy(), run.window, layout::kButtonX, layout::kButtonY);
    EXPECT_TRUE(WaitForChange(dpy(), run.window, layout::kStatus, run.image, after));
    EXPECT_FALSE(MapsSdBus(run.program->pid()));
    xenv::SendDeleteWindow(dpy(), run.window);
    EXPECT_EQ(run.program->WaitForExit(2s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, ServicelessBusTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
