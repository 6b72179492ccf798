// Fonts as the description names them; the backend's font is made on first use and made
// again when a setting has changed.
#pragma once

#include "component.h"
#include "platform.h"
#include "png.h"
#include "types.h"

#include <memory>
#include <span>
#include <string>

class TFont {
public:
    std::string Name = "Segoe UI";
    int Height = -13;
    TColor Color = clWindowText;
    TFontCharset Charset = DEFAULT_CHARSET;
    TFontStyles Style;

    TFont() = default;
    TFont(const TFont& o)
        : Name(o.Name), Height(o.Height), Color(o.Color), Charset(o.Charset), Style(o.Style) {}
    TFont& operator=(const TFont& o) {
        Name = o.Name, Height = o.Height, Color = o.Color, Charset = o.Charset, Style = o.Style;
        return *this;
    }

    const pl::Font& Handle(pl::Platform& platform) const;

private:
    pl::FontSpec Spec() const { return {Name, Height, Style.Contains(fsBold)}; }

    mutable std::unique_ptr<pl::Font> handle_;
    mutable pl::FontSpec handle_spec_;
};

// A picture decoded from a PNG stream.
class TPngImage : public TObject {
public:
    // Leaves the picture empty when the stream does not decode.
    pl::png::Error LoadFromStream(std::span<const std::uint8_t> stream);

    int Width() const { return image_.width; }
    int Height() const { return image_.height; }
    pl::PixelView Pixels() const {
        return {image_.width, image_.height, image_.pixels.data(), image_.has_alpha};
    }

private:
    pl::png::Image image_;
};
