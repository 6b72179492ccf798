// The masked build's rewrite: whole identifiers only, never inside a quoted text except an
// #include's path, and a mapping that would merge two names is refused.
#include "masking.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using masking::Dialect;

namespace {

const masking::Mapping kMapping = {
    {"lblStatus", "h00000000", 1},
    {"fmLumenvaldora", "a0000000000000", 2},
    {"btnShowDetailsClick", "b000000000000000000", 3},
};

struct Case {
    Dialect dialect;
    const char* in;
    const char* out;
};

const Case kCases[] = {
    {Dialect::Cpp, "lblStatus->SetCaption(x);", "h00000000->SetCaption(x);"},
    {Dialect::Cpp, "lblStatusBar _lblStatus lblStatus2 xlblStatus",
     "lblStatusBar _lblStatus lblStatus2 xlblStatus"},
    {Dialect::Cpp, "SetCaption(\"lblStatus\"); lblStatus", "SetCaption(\"lblStatus\"); h00000000"},
    {Dialect::Cpp, "\"a \\\" lblStatus\" lblStatus", "\"a \\\" lblStatus\" h00000000"},
    {Dialect::Cpp, "'\"' lblStatus '\\''", "'\"' h00000000 '\\''"},
    {Dialect::Cpp, "#include \"fmLumenvaldora.h\"\n\"fmLumenvaldora.h\"",
     "#include \"a0000000000000.h\"\n\"fmLumenvaldora.h\""},
    {Dialect::Cpp, "  #  include <ui/fmLumenvaldora.h>", "  #  include <ui/a0000000000000.h>"},
    {Dialect::Cpp, "include \"fmLumenvaldora\"", "include \"fmLumenvaldora\""},
    {Dialect::Cpp, "// lblStatus's \"text\"\nlblStatus", "// h00000000's \"text\"\nh00000000"},
    {Dialect::Cpp, "/* it's lblStatus */ lblStatus", "/* it's h00000000 */ h00000000"},
    {Dialect::Cpp, "PUBLISHED(btnShowDetailsClick)", "PUBLISHED(b000000000000000000)"},
    {Dialect::Cpp, "0x1lblStatus 1.5e3", "0x1lblStatus 1.5e3"},
    {Dialect::Description, "    Caption = \"lblStatus\"", "    Caption = \"lblStatus\""},
    {Dialect::Description, "TLabel lblStatus # the window's lblStatus",
     "TLabel h00000000 # the window's h00000000"},
    {Dialect::Description, "    OnClick = btnShowDetailsClick",
     "    OnClick = b000000000000000000"},
    {Dialect::Description, "    Caption = \"it's # lblStatus\" # \"lblStatus\"",
     "    Caption = \"it's # lblStatus\" # \"h00000000\""},
};

TEST(Masking, RenamesWholeIdentifiersOnly) {
    for (const Case& c : kCases)
        EXPECT_EQ(masking::Mask(c.in, c.dialect, kMapping), c.out) << c.in;
}

struct Refusal {
    const char* mapping;
    const char* source;
    const char* error;
};

const Refusal kRefusals[] = {
    {"lblStatus h0000000\n", "",
     "line 1: lblStatus -> h0000000: the replacement is 8 characters "
     "long, the name 9"},
    {"lblStatus h00000000\nlblCoast h00000000\n", "",
     "line 2: lblCoast -> h00000000: the replacement is 9 characters long, the name 8"},
    {"lblStatus h00000000\nlblStatuz h00000000\n", "",
     "line 2: lblStatuz -> h00000000: h00000000 is already a name or replacement"},
    {"lblStatus h00000000\nh00000000 lblStatus\n", "",
     "line 2: h00000000 -> lblStatus: h00000000 is already a name or replacement"},
    {"lblStatus h00000000\nlblStatus g00000000\n", "",
     "line 2: lblStatus -> g00000000: lblStatus is renamed twice"},
    {"# a comment\n\nlblStatus h00000000\n", "int h00000000 = lblStatus;",
     "line 3: h00000000 already occurs as an identifier in src.cpp"},
    {"lblStatus\n", "", "line 1: expected '<name> <replacement>'"},
    {"lblStatus h0000000-\n", "", "line 1: expected '<name> <replacement>'"},
};

TEST(Masking, RefusesMappingsThatWouldMergeNames) {
    for (const Refusal& r : kRefusals) {
        masking::Mapping m;
        std::string error = masking::ReadMapping(r.mapping, m);
        if (error.empty()) error = masking::CheckMapping(m, {{"src.cpp", r.source}});
        EXPECT_EQ(error, r.error) << r.mapping;
    }
}

// A replacement inside a string is a caption, not a name: it merges nothing.
TEST(Masking, ReplacementInsideAStringIsNoCollision) {
    masking::Mapping m;
    ASSERT_EQ(masking::ReadMapping("lblStatus h00000000", m), "");
    EXPECT_EQ(masking::CheckMapping(m, {{"a.form", "  Caption = \"h00000000\" # lbl"}}), "");
}

std::string Slurp(const std::string& path) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Masking, ProgramsMappingFitsItsSources) {
    masking::Mapping m;
    ASSERT_EQ(masking::ReadMapping(Slurp("tools/masked-names"), m), "");
    EXPECT_EQ(m.size(), 12u);
    std::vector<std::pair<std::string, std::string>> sources;
    for (const char* f : {"app/Lumenvaldora.cpp", "ui/fmLumenvaldora.h", "ui/fmLumenvaldora.cpp",
                          "ui/fmLumenvaldora.form"})
        sources.emplace_back(f, Slurp(f));
    EXPECT_EQ(masking::CheckMapping(m, sources), "");
    // Every mapped name does occur: a stale entry would mask nothing.
    for (const masking::Rename& r : m) {
        bool found = false;
        for (const auto& [path, text] : sources)
            for (const std::string& w : masking::Identifiers(
                     text, path.ends_with(".form") ? Dialect::Description : Dialect::Cpp))
                found = found || w == r.from;
        EXPECT_TRUE(found) << r.from;
    }
}

} // namespace
