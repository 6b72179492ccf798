#include "text.h"

#include "../core/utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace pl::soft {

FontEngine::FontEngine(Scale scale) : scale_(scale) {
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        Fail("FreeType cannot be started");
    }
}

// No FcFini: it ends fontconfig's caches, which another engine's configuration may still hold.
FontEngine::~FontEngine() {
    if (library_) FT_Done_FreeType(library_);
}

namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

struct Candidate {
    std::string file;
    int index = 0;
    bool embolden = false;
};

const char* StringOf(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    if (FcPatternGetString(p, object, 0, &s) != FcResultMatch) return "";
    return reinterpret_cast<const char*>(s);
}

bool IsScalable(FcPattern* p) {
    FcBool scalable = FcTrue;
    FcPatternGetBool(p, FC_SCALABLE, 0, &scalable);
    return scalable;
}

// fontconfig's faces for a request, best first, as the desktop's own programs rank them:
// its one best match, and behind it, only when that will not do, the whole sorted list, so
// that a face FreeType refuses leaves the next. Sorting every installed face costs time and
// memory at start-up that the best match almost never needs.
class Candidates {
public:
    Candidates(FcConfig* config, const FontSpec& spec, int em);
    // The best match, where it is a scalable face.
    std::optional<Candidate> ScalableBest() const;
    std::size_t size() {
        Sort();
        return order_.size();
    }
    Candidate operator[](std::size_t i) const { return Prepared(order_[i]); }

private:
    void Sort();
    void ScalableFirst();
    Candidate Prepared(FcPattern* face) const;
    Candidate Of(FcPattern* found) const;

    FcConfig* config_;
    bool bold_;
    Pattern request_;
    FontSet sorted_;
    std::vector<FcPattern*> order_;
};

Candidates::Candidates(FcConfig* config, const FontSpec& spec, int em)
    : config_(config), bold_(spec.bold), request_(FcPatternCreate()) {
    FcPattern* p = request_.get();
    if (!p) return;
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(spec.name.c_str()));
    FcPatternAddDouble(p, FC_PIXEL_SIZE, em);
    FcPatternAddInteger(p, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config_, p, FcMatchPattern);
    FcDefaultSubstitute(p);
}

std::optional<Candidate> Candidates::ScalableBest() const {
    if (!request_) return std::nullopt;
    FcResult result;
    Pattern found(FcFontMatch(config_, request_.get(), &result));
    if (!found || !IsScalable(found.get())) return std::nullopt;
    return Of(found.get());
}

void Candidates::Sort() {
    if (sorted_ || !request_) return;
    FcResult result;
    sorted_.reset(FcFontSort(config_, request_.get(), FcFalse, nullptr, &result));
    if (!sorted_) return;
    order_.assign(sorted_->fonts, sorted_->fonts + sorted_->nfont);
    ScalableFirst();
}

// Among faces of one family, which fontconfig ranks by size alone, a scalable face draws the
// asked size exactly where a bitmap strike only comes near it.
void Candidates::ScalableFirst() {
    for (auto run = order_.begin(); run != order_.end();) {
        std::string_view family = StringOf(*run, FC_FAMILY);
        auto end = std::find_if(run, order_.end(),
                                [&](FcPattern* p) { return StringOf(p, FC_FAMILY) != family; });
        std::stable_partition(run, end, IsScalable);
        run = end;
    }
}

Candidate Candidates::Prepared(FcPattern* face) const {
    Pattern found(FcFontRenderPrepare(config_, request_.get(), face));
    return found ? Of(found.get()) : Candidate{};
}

Candidate Candidates::Of(FcPattern* found) const {
    Candidate c;
    c.file = StringOf(found, FC_FILE);
    FcPatternGetInteger(found, FC_INDEX, 0, &c.index);
    // Synthetic bold only where the face has no bold of its own.
    FcBool embolden = FcFalse;
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden);
    FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
    c.embolden = bold_ && (embolden || weight < FC_WEIGHT_DEMIBOLD);
    return c;
}

// The strike nearest the asked size, the smaller one on a tie so that the text keeps to its
// line.
int NearestStrike(FT_Face face, int em) {
    int best = 0;
    long best_distance = LONG_MAX;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        long ppem = (face->available_sizes[i].y_ppem + 32) >> 6;
        long distance = 2 * std::labs(ppem - em) + (ppem > em ? 1 : 0);
        if (distance < best_distance) best = i, best_distance = distance;
    }
    return best;
}

FT_Error SizeFace(FT_Face face, int em) {
    if (FT_IS_SCALABLE(face)) return FT_Set_Pixel_Sizes(face, 0, FT_UInt(em));
    if (face->num_fixed_sizes > 0) return FT_Select_Size(face, NearestStrike(face, em));
    return FT_Err_Invalid_Pixel_Size;
}

// A face ready to draw at `em` pixels, or none when FreeType refuses the file or the size.
FT_Face OpenFace(FT_Library library, const Candidate& c, int em) {
    FT_Face face = nullptr;
    if (c.file.empty() || FT_New_Face(library, c.file.c_str(), c.index, &face) != 0) return nullptr;
    if (SizeFace(face, em) == 0) return face;
    FT_Done_Face(face);
    return nullptr;
}

// A negative pitch means the rows run upwards from the start of the buffer.
const unsigned char* TopRow(const FT_Bitmap& b) {
    if (b.pitch >= 0) return b.buffer;
    return b.buffer + std::size_t(-b.pitch) * (b.rows - 1);
}

