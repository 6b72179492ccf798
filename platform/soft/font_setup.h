// fontconfig's configuration for the text: the user's own, as fontconfig's first set-up makes
// it, but without its second parse of the templates it ships, which only fc-conflist uses.
#pragma once

#include <memory>

typedef struct _FcConfig FcConfig;

namespace pl::soft {

struct FcConfigRelease {
    void operator()(FcConfig* config) const;
};
using FontConfig = std::unique_ptr<FcConfig, FcConfigRelease>;

struct FontSetUp {
    FontConfig config; // none only where fontconfig could not start at all
    // Why fontconfig's own set-up made it; none where the configuration was loaded directly.
    const char* fallback = nullptr;
};

// The configuration FONTCONFIG_FILE (or fonts.conf, searched along FONTCONFIG_PATH) names,
// with all it includes, and its fonts: loaded directly where the fontconfig running is one
// whose set-up is known to do nothing more, and by fontconfig's own set-up wherever anything
// is unusual.
FontSetUp SetUpFontconfig();

// What fontconfig's first call makes for a program that gives it no configuration.
FontConfig FontconfigsOwnSetUp();

} // namespace pl::soft
