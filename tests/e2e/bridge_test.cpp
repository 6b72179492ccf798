// What a start costs a person who runs no screen reader: the accessibility bridge loads its
// bus library only when a bus can be found, and the window comes up either way.
#include "session.h"

#include <X11/Xatom.h>
// (after it: they need X)
#include "internal.h"
#include "process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using xenv::detail::Child;
using xenv::detail::ChildOptions;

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

// A socket file that refuses every connection: there is a bus to try, and it fails.
void MakeDeadSocket(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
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
        char name[] = "lv-bridge-XXXXXX";
        dir_ = (fs::temp_directory_path() / name).string();
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        if (bus().runtime == Runtime::NoBus) std::ofstream(fs::path(dir_) / "bus") << "";
        if (bus().runtime == Runtime::BusSocket) MakeDeadSocket(fs::path(dir_) / "bus");
        MakeDeadSocket(fs::path(dir_) / "dead");
        if (bus().published) Publish("unix:path=" + dir_ + "/dead");
    }
    void TearDown() override {
        if (bus().published) XDeleteProperty(dpy(), DefaultRootWindow(dpy()), AtSpiBus());
        XSync(dpy(), False);
        fs::remove_all(dir_);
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
    ::Atom AtSpiBus() const { return XInternAtom(dpy(), "AT_SPI_BUS", False); }
    void Publish(const std::string& address) const {
        XChangeProperty(dpy(), DefaultRootWindow(dpy()), AtSpiBus(), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(address.data()),
                        int(address.size()));
        XSync(dpy(), False);
    }

    std::string dir_;
};

// The bridge starts before the window is made, so a window up means the choice was made.
TEST_P(BridgeLoadTest, LoadsTheBusLibraryOnlyWhenABusCanBeFound) {
    Child child(Options());
    bool up = xenv::WaitUntil(
        [&] {
            return !xenv::detail::WindowsOfProcess(dpy(), child.pid()).empty() || !child.Running();
        },
        10s);
    ASSERT_TRUE(up && child.Running()) << "the window never came up";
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
    std::ifstream maps("/proc/" + std::to_string(run.program->pid()) + "/maps");
    std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find(HOLLOW_SYSTEMD_DIR), std::string::npos) << "the library was not tried";
    xenv::SendDeleteWindow(dpy(), run.window);
    EXPECT_EQ(run.program->WaitForExit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Program, MissingFunctionsTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
