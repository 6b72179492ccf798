// Writes the fuzzer's seed corpus into the folder given: good streams of every colour type, and
// every stream of the damaged table, one file each.
#include "damaged.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool Write(const std::string& path, const pngtest::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int written = 0;
    bool ok = true;
    for (const pngtest::Bytes& s : pngtest::GoodStreams())
        ok = Write(dir + "/good-" + std::to_string(written++) + ".png", s) && ok;
    for (const pngtest::StreamCase& c : pngtest::StreamCases()) {
        ok = Write(dir + "/case-" + c.name + ".png", c.stream) && ok;
        ++written;
    }
    std::printf("%d seeds written to %s\n", written, dir.c_str());
    return ok ? 0 : 1;
}
