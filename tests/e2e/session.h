// What the end-to-end tests share: the X session, starting the program until its window is
// up, reference captures, screenshots, and where the window's parts are.
#pragma once

// Before any X header: Xlib's None and Bool macros break the framework's own headers.
#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "layout.h"
#include "pixels.h"
#include "programs.h"
#include "xenv.h"

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

struct Timeouts {
    std::chrono::milliseconds window = 5s, settle = 3s;
};

// The session of every test that needs no window-manager rules of its own; started on first
// use, stopped when the test run ends.
xenv::Server& SharedServer();
void StopSharedServer();

struct Running {
    std::unique_ptr<xenv::Program> program;
    Window window = None;
    Image image; // the settled capture of the client area
};

// Starts the program and waits until its window is viewable, active and painted.
testing::AssertionResult Start(xenv::Server& server, const ProgramUnderTest& p, Running& out,
                               std::vector<std::string> args = {}, Timeouts t = {},
                               xenv::Environment env = {});
Window ActiveWindow(Display* dpy);
// Something other than the white background is drawn in the client area.
bool Painted(Display* dpy, Window w);
// Waits until `region` of the client area differs from `before`, then until it settles.
testing::AssertionResult WaitForChange(Display* dpy, Window w, Rect region, const Image& before,
                                       Image& after, std::chrono::milliseconds timeout = 3s);
// The same for a client area that `capture` reads.
testing::AssertionResult WaitForChange(const std::function<Image()>& capture, Rect region,
                                       const Image& before, Image& after,
                                       std::chrono::milliseconds timeout = 3s);

struct References {
    Image start;     // right after the start
    Image activated; // after the button has been clicked once
};
// Taken once per program on the shared session.
testing::AssertionResult GetReferences(const ProgramUnderTest& p, const References*& out);

// A dotted line runs down both inner sides of the button: it has the keyboard.
bool HasFocusRectangle(const Image& image);

// Writes screenshots/<program>/<test>-<step>.png below the working directory.
void SaveShot(const ProgramUnderTest& p, const std::string& step, const Image& image);

inline const ProgramUnderTest& ProgramOf(const ProgramUnderTest& p) {
    return p;
}
template <class... T>
const ProgramUnderTest& ProgramOf(const std::tuple<ProgramUnderTest, T...>& t) {
    return std::get<0>(t);
}

// Base of every test fixture: one parameter names the program, further ones the case.
template <class Param> class E2eTest : public testing::TestWithParam<Param> {
protected:
    const ProgramUnderTest& program() const { return ProgramOf(this->GetParam()); }
    Display* dpy() const { return SharedServer().display(); }
    void Shot(const std::string& step, const Image& image) const {
        SaveShot(program(), step, image);
    }
    void TearDown() override;
};

void ReleaseSharedInput();
template <class Param> void E2eTest<Param>::TearDown() {
    ReleaseSharedInput();
}

// Test-name suffixes: the program, then the case.
std::string ProgramName(const testing::TestParamInfo<ProgramUnderTest>& info);
template <class Case>
std::string CaseName(const testing::TestParamInfo<std::tuple<ProgramUnderTest, Case>>& info) {
    return std::get<0>(info.param).id + "_" + std::get<1>(info.param).name;
}

} // namespace e2e
