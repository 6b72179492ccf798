// Text for every backend that draws its own pixels: faces chosen by fontconfig, glyphs
// rendered by FreeType with grey-scale antialiasing and blended into a PixelBlock.
#pragma once

#include "../core/platform.h"
#include "font_setup.h"
#include "pixels.h"
#include "scale.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace pl::soft {

// Fonts rasterised at the device size: a font of em −13 at scale s is drawn 13·s pixels high.
// Its fontconfig configuration is its own, set up when the first font is made.
class FontEngine {
public:
    explicit FontEngine(Scale scale = Scale());
    ~FontEngine();
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    std::unique_ptr<Font> Create(const FontSpec& spec);
    // Another scale for the fonts to come, as long as none has been made; false after that.
    bool SetScale(Scale scale);

private:
    FT_Library library_ = nullptr;
    FontConfig config_;
    Scale scale_;
    bool made_ = false;
};

// Measures in units and draws in device pixels. A unit measure is the fewest units that hold
// the device one, ascent and descent each rounded up, so that a box sized to the text in
// units holds all of it once its edges land on device pixels.
class FreeTypeFont final : public Font {
public:
    // Without a face (none could be found) it measures nothing and draws nothing. `em` is the
    // device size.
    FreeTypeFont(FT_Face face, int em, bool embolden, Scale scale = Scale());
    ~FreeTypeFont() override;

    TextMetrics Metrics() const override;
    int TextWidth(std::string_view utf8) const override;
    TextMetrics DeviceMetrics() const { return metrics_; }
    int DeviceWidth(std::string_view utf8) const;
    // `origin` in device pixels, in the block's coordinates.
    void Draw(const PixelBlock& target, const TRect& clip, TPoint origin, std::string_view utf8,
              TColor color) const;

    struct Glyph {
        int advance = 0;
        int left = 0, top = 0, width = 0, height = 0; // bitmap placement from the pen
        std::vector<std::uint8_t> coverage;           // 0-255 per pixel, rows top-down
    };

private:
    const Glyph& GlyphFor(char32_t c) const;
    int Render(char32_t c, Glyph& g) const; // a FreeType error, 0 when drawn
    std::string GlyphFailure(char32_t c, int error) const;

    FT_Face face_;
    bool embolden_;
    Scale scale_;
    TextMetrics metrics_;
    mutable std::unordered_map<char32_t, Glyph> glyphs_;
};

} // namespace pl::soft
