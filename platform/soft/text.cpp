#include "text.h"

#include "../core/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <string>

namespace pl::soft {

FontEngine::FontEngine() {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        Fail("FreeType cannot be started");
    }
}

FontEngine::~FontEngine() {
    if (library_) FT_Done_FreeType(library_);
    FcFini();
}

namespace {

// Asks fontconfig for its best match, as the desktop's own programs get it.
struct Match {
    std::string file;
    int index = 0;
    bool embolden = false;
};

Match FindFace(const FontSpec& spec, int em) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(spec.name.c_str()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, em);
    FcPatternAddInteger(pattern, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    Match m;
    FcChar8* file = nullptr;
    if (found && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        m.file = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(found, FC_INDEX, 0, &m.index);
        // Synthetic bold only where the match has no bold face of its own.
        FcBool embolden = FcFalse;
        int weight = FC_WEIGHT_REGULAR;
        FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden);
        FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
        m.embolden = spec.bold && (embolden || weight < FC_WEIGHT_DEMIBOLD);
    }
    if (found) FcPatternDestroy(found);
    return m;
}

int Scale(long units, int em, int units_per_em) {
    return int((units * em + units_per_em / 2) / units_per_em);
}

// Ascent and descent as Windows takes them: from the OS/2 table's usWin values.
TextMetrics MetricsOf(FT_Face face, int em) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && face->units_per_EM)
        return {Scale(os2->usWinAscent, em, face->units_per_EM),
                Scale(os2->usWinDescent, em, face->units_per_EM)};
    return {int((face->size->metrics.ascender + 32) >> 6),
            int((-face->size->metrics.descender + 32) >> 6)};
}

} // namespace

std::unique_ptr<Font> FontEngine::Create(const FontSpec& spec) {
    int em = spec.height < 0 ? -spec.height : spec.height;
    if (em == 0) em = 13;
    Match m = library_ ? FindFace(spec, em) : Match{};
    FT_Face face = nullptr;
    if (m.file.empty() || FT_New_Face(library_, m.file.c_str(), m.index, &face) != 0) {
        Fail("no font found for \"" + spec.name + "\"");
        return std::make_unique<FreeTypeFont>(nullptr, em, false);
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(em));
    return std::make_unique<FreeTypeFont>(face, em, m.embolden);
}

FreeTypeFont::FreeTypeFont(FT_Face face, int em, bool embolden)
    : face_(face), embolden_(embolden), metrics_(face ? MetricsOf(face, em) : TextMetrics{}) {
}

FreeTypeFont::~FreeTypeFont() {
    if (face_) FT_Done_Face(face_);
}

const FreeTypeFont::Glyph& FreeTypeFont::GlyphFor(char32_t c) const {
    auto [it, inserted] = glyphs_.try_emplace(c);
    Glyph& g = it->second;
    if (!inserted || !face_) return g;
    if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) != 0) return g;
    FT_GlyphSlot slot = face_->glyph;
    if (embolden_) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
    // Hinted advances are whole pixels already; rounding guards against unhinted faces.
    g.advance = int((slot->advance.x + 32) >> 6);
    const FT_Bitmap& b = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = int(b.width);
    g.height = int(b.rows);
    g.coverage.resize(std::size_t(g.width) * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.coverage[std::size_t(y) * g.width + x] = b.buffer[y * b.pitch + x];
    return g;
}

// Windows draws text without kerning unless asked, so advances simply add up.
int FreeTypeFont::TextWidth(std::string_view utf8) const {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();)
        width += GlyphFor(utf8::Next(utf8, i)).advance;
    return width;
}

void FreeTypeFont::Draw(const PixelBlock& target, const TRect& clip, TPoint origin,
                        std::string_view utf8, TColor color) const {
    TRect visible = clip.Intersect(target.area);
    int pen = origin.X, baseline = origin.Y + metrics_.ascent;
    for (std::size_t i = 0; i < utf8.size();) {
        const Glyph& g = GlyphFor(utf8::Next(utf8, i));
        int x0 = pen + g.left, y0 = baseline - g.top;
        TRect box = Bounds(x0, y0, g.width, g.height).Intersect(visible);
        for (int y = box.Top; y < box.Bottom; ++y)
            for (int x = box.Left; x < box.Right; ++x) {
                unsigned a = g.coverage[std::size_t(y - y0) * g.width + (x - x0)];
                if (a) target.at(x, y) = Blend(target.at(x, y), color, a);
            }
        pen += g.advance;
    }
}

} // namespace pl::soft
