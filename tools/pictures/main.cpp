// Draws the catalogue's illustrations and writes them as PNG files:
//
//   draw-pictures <out dir>
//
// writes <out dir>/mountains.png and <out dir>/coast.png. The committed copies in assets/
// come from here; the tests fail when they no longer match a fresh encoding.
#include "draw.h"
#include "png_write.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

struct Picture {
    const char* file;
    pictures::Raster (*draw)();
};

const Picture kPictures[] = {
    {"mountains.png", pictures::DrawMountains},
    {"coast.png", pictures::DrawCoast},
};

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: draw-pictures <out dir>\n";
        return 2;
    }
    for (const Picture& picture : kPictures) {
        pictures::Raster raster = picture.draw();
        pictures::EncodedPng png = pictures::EncodeRgbPng(pictures::Raster::kWidth,
                                                          pictures::Raster::kHeight, raster.Rgb());
        std::string path = std::string(argv[1]) + "/" + picture.file;
        if (!Write(path, png.bytes)) {
            std::cerr << path << ": cannot write\n";
            return 1;
        }
        std::cout << path << ": " << png.bytes.size() << " bytes (" << png.choice << ")\n";
    }
    return 0;
}
