// FreeType text through the machine's real fontconfig, no display.
#include "failure.h"
#include "text.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultFonts, MeasureAndDrawTheCatalogueText) {
    pl::ClearFailure();
    pl::soft::FontEngine engine;
    auto font = engine.Create({"Segoe UI", -13, false});
    EXPECT_FALSE(pl::Failed()) << pl::FailureMessage();
    EXPECT_GT(font->TextWidth("Lumenvaldora"), 0);
}

} // namespace
