// Text for every backend that draws its own pixels: faces chosen by fontconfig, glyphs
// rendered by FreeType with grey-scale antialiasing and blended into a PixelBlock.
#pragma once

#include "../core/platform.h"
#include "pixels.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace pl::soft {

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    std::unique_ptr<Font> Create(const FontSpec& spec);

private:
    FT_Library library_ = nullptr;
};

class FreeTypeFont final : public Font {
public:
    // Without a face (none could be found) it measures nothing and draws nothing.
    FreeTypeFont(FT_Face face, int em, bool embolden);
    ~FreeTypeFont() override;

    TextMetrics Metrics() const override { return metrics_; }
    int TextWidth(std::string_view utf8) const override;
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
    TextMetrics metrics_;
    mutable std::unordered_map<char32_t, Glyph> glyphs_;
};

} // namespace pl::soft
