// What the behaviour tables share: the fixture, each program's reference captures, waiting
// for a change on screen, screenshots and test names.
#pragma once

#include "driver.h"
// (after it: it includes the framework first)
#include "e2e/layout.h"
#include "e2e/pixels.h"
#include "wait.h"

#include <string>
#include <tuple>

namespace behaviour {

using e2e::Difference;
using e2e::Str;
using xenv::WaitUntil;

// The client area right after a plain start, and after the button has been clicked once;
// taken once per program.
struct References {
    Image start, activated;
};
testing::AssertionResult GetReferences(const Program& p, const References*& out);

// Waits until `region` of the client area differs from `before`, then until it settles.
testing::AssertionResult WaitForChange(Window& run, Rect region, const Image& before, Image& after,
                                       std::chrono::milliseconds timeout = 3s);

// Writes screenshots/<program>/<Suite.Test-Case>-<step>.png below the working directory.
void SaveShot(const Program& p, const std::string& step, const Image& image);

inline const Program& ProgramOf(const Program& p) {
    return p;
}
template <class... T> const Program& ProgramOf(const std::tuple<Program, T...>& t) {
    return std::get<0>(t);
}

// Base of every fixture: one parameter names the program, further ones the case. Skips a
// program the driver cannot test here.
template <class Param> class BehaviourTest : public testing::TestWithParam<Param> {
protected:
    const Program& program() const { return ProgramOf(this->GetParam()); }
    void SetUp() override {
        if (const std::string why = TheDriver().Missing(program()); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override { TheDriver().ReleaseInput(); }
    testing::AssertionResult Start(std::unique_ptr<Window>& out, const Launch& launch = {},
                                   bool reader = false) const {
        return TheDriver().Start(program(), launch, reader, out);
    }
    void Shot(const std::string& step, const Image& image) const {
        SaveShot(program(), step, image);
    }
};

// The programs of the driver, for INSTANTIATE_TEST_SUITE_P.
inline auto Programs() {
    return testing::ValuesIn(TheDriver().programs());
}

// Test-name suffixes: the program, then the case.
std::string ProgramName(const testing::TestParamInfo<Program>& info);
template <class Case>
std::string CaseName(const testing::TestParamInfo<std::tuple<Program, Case>>& info) {
    return std::get<0>(info.param).id + "_" + std::get<1>(info.param).name;
}

} // namespace behaviour
