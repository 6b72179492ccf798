#include "font_setup.h"

#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <utility>

// Weak: the portable program also runs where fontconfig predates 2.13.91 and has no such
// function; the version is checked before it is called. (FcConfigFilename, which every version
// has, sets up fontconfig's default configuration first: the very work to be saved.)
extern "C" __attribute__((weak)) FcChar8* FcConfigGetFilename(FcConfig* config, const FcChar8* url);

namespace pl::soft {

void FcConfigRelease::operator()(FcConfig* config) const {
    FcConfigDestroy(config);
}

FontConfig FontconfigsOwnSetUp() {
    return FontConfig(FcInitLoadConfigAndFonts());
}

namespace {

// From 2.13.91 on, fontconfig's first set-up parses the configuration, then every template in
// its conf.avail folder once more, parse-only, so that fc-conflist can describe them: their
// rules are kept disabled, their folders and font selections dropped. (Only a <rescan> there
// would still count; it sets the interval of FcInitBringUptoDate, which nothing here calls.)
// Besides, it stands in a built-in configuration for one that does not load and adds cache
// folders to one that names none: both left to it below. That is the set-up of every version
// read, up to 2.18; a later one may do more, and sets itself up.
constexpr int kFirstWithTemplates = 21391; // 2.13.91
constexpr int kFirstUnread = 21900;        // 2.19.0

const char* Unusual() {
    const int version = FcGetVersion();
    if (version < kFirstWithTemplates || !FcConfigGetFilename)
        return "this fontconfig parses no templates";
    if (version >= kFirstUnread) return "this fontconfig is newer than those known";
    // Another system's files, under a root of their own: fontconfig's to find.
    if (std::getenv("FONTCONFIG_SYSROOT")) return "FONTCONFIG_SYSROOT is set";
    // Whoever watches fontconfig at work sees all of its own set-up.
    if (std::getenv("FC_DEBUG")) return "FC_DEBUG is set";
    return nullptr;
}

// The file FONTCONFIG_FILE or fonts.conf names, as fontconfig's set-up searches for it.
bool Found(FcConfig* config) {
    FcChar8* file = FcConfigGetFilename(config, nullptr);
    if (!file) return false;
    FcStrFree(file);
    return true;
}

bool NamesACacheFolder(FcConfig* config) {
    FcStrList* dirs = FcConfigGetCacheDirs(config);
    if (!dirs) return false;
    const bool named = FcStrListNext(dirs) != nullptr;
    FcStrListDone(dirs);
    return named;
}

FontSetUp Fallback(const char* why) {
    return {FontconfigsOwnSetUp(), why};
}

} // namespace

FontSetUp SetUpFontconfig() {
    if (const char* why = Unusual()) return Fallback(why);
    FontConfig config(FcConfigCreate());
    if (!config) return Fallback("no configuration could be made");
    // fontconfig's set-up says what it could not find or read, once.
    if (!Found(config.get())) return Fallback("no configuration file found");
    // A broken file's messages come twice: here, and again from fontconfig's own set-up.
    if (!FcConfigParseAndLoad(config.get(), nullptr, FcTrue))
        return Fallback("the configuration does not load");
    if (!NamesACacheFolder(config.get())) return Fallback("the configuration names no cache");
    if (!FcConfigBuildFonts(config.get())) return Fallback("its fonts could not be listed");
    return {std::move(config), nullptr};
}

} // namespace pl::soft
