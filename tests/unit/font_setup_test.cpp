// The program's fontconfig set-up held against fontconfig's own, in the configuration ctest runs
// this binary in (tests/unit/CMakeLists.txt: FONTCONFIG_FILE, FONTCONFIG_PATH, FONTCONFIG_SYSROOT
// or FC_DEBUG set or not, which fontconfig takes from the environment). LV_EXPECT_FALLBACK says
// why fontconfig's own set-up should be taken there, or is empty where the program loads the
// configuration itself. Either way both must hold the same files, folders, fonts and enabled
// rules, and answer every request of a table with the same substituted pattern, best face and
// sorted list.
#include "font_setup.h"

#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using pl::soft::FontConfig;

struct PatternRelease {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;
struct FontSetRelease {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetRelease>;

std::string Text(const FcChar8* s) {
    return s ? reinterpret_cast<const char*>(s) : "";
}

std::string Owned(FcChar8* s) {
    std::string text = Text(s);
    FcStrFree(s);
    return text;
}

std::vector<std::string> Taken(FcStrList* list) {
    std::vector<std::string> strings;
    if (!list) return strings;
    while (FcChar8* s = FcStrListNext(list))
        strings.push_back(Text(s));
    FcStrListDone(list);
    return strings;
}

std::string Format(FcPattern* p, const char* format) {
    return Owned(FcPatternFormat(p, reinterpret_cast<const FcChar8*>(format)));
}

// Every value of every object, as fontconfig writes a pattern.
std::string Unparsed(FcPattern* p) {
    return Owned(FcNameUnparse(p));
}

std::vector<std::string> Files(const FcFontSet* set) {
    std::vector<std::string> files;
    for (int i = 0; set && i < set->nfont; ++i)
        files.push_back(Format(set->fonts[i], "%{file}:%{index}"));
    return files;
}

struct RuleFile {
    std::string name, description;
    bool enabled;
    bool operator==(const RuleFile&) const = default;
};

// The files whose rules the configuration holds, as fc-conflist lists them.
std::vector<RuleFile> RuleFiles(FcConfig* config) {
    std::vector<RuleFile> files;
    FcConfigFileInfoIter it;
    FcConfigFileInfoIterInit(config, &it);
    do {
        FcChar8 *name = nullptr, *description = nullptr;
        FcBool enabled = FcFalse;
        if (FcConfigFileInfoIterGet(config, &it, &name, &description, &enabled))
            files.push_back({Owned(name), Owned(description), bool(enabled)});
    } while (FcConfigFileInfoIterNext(config, &it));
    return files;
}

std::vector<RuleFile> Enabled(std::vector<RuleFile> files) {
    std::erase_if(files, [](const RuleFile& f) { return !f.enabled; });
    return files;
}

// As the font engine asks: a family at a pixel size, regular or bold, upright.
struct Request {
    const char* family;
    int em;
    bool bold;
};

const Request kRequests[] = {
    {"Segoe UI", 13, false}, // the window's text
    {"Segoe UI", 24, true},  // its heading
    {"DejaVu Sans", 13, false},
    {"Noto Sans", 13, false},
    {"sans-serif", 13, false},
    {"serif", 13, false},
    {"monospace", 13, false},
    {"serif", 16, true},
    {"Terminus", 24, false}, // bitmap strikes where installed
    {"No Such Family Anywhere", 13, false},
};

std::string Named(const Request& r) {
    return std::string(r.family) + " " + std::to_string(r.em) + " px" + (r.bold ? " bold" : "");
}

struct Answer {
    Pattern asked, best;
    std::vector<std::string> sorted;
};

Answer Ask(FcConfig* config, const Request& r) {
    Pattern p(FcPatternCreate());
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(r.family));
    FcPatternAddDouble(p.get(), FC_PIXEL_SIZE, r.em);
    FcPatternAddInteger(p.get(), FC_WEIGHT, r.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config, p.get(), FcMatchPattern);
    FcDefaultSubstitute(p.get());
    FcResult result;
    Pattern best(FcFontMatch(config, p.get(), &result));
    FontSet sorted(FcFontSort(config, p.get(), FcFalse, nullptr, &result));
    return {std::move(p), std::move(best), Files(sorted.get())};
}

bool Same(FcPattern* a, FcPattern* b) {
    return a && b ? FcPatternEqual(a, b) : a == b;
}

std::string Expected() {
    const char* why = std::getenv("LV_EXPECT_FALLBACK");
    return why ? why : "";
}

class FontSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        pl::soft::FontSetUp made = pl::soft::SetUpFontconfig();
        fallback_ = made.fallback ? made.fallback : "";
        ours_ = std::move(made.config);
        theirs_ = pl::soft::FontconfigsOwnSetUp();
    }
    static void TearDownTestSuite() {
        ours_.reset();
        theirs_.reset();
    }
    FcConfig* Ours() const { return ours_.get(); }
    FcConfig* Theirs() const { return theirs_.get(); }

    static inline std::string fallback_;
    static inline FontConfig ours_, theirs_;
};

