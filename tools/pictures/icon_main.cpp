// Draws the application's icon and writes it for the icon theme:
//
//   draw-icon <out dir>
//
// writes <out dir>/scalable.svg and <out dir>/<N>x<N>.png for each size. The committed copies
// in assets/icon/ come from here; the tests fail when they no longer match a fresh drawing.
#include "icon.h"
#include "png_write.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

bool Write(const std::string& path, const void* bytes, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), std::streamsize(size));
    return bool(out.flush());
}

bool WriteOrSay(const std::string& path, const void* bytes, std::size_t size) {
    if (Write(path, bytes, size)) {
        std::cout << path << ": " << size << " bytes\n";
        return true;
    }
    std::cerr << path << ": cannot write\n";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: draw-icon <out dir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    const std::string svg = pictures::IconSvg();
    if (!WriteOrSay(dir + "/scalable.svg", svg.data(), svg.size())) return 1;
    for (int size : pictures::kIconSizes) {
        pictures::EncodedPng png = pictures::EncodeRgbaPng(size, size, pictures::DrawIcon(size));
        std::string name = std::to_string(size) + "x" + std::to_string(size) + ".png";
        if (!WriteOrSay(dir + "/" + name, png.bytes.data(), png.bytes.size())) return 1;
    }
    return 0;
}
