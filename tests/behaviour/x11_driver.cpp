// The X11 backend's driver: the Linux programs in Xvfb sessions with openbox, started as a
// person starts them, used through XTest, and read by a screen reader over AT-SPI2.
// Usage: behaviour_x11 [test flags] PROGRAM[=CLASS]...
#include "x11_window.h"

namespace behaviour {
namespace {

// openbox's rules for the program's class are how a person has it open maximised or
// minimised; each needs a session of its own, since openbox reads its rules when it starts.
const std::vector<Launch> kLaunches = {
    {"Normal", Shown::kNormal, ""},
    {"Maximised", Shown::kMaximised, "<maximized>yes</maximized>"},
    {"Minimised", Shown::kMinimised, "<iconic>yes</iconic>"},
};

X11Window& X11(Window& run) {
    return static_cast<X11Window&>(run);
}

const std::vector<Closing> kClosings = {
    {"DeleteWindow", [](Window& r) { xenv::SendDeleteWindow(X11(r).display(), X11(r).window()); }},
};

class X11Driver : public Driver {
public:
    X11Driver() {
        for (const auto& p : e2e::Programs())
            programs_.push_back({p.path, p.id});
    }
    ~X11Driver() override { e2e::StopSharedServer(); }

    const std::vector<Program>& programs() const override { return programs_; }
    std::vector<Launch> Launches() const override { return kLaunches; }
    std::vector<Closing> Closings() const override { return kClosings; }

    testing::AssertionResult Start(const Program& program, const Launch& launch, bool reader,
                                   std::unique_ptr<Window>& out) override {
        try {
            const e2e::ProgramUnderTest& p = Find(program);
            if (reader) return StartWithReader(p, out);
            if (launch.how.empty()) return StartIn(e2e::SharedServer(), p, {}, out);
            xenv::Server::Options options;
            options.openbox_applications =
                "<application class=\"" + p.wm_class + "\">" + launch.how + "</application>";
            auto server = std::make_unique<xenv::Server>(options);
            if (launch.shown == Shown::kMinimised) return StartMinimised(std::move(server), p, out);
            xenv::Server& in = *server;
            return StartIn(in, p, {}, out, std::move(server));
        } catch (const std::exception& e) {
            return testing::AssertionFailure() << e.what();
        }
    }

    void ReleaseInput() override {
        e2e::ReleaseSharedInput();
        if (reader_server_) xenv::ReleaseAll(reader_server_->display());
    }

private:
    static const e2e::ProgramUnderTest& Find(const Program& program) {
        for (const auto& p : e2e::Programs())
            if (p.path == program.path) return p;
        throw std::invalid_argument("not a program of this run: " + program.path);
    }

    static testing::AssertionResult StartIn(xenv::Server& server, const e2e::ProgramUnderTest& p,
                                            xenv::Environment env, std::unique_ptr<Window>& out,
                                            std::unique_ptr<xenv::Server> own = nullptr,
                                            const ReaderSession* reader = nullptr) {
        e2e::Running running;
        if (auto up = e2e::Start(server, p, running, {}, {}, std::move(env)); !up) return up;
        out = std::make_unique<X11Window>(server.display(), std::move(running), std::move(own),
                                          reader);
        return testing::AssertionSuccess();
    }

    // Iconic from the first: never viewable, so found once the window manager has it.
    static testing::AssertionResult StartMinimised(std::unique_ptr<xenv::Server> server,
                                                   const e2e::ProgramUnderTest& p,
                                                   std::unique_ptr<Window>& out) {
        Display* dpy = server->display();
        e2e::Running running;
        running.program = std::make_unique<xenv::Program>(*server, p.path);
        running.window = running.program->WaitForManagedWindow();
        if (!running.window) return testing::AssertionFailure() << p.path << ": no managed window";
        if (!WaitUntilTakenOn(dpy, running.window))
            return testing::AssertionFailure() << p.path << ": never framed";
        out = std::make_unique<X11Window>(dpy, std::move(running), std::move(server));
        return testing::AssertionSuccess();
    }

    // One session with a screen reader's buses for every run that wants one.
    testing::AssertionResult StartWithReader(const e2e::ProgramUnderTest& p,
                                             std::unique_ptr<Window>& out) {
        if (const std::string missing = ReaderSession::Missing(); !missing.empty())
            return testing::AssertionFailure() << "no screen reader here: " << missing;
        if (!reader_) {
            reader_server_ = std::make_unique<xenv::Server>();
            reader_ = std::make_unique<ReaderSession>(
                xenv::Environment{{"DISPLAY", reader_server_->display_name()}});
        }
        return StartIn(*reader_server_, p, reader_->environment(), out, nullptr, reader_.get());
    }

    std::vector<Program> programs_;
    std::unique_ptr<xenv::Server> reader_server_;
    std::unique_ptr<ReaderSession> reader_;
};

} // namespace

std::unique_ptr<Driver> MakeDriver(int& argc, char** argv) {
    if (!e2e::TakePrograms(argc, argv)) return nullptr;
    return std::make_unique<X11Driver>();
}

} // namespace behaviour
