// The Win32 layer asked through the platform interface by layer-probe.exe, inside Wine, in
// the ways the program itself never asks it: what the class library may do, or what other
// code in the program's process may do to its windows.
#include "wine.h"

#include <utility>

namespace wine {
namespace {

struct ProbeCase {
    const char* name; // layer-probe's argument
    std::vector<std::pair<const char*, const char*>> expected;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

const ProbeCase kProbeCases[] = {
    // The button keeps a font of its own: the one it was handed is deleted when the form's
    // font changes.
    {"font", {{"font", "alive"}}},
    // A window handle left null must not reach InvalidateRect, which would invalidate every
    // window on the desktop.
    {"failed-creation", {{"failure", "cannot create the window"}, {"others_invalidated", "0"}}},
    {"posted-ncdestroy", {{"failure", ""}, {"others_invalidated", "0"}, {"own_invalidated", "1"}}},
    // The window destroyed under the layer ends the loop, with the failure to report.
    {"destroyed",
     {{"failure", "the window was destroyed by another program"}, {"ended", "failure"}}},
    // Every object handed to another apartment, and every one it was handed on from there,
    // is released again once the reader lets it go.
    {"references",
     {{"counted", "1"},
      {"client_refs_left", "0"},
      {"button_refs_left", "0"},
      {"calls_failed", "0"}}},
    // Each frame as Windows draws it, with a minimise box and no maximise box; a dialog's has
    // neither. The client area is the size asked for in each.
    {"frame-none",
     {{"caption", "0"},
      {"popup", "1"},
      {"thick", "0"},
      {"minbox", "1"},
      {"maxbox", "0"},
      {"dialog", "0"},
      {"client", "200x100"}}},
    {"frame-single",
     {{"caption", "1"},
      {"popup", "0"},
      {"thick", "0"},
      {"minbox", "1"},
      {"maxbox", "0"},
      {"dialog", "0"},
      {"client", "200x100"}}},
    {"frame-sizeable",
     {{"caption", "1"},
      {"popup", "0"},
      {"thick", "1"},
      {"minbox", "1"},
      {"maxbox", "0"},
      {"dialog", "0"},
      {"client", "200x100"}}},
    {"frame-dialog",
     {{"caption", "1"},
      {"popup", "0"},
      {"thick", "0"},
      {"minbox", "0"},
      {"maxbox", "0"},
      {"dialog", "1"},
      {"client", "200x100"}}},
    // Settings changed once the window is shown reach it.
    {"changed",
     {{"caption", "Changed"}, {"client", "300x100"}, {"invalidated", "1"}, {"button", "Done"}}},
};

class LayerTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(LayerTest, AnswersAsWindowsProgramsExpect) {
    const Exe& probe = TheFiles().probe;
    bool skip = probe.path.empty();
    const std::string why = skip ? "no --probe program given" : Unavailable(probe, skip);
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    const auto lines = SharedSession().Run(probe.path, {GetParam().name});
    ASSERT_TRUE(lines) << "layer-probe failed";
    std::optional<Facts> facts;
    for (const std::string& line : *lines)
        if (auto f = Facts::Parse(line, "probe")) facts = f;
    ASSERT_TRUE(facts) << "layer-probe printed nothing";
    for (const auto& [key, value] : GetParam().expected)
        EXPECT_EQ(facts->Get(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(Wine, LayerTest, testing::ValuesIn(kProbeCases),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                             return e2e::Identifier(info.param.name);
                         });

} // namespace
} // namespace wine