void CopyRows(const FT_Bitmap& gray, FreeTypeFont::Glyph& g) {
    g.width = int(gray.width);
    g.height = int(gray.rows);
    g.coverage.resize(std::size_t(g.width) * g.height);
    unsigned top = gray.num_grays - 1;
    const unsigned char* row = TopRow(gray);
    for (int y = 0; y < g.height; ++y, row += gray.pitch)
        for (int x = 0; x < g.width; ++x)
            g.coverage[std::size_t(y) * g.width + x] =
                std::uint8_t((std::min<unsigned>(row[x], top) * 255 + top / 2) / top);
}

// Any bitmap FreeType hands over, as one byte of coverage per pixel: monochrome strikes,
// two- and four-bit grey and colour bitmaps all become 8-bit grey of some number of levels
// first; the antialiased grey of an outline, nearly every glyph, is taken as it is.
// Subpixel modes are never asked for.
FT_Error TakeCoverage(FT_Library library, const FT_Bitmap& source, FreeTypeFont::Glyph& g) {
    if (source.width == 0 || source.rows == 0) return 0;
    if (source.pixel_mode == FT_PIXEL_MODE_LCD || source.pixel_mode == FT_PIXEL_MODE_LCD_V)
        return FT_Err_Invalid_Glyph_Format;
    if (source.pixel_mode == FT_PIXEL_MODE_GRAY && source.num_grays >= 2) {
        CopyRows(source, g);
        return 0;
    }
    FT_Bitmap gray;
    FT_Bitmap_Init(&gray);
    FT_Error error = FT_Bitmap_Convert(library, &source, &gray, 1);
    if (error == 0 && gray.pixel_mode == FT_PIXEL_MODE_GRAY && gray.num_grays >= 2)
        CopyRows(gray, g);
    else if (error == 0)
        error = FT_Err_Invalid_Glyph_Format;
    FT_Bitmap_Done(library, &gray);
    return error;
}

int ToPixels(long units, int em, int units_per_em) {
    return int((units * em + units_per_em / 2) / units_per_em);
}

// Ascent and descent as Windows takes them: from the OS/2 table's usWin values.
TextMetrics MetricsOf(FT_Face face, int em) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && face->units_per_EM)
        return {ToPixels(os2->usWinAscent, em, face->units_per_EM),
                ToPixels(os2->usWinDescent, em, face->units_per_EM)};
    return {int((face->size->metrics.ascender + 32) >> 6),
            int((-face->size->metrics.descender + 32) >> 6)};
}

} // namespace

bool FontEngine::SetScale(Scale scale) {
    if (made_) return false;
    scale_ = scale;
    return true;
}

std::unique_ptr<Font> FontEngine::Create(const FontSpec& spec) {
    if (!made_) config_ = SetUpFontconfig().config;
    made_ = true;
    int em = spec.height < 0 ? -spec.height : spec.height;
    if (em == 0) em = 13;
    em = scale_.Em(em);
    if (library_ && config_) {
        Candidates candidates(config_.get(), spec, em);
        auto open = [&](const Candidate& c) -> std::unique_ptr<Font> {
            FT_Face face = OpenFace(library_, c, em);
            return face ? std::make_unique<FreeTypeFont>(face, em, c.embolden, scale_) : nullptr;
        };
        if (std::optional<Candidate> best = candidates.ScalableBest())
            if (auto font = open(*best)) return font;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (auto font = open(candidates[i])) return font;
    }
    Fail("no font found that can draw \"" + spec.name + "\" at " + std::to_string(em) + " pixels");
    return std::make_unique<FreeTypeFont>(nullptr, em, false, scale_);
}

FreeTypeFont::FreeTypeFont(FT_Face face, int em, bool embolden, Scale scale)
    : face_(face), embolden_(embolden), scale_(scale),
      metrics_(face ? MetricsOf(face, em) : TextMetrics{}) {
}

TextMetrics FreeTypeFont::Metrics() const {
    return {scale_.UnitsHolding(metrics_.ascent), scale_.UnitsHolding(metrics_.descent)};
}

FreeTypeFont::~FreeTypeFont() {
    if (face_) FT_Done_Face(face_);
}

const FreeTypeFont::Glyph& FreeTypeFont::GlyphFor(char32_t c) const {
    auto [it, inserted] = glyphs_.try_emplace(c);
    if (inserted && face_) {
        FT_Error error = Render(c, it->second);
        if (error != 0) {
            it->second = {};
            Fail(GlyphFailure(c, error));
        }
    }
    return it->second;
}

FT_Error FreeTypeFont::Render(char32_t c, Glyph& g) const {
    if (FT_Error error = FT_Load_Char(face_, c, FT_LOAD_DEFAULT)) return error;
    FT_GlyphSlot slot = face_->glyph;
    if (embolden_) FT_GlyphSlot_Embolden(slot);
    // A glyph from a bitmap strike is a bitmap already; rendering leaves it as it is.
    if (FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return error;
    // Hinted advances are whole pixels already; rounding guards against unhinted faces.
    g.advance = int((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    return TakeCoverage(slot->library, slot->bitmap, g);
}

std::string FreeTypeFont::GlyphFailure(char32_t c, int error) const {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    const char* family = face_->family_name ? face_->family_name : "?";
    return std::string("cannot draw ") + code + " in the font \"" + family + "\": FreeType error " +
           std::to_string(error);
}

int FreeTypeFont::TextWidth(std::string_view utf8) const {
    return scale_.UnitsHolding(DeviceWidth(utf8));
}

// Windows draws text without kerning unless asked, so advances simply add up.
int FreeTypeFont::DeviceWidth(std::string_view utf8) const {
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
