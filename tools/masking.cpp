#include "masking.h"

#include <algorithm>
#include <functional>
#include <set>

namespace masking {
namespace {

bool IsStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsPart(char c) {
    return IsStart(c) || (c >= '0' && c <= '9');
}

bool IsIdentifier(std::string_view s) {
    return !s.empty() && IsStart(s[0]) && std::all_of(s.begin(), s.end(), IsPart);
}

// Hands the text on in pieces, flagging the identifiers that may be renamed: those in code,
// in comments and in an #include's path, but none inside a string or character literal.
class Scanner {
public:
    using Emit = std::function<void(std::string_view piece, bool identifier)>;
    Scanner(std::string_view s, Dialect d, Emit emit)
        : s_(s), dialect_(d), emit_(std::move(emit)) {}

    void Run() {
        while (i_ < s_.size())
            Step();
    }

private:
    void Step() {
        char c = s_[i_];
        if (c == '\n') include_ = hash_ = false, line_start_ = true;
        if (c == '\n' || c == ' ' || c == '\t') return Span(1, false);
        if (IsStart(c)) return Word();
        bool directive = c == '#' && line_start_ && dialect_ == Dialect::Cpp;
        line_start_ = hash_ = false;
        if (directive) {
            hash_ = true;
            return Span(1, false);
        }
        if (c >= '0' && c <= '9') return Span(Extent(IsPart), false); // 0x1F, 10u: not names
        if (StartsComment()) return Comment();
        if (c == '"' && !include_) return Literal('"');
        if (c == '\'' && dialect_ == Dialect::Cpp) return Literal('\'');
        Span(1, false);
    }

    void Word() {
        std::size_t n = Extent(IsPart);
        if (hash_ && s_.substr(i_, n) == "include") include_ = true;
        line_start_ = hash_ = false;
        Span(n, true);
    }

    bool StartsComment() const {
        if (dialect_ == Dialect::Description) return s_[i_] == '#';
        return s_[i_] == '/' && i_ + 1 < s_.size() && (s_[i_ + 1] == '/' || s_[i_ + 1] == '*');
    }

    // Names in a comment are renamed, so none survives in any output; quotes mean nothing.
    void Comment() {
        bool block = dialect_ == Dialect::Cpp && s_[i_ + 1] == '*';
        std::size_t end = block ? s_.find("*/", i_ + 2) : s_.find('\n', i_);
        end = end == std::string_view::npos ? s_.size() : end + (block ? 2 : 0);
        while (i_ < end) {
            if (IsStart(s_[i_]))
                Span(std::min(Extent(IsPart), end - i_), true);
            else
                Span(1, false);
        }
    }

    void Literal(char quote) {
        std::size_t j = i_ + 1;
        while (j < s_.size() && s_[j] != quote && s_[j] != '\n')
            j += s_[j] == '\\' ? 2 : 1;
        Span(std::min(j + 1, s_.size()) - i_, false);
    }

    std::size_t Extent(bool (*part)(char)) const {
        std::size_t j = i_;
        while (j < s_.size() && part(s_[j]))
            ++j;
        return j - i_;
    }
    void Span(std::size_t n, bool identifier) {
        emit_(s_.substr(i_, n), identifier);
        i_ += n;
    }

    std::string_view s_;
    Dialect dialect_;
    Emit emit_;
    std::size_t i_ = 0;
    bool line_start_ = true, hash_ = false, include_ = false;
};

} // namespace

std::string ReadMapping(std::string_view text, Mapping& out) {
    out.clear();
    int line = 0;
    while (!text.empty()) {
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line;
        raw = raw.substr(0, raw.find('#'));
        std::vector<std::string> words;
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t j = raw.find_first_of(" \t\r", i);
            if (j == std::string_view::npos) j = raw.size();
            if (j > i) words.emplace_back(raw.substr(i, j - i));
            i = j + 1;
        }
        if (words.empty()) continue;
        if (words.size() != 2 || !IsIdentifier(words[0]) || !IsIdentifier(words[1]))
            return "line " + std::to_string(line) + ": expected '<name> <replacement>'";
        out.push_back({words[0], words[1], line});
    }
    return {};
}

std::string CheckMapping(const Mapping& mapping,
                         const std::vector<std::pair<std::string, std::string>>& sources) {
    std::set<std::string> names, seen; // seen: names and replacements
    for (const Rename& r : mapping) {
        std::string at = "line " + std::to_string(r.line) + ": " + r.from + " -> " + r.to + ": ";
        if (r.to.size() != r.from.size())
            return at + "the replacement is " + std::to_string(r.to.size()) +
                   " characters long, the name " + std::to_string(r.from.size());
        if (!names.insert(r.from).second) return at + r.from + " is renamed twice";
        if (!seen.insert(r.from).second) return at + r.from + " is already a name or replacement";
        if (!seen.insert(r.to).second) return at + r.to + " is already a name or replacement";
    }
    for (const auto& [path, text] : sources) {
        Dialect d = path.ends_with(".form") ? Dialect::Description : Dialect::Cpp;
        for (const std::string& word : Identifiers(text, d))
            for (const Rename& r : mapping)
                if (word == r.to)
                    return "line " + std::to_string(r.line) + ": " + r.to +
                           " already occurs as an identifier in " + path;
    }
    return {};
}

std::string Mask(std::string_view text, Dialect dialect, const Mapping& mapping) {
    std::string out;
    out.reserve(text.size());
    Scanner(text, dialect, [&](std::string_view piece, bool identifier) {
        if (identifier)
            for (const Rename& r : mapping)
                if (piece == r.from) return void(out += r.to);
        out += piece;
    }).Run();
    return out;
}

std::vector<std::string> Identifiers(std::string_view text, Dialect dialect) {
    std::vector<std::string> words;
    Scanner(text, dialect, [&](std::string_view piece, bool identifier) {
        if (identifier) words.emplace_back(piece);
    }).Run();
    return words;
}

} // namespace masking
