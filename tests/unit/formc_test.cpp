// The description compiler as the build runs it: a good description becomes a source that
// holds it without comments; a faulty one stops the build with one line naming the fault.
#include "png.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status;
    std::string output;
};

Outcome Formc(const fs::path& in, const fs::path& out) {
    std::string cmd = std::string(FORMC) + " '" + in.string() + "' '" + out.string() + "' '" +
                      SOURCE_DIR + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FormcTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("formc-test-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(FormcTest, CompilesTheCatalogueWithoutItsComments) {
    fs::path out = dir_ / "out.cpp";
    Outcome r = Formc(fs::path(SOURCE_DIR) / "ui/fmLumenvaldora.form", out);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string source = Slurp(out);
    EXPECT_NE(source.find("pl::FormResource resource{\"TfrmLumenvaldora\""), std::string::npos);
    EXPECT_NE(source.find("OnClick = btnShowDetailsClick"), std::string::npos);
    EXPECT_EQ(source.find("Labels size themselves"), std::string::npos);
}

// One line of the catalogue's description changed to a fault.
struct BuildFault {
    const char* name;
    const char* line;
    const char* faulty;
    std::string message;
};

void PrintTo(const BuildFault& f, std::ostream* os) {
    *os << f.name;
}

class FormcFault : public FormcTest, public testing::WithParamInterface<BuildFault> {};

// The fault stops the build with one line that names it, and nothing is written. The
// pictures and the text are part of the program: a picture that does not decode, or text
// that is not UTF-8 (which a reader's bus would refuse), is such a fault.
TEST_P(FormcFault, StopsTheBuildWithOneLine) {
    const BuildFault& f = GetParam();
    std::string text = Slurp(fs::path(SOURCE_DIR) / "ui/fmLumenvaldora.form");
    std::size_t at = text.find(f.line);
    ASSERT_NE(at, std::string::npos);
    int line = 1 + int(std::count(text.begin(), text.begin() + at, '\n'));
    text.replace(at, std::strlen(f.line), f.faulty);
    fs::path in = Write("bad.form", text), out = dir_ / "out.cpp";
    Outcome r = Formc(in, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, in.string() + ":" + std::to_string(line) + ": " + f.message + "\n");
    EXPECT_FALSE(fs::exists(out));
}

const BuildFault kBuildFaults[] = {
    {"MisspeltHandler", "    OnClick = btnShowDetailsClick", "    OnClick = btnShowDetailClick",
     "OnClick: 'btnShowDetailClick' matches no published method of TfrmLumenvaldora"},
    {"PictureThatDoesNotDecode", "    Picture = file \"assets/coast.png\"",
     "    Picture = {89504E470D0A1A0A0000000D49484452}",
     std::string("Picture: ") + pl::png::Describe(pl::png::Error::Truncated)},
    {"CaptionInLatin1", "    Caption = \"Ready\"",
     "    Caption = \"Pr\xEA"
     "t\"",
     "Caption: the string is not UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Table, FormcFault, testing::ValuesIn(kBuildFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormcTest, UnknownClassAndMissingFile) {
    fs::path out = dir_ / "out.cpp";
    Outcome unknown = Formc(Write("other.form", "\nwindow TfrmNobody\n"), out);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("other.form:2: no form class named TfrmNobody is linked in"),
              std::string::npos)
        << unknown.output;
    Outcome missing = Formc(dir_ / "absent.form", out);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("absent.form: cannot be read"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
