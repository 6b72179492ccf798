// Writes the masked build's sources: each input with the mapping's names renamed.
//
//   mask <mapping> <input> <output> [<input> <output> ...]
//
// A faulty mapping is reported as "<mapping>: line N: ..." and nothing is written.
#include "masking.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

bool Slurp(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return bool(in);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2) {
        std::fprintf(stderr, "usage: mask <mapping> <input> <output> [<input> <output> ...]\n");
        return 2;
    }
    std::string map_text;
    if (!Slurp(argv[1], map_text)) return std::fprintf(stderr, "%s: cannot be read\n", argv[1]), 1;
    masking::Mapping mapping;
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 2; i < argc; i += 2) {
        std::string text;
        if (!Slurp(argv[i], text)) return std::fprintf(stderr, "%s: cannot be read\n", argv[i]), 1;
        sources.emplace_back(argv[i], std::move(text));
    }
    std::string error = masking::ReadMapping(map_text, mapping);
    if (error.empty()) error = masking::CheckMapping(mapping, sources);
    if (!error.empty()) return std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str()), 1;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        const auto& [path, text] = sources[k];
        auto dialect =
            path.ends_with(".form") ? masking::Dialect::Description : masking::Dialect::Cpp;
        const char* out_path = argv[3 + 2 * k];
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        if (!(out << masking::Mask(text, dialect, mapping)).flush())
            return std::fprintf(stderr, "%s: cannot be written\n", out_path), 1;
    }
    return 0;
}
