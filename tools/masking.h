// Renames whole identifiers in the program's sources for the masked build. Text in quotes
// stays as it is (captions are what a user sees), except an #include's path, which names a
// renamed file; comments are renamed like code, so no name survives in any output.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace masking {

struct Rename {
    std::string from, to;
    int line = 0; // in the mapping
};
using Mapping = std::vector<Rename>;

enum class Dialect { Cpp, Description };

// Reads "name replacement" lines; '#' starts a comment. Returns an error text or "".
std::string ReadMapping(std::string_view text, Mapping& out);

// A mapping is refused when a replacement differs in length from its name, is not an
// identifier, repeats another replacement or name, or already occurs as an identifier in
// one of the sources (which would merge two names). Returns an error text or "".
std::string CheckMapping(const Mapping& mapping,
                         const std::vector<std::pair<std::string, std::string>>& sources);

std::string Mask(std::string_view text, Dialect dialect, const Mapping& mapping);

// Every identifier outside quotes, in order.
std::vector<std::string> Identifiers(std::string_view text, Dialect dialect);

} // namespace masking
