// How a program picks its backend: the first available one that starts, in their order, or the
// one LUMENVALDORA_BACKEND names; each way of failing says which backend, on one line.
#include "backends.h"
#include "null_platform.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

// Three backends of the test's own, whether each is there and starts set by the case.
struct Fake {
    bool available = false, starts = false;
};
Fake alpha, beta, gamma;
std::string started; // the name of the last backend that started

template <Fake& F> std::unique_ptr<pl::Platform> Start() {
    const char* name = &F == &alpha ? "alpha" : &F == &beta ? "beta" : "gamma";
    if (!F.starts) {
        pl::Fail(std::string(name) + " is broken");
        return nullptr;
    }
    started = name;
    return std::make_unique<pl::null::NullPlatform>();
}

// Registered out of their order, which is theirs to say.
template <Fake& F> const char* Absent() {
    return F.available ? nullptr : &F == &alpha ? "no alpha" : &F == &beta ? "no beta" : "no gamma";
}
const pl::Backend kGamma{"gamma", 3, Absent<gamma>, Start<gamma>};
const pl::Backend kAlpha{"alpha", 1, Absent<alpha>, Start<alpha>};
const pl::Backend kBeta{"beta", 2, Absent<beta>, Start<beta>};
const pl::BackendRegistration registered[] = {pl::BackendRegistration(kGamma),
                                              pl::BackendRegistration(kAlpha),
                                              pl::BackendRegistration(kBeta)};

struct Case {
    const char* name;
    const char* chosen;  // LUMENVALDORA_BACKEND, or null
    Fake a, b, g;        // available, starts
    const char* started; // the backend that started, or null
    const char* failure;
};

const Case kCases[] = {
    {"FirstAvailableThatStarts", nullptr, {false, true}, {true, false}, {true, true}, "gamma", ""},
    {"FirstOfAllStarts", nullptr, {true, true}, {true, true}, {true, true}, "alpha", ""},
    {"NoneAvailableEachSaysWhy", nullptr, {}, {}, {}, nullptr, "no alpha; no beta; no gamma"},
    {"AvailableButNoneStartsTheFirstSaysWhy",
     nullptr,
     {false},
     {true},
     {true},
     nullptr,
     "beta is broken"},
    {"NamedUnavailableStartsAnyway", "beta", {true, true}, {false, true}, {}, "beta", ""},
    {"NamedCannotStart",
     "gamma",
     {true, true},
     {},
     {true, false},
     nullptr,
     "the gamma backend cannot start: gamma is broken"},
    {"NamedNone",
     "delta",
     {true, true},
     {},
     {},
     nullptr,
     "LUMENVALDORA_BACKEND names no backend of this program: \"delta\" (it has alpha, beta, "
     "gamma)"},
    {"NamedEmptyIsUnset", "", {true, true}, {}, {}, "alpha", ""},
};

class Choice : public testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        unsetenv("LUMENVALDORA_BACKEND");
        pl::ClearFailure();
    }
};

TEST_P(Choice, StartsTheRightBackendOrSaysWhy) {
    const Case& c = GetParam();
    alpha = c.a, beta = c.b, gamma = c.g;
    if (c.chosen) setenv("LUMENVALDORA_BACKEND", c.chosen, 1);
    started.clear();
    std::unique_ptr<pl::Platform> platform = pl::CreatePlatform();
    EXPECT_EQ(platform ? started : "", c.started ? c.started : "");
    EXPECT_EQ(pl::Failed(), platform == nullptr);
    EXPECT_EQ(pl::FailureMessage(), c.failure);
}

INSTANTIATE_TEST_SUITE_P(Table, Choice, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
