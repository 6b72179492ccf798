// Before any X header: Xlib defines None, one of the decoder's error codes.
#include "png.h"
// (kept apart, so that sorting keeps it first)
#include "assets.h"

#include <fstream>
#include <iterator>

namespace e2e {

Image Asset(const std::string& name) {
    std::ifstream in(std::string(SOURCE_DIR) + "/assets/" + name, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    pl::png::Image decoded;
    Image out;
    if (pl::png::Decode(bytes, decoded) != pl::png::Error{}) return out; // {}: no error
    out.width = decoded.width;
    out.height = decoded.height;
    for (std::uint32_t p : decoded.pixels)
        out.pixels.push_back(p & 0xFFFFFF);
    return out;
}

} // namespace e2e
