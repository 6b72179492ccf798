#include "graphics.h"

const pl::Font& TFont::Handle(pl::Platform& platform) const {
    pl::FontSpec spec = Spec();
    if (!handle_ || !(spec == handle_spec_)) {
        handle_ = platform.CreateFont(spec);
        handle_spec_ = std::move(spec);
    }
    return *handle_;
}

pl::png::Error TPngImage::LoadFromStream(std::span<const std::uint8_t> stream) {
    image_ = {};
    return pl::png::Decode(stream, image_);
}