TEST_F(FontSetUp, TakesTheWayThisConfigurationCallsFor) {
    EXPECT_EQ(fallback_, Expected());
    ASSERT_TRUE(Ours());
    ASSERT_TRUE(Theirs());
    // Loaded directly, no template was parsed beside the configuration.
    if (fallback_.empty()) {
        EXPECT_EQ(RuleFiles(Ours()), Enabled(RuleFiles(Ours())));
    }
}

TEST_F(FontSetUp, HoldsTheSameFilesFoldersFontsAndRules) {
    ASSERT_TRUE(Ours() && Theirs());
    EXPECT_EQ(Taken(FcConfigGetConfigFiles(Ours())), Taken(FcConfigGetConfigFiles(Theirs())));
    EXPECT_EQ(Taken(FcConfigGetConfigDirs(Ours())), Taken(FcConfigGetConfigDirs(Theirs())));
    EXPECT_EQ(Taken(FcConfigGetFontDirs(Ours())), Taken(FcConfigGetFontDirs(Theirs())));
    EXPECT_EQ(Taken(FcConfigGetCacheDirs(Ours())), Taken(FcConfigGetCacheDirs(Theirs())));
    EXPECT_EQ(FcConfigGetRescanInterval(Ours()), FcConfigGetRescanInterval(Theirs()));
    EXPECT_EQ(Enabled(RuleFiles(Ours())), Enabled(RuleFiles(Theirs())));
    const FcFontSet* mine = FcConfigGetFonts(Ours(), FcSetSystem);
    const FcFontSet* its = FcConfigGetFonts(Theirs(), FcSetSystem);
    ASSERT_EQ(Files(mine), Files(its));
    // As text: FcPatternEqual fails on a face just scanned against the same face from a cache.
    for (int i = 0; mine && i < mine->nfont; ++i)
        EXPECT_TRUE(Unparsed(mine->fonts[i]) == Unparsed(its->fonts[i])) << Files(mine)[i];
}

// The table, printed as it runs: request -> face (file, family, style), and the families the
// configuration's rules put in the request.
TEST_F(FontSetUp, AnswersEveryRequestAlike) {
    ASSERT_TRUE(Ours() && Theirs());
    for (const Request& r : kRequests) {
        SCOPED_TRACE(Named(r));
        const Answer mine = Ask(Ours(), r), its = Ask(Theirs(), r);
        EXPECT_TRUE(Same(mine.asked.get(), its.asked.get()))
            << Unparsed(mine.asked.get()) << "\nagainst\n"
            << Unparsed(its.asked.get());
        EXPECT_TRUE(Same(mine.best.get(), its.best.get()))
            << Unparsed(mine.best.get()) << "\nagainst\n"
            << Unparsed(its.best.get());
        EXPECT_EQ(mine.sorted, its.sorted);
        if (!mine.best) continue;
        std::printf("  %-30s -> %s  (asked for %s)\n", Named(r).c_str(),
                    Format(mine.best.get(), "%{file} \"%{family[0]}\" %{style[0]}").c_str(),
                    Format(mine.asked.get(), "%{family}").substr(0, 60).c_str());
    }
}

} // namespace
