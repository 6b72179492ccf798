/*
 * Turns a JSON text into a tree of Values by recursive descent and answers lookups on that tree.
 * Parse hands the text to a Parser with a single cursor that only moves forward: Any looks at the
 * next character and picks the reader for it, and arrays and objects call Any again one level
 * deeper. The first fault throws with the cursor's offset, so a caller gets the whole tree or
 * nothing. Lookups do not fail on a member that is absent or of another kind but give a fallback,
 * so only Find can tell a missing member from a zero or empty one.
 */
#include "json.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace wlenv::json {
namespace {

// Deeper than any tree sway builds; keeps a hostile reply from exhausting the stack.
constexpr int kMaxDepth = 200;

Value Of(Value::Kind kind) {
    Value v;
    v.kind = kind;
    return v;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Space may follow the value but nothing else may: "[1] x" fails at offset 4.
    Value Document() {
        Value v = Any(0);
        SkipSpace();
        if (pos_ != text_.size()) Fail("text after the value");
        return v;
    }

private:
    // A view, not a copy: the text must outlive the Parser. The Values own their strings and do
    // not depend on it.
    std::string_view text_;
    std::size_t pos_ = 0;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(pos_));
    }
    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    // Skips space first, so it serves between tokens only; String and Escape read text_ directly
    // to keep the spaces inside a string.
    char Peek() {
        SkipSpace();
        if (pos_ == text_.size()) Fail("unexpected end");
        return text_[pos_];
    }
    bool Next(char c) {
        if (Peek() != c) return false;
        ++pos_;
        return true;
    }
    void Expect(char c) {
        if (!Next(c)) Fail(std::string("expected '") + c + "'");
    }
    // Does not skip space, so the callers must already stand on the word. Near the end substr
    // gives a shorter piece, which compares unequal.
    bool Take(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Value Any(int depth) {
        if (depth > kMaxDepth) Fail("nesting too deep");
        const char c = Peek();
        if (c == '{') return Object(depth);
        if (c == '[') return Array(depth);
        Value v;
        if (c == '"') {
            v.kind = Value::Kind::kString;
            v.string = String();
        } else if (Take("true")) {
            v.kind = Value::Kind::kBool;
            v.boolean = true;
        } else if (Take("false")) {
            v.kind = Value::Kind::kBool;
        } else if (!Take("null")) {
            // Whatever matched nothing above ends here, so "tru" is refused as "expected a value".
            v = Number();
        }
        return v;
    }

    // Duplicate names are all kept, in order; Find then returns the first.
    Value Object(int depth) {
        Value v = Of(Value::Kind::kObject);
        Expect('{');
        if (Next('}')) return v;
        do {
            // String steps over its first character unchecked, so the quote is verified here. This
            // also refuses a comma before the closing brace.
            if (Peek() != '"') Fail("expected a member name");
            std::string key = String();
            Expect(':');
            v.object.emplace_back(std::move(key), Any(depth + 1));
        } while (Next(','));
        Expect('}');
        return v;
    }

    Value Array(int depth) {
        Value v = Of(Value::Kind::kArray);
        Expect('[');
        if (Next(']')) return v;
        do
            v.array.push_back(Any(depth + 1));
        while (Next(','));
        Expect(']');
        return v;
    }

    // from_chars also reads "inf" and "nan", which JSON has not: a number starts with a
    // digit or a minus.
    Value Number() {
        Value v = Of(Value::Kind::kNumber);
        const char* begin = text_.data() + pos_;
        const bool starts = text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9');
        // A number too large for a double comes back as an error and is refused, not read as
        // infinity.
        const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), v.number);
        if (!starts || error != std::errc() || end == begin) Fail("expected a value");
        pos_ += std::size_t(end - begin);
        return v;
    }

    unsigned Hex4() {
        if (pos_ + 4 > text_.size()) Fail("short \\u escape");
        unsigned u = 0;
        const auto [end, error] =
            std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, u, 16);
        // from_chars stops quietly at the first character that is no hex digit: "12g4" would give
        // 0x12, so the end must be checked as well.
        if (error != std::errc() || end != text_.data() + pos_ + 4) Fail("bad \\u escape");
        pos_ += 4;
        return u;
    }

    // \uXXXX, with a surrogate pair joined, as UTF-8.
    void Unicode(std::string& out) {
        std::uint32_t u = Hex4();
        if (u >= 0xD800 && u < 0xDC00) {
            if (!Take("\\u")) Fail("lone surrogate");
            const unsigned low = Hex4();
            if (low < 0xDC00 || low >= 0xE000) Fail("lone surrogate");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        } else if (u >= 0xDC00 && u < 0xE000) {
            Fail("lone surrogate");
        }
        // The lead byte tells the length and each later byte holds six bits: U+20AC becomes E2 82
        // AC.
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | u >> 6);
            out += char(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += char(0xE0 | u >> 12);
            out += char(0x80 | (u >> 6 & 0x3F));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xF0 | u >> 18);
            out += char(0x80 | (u >> 12 & 0x3F));
            out += char(0x80 | (u >> 6 & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }

    void Escape(std::string& out) {
        if (pos_ == text_.size()) Fail("unexpected end");
        const char c = text_[pos_++];
        // Paired by position: 'n' is at index 5 of kFrom, and index 5 of kTo is the newline.
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        if (c == 'u') return Unicode(out);
        const std::size_t at = kFrom.find(c);
        if (at == std::string_view::npos) Fail("bad escape");
        out += kTo[at];
    }

    std::string String() {
        ++pos_; // the opening quote
        std::string out;
        for (;;) {
            if (pos_ == text_.size()) Fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Without the cast, bytes of UTF-8 from 0x80 up would be negative where char is
            // signed, and would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c == '\\')
                Escape(out);
            else
                out += c;
        }
    }
};

} // namespace

// Searches in order. The pointer leads into this Value and holds only while its `object` is left
// unchanged.
const Value* Value::Find(std::string_view key) const {
    for (const auto& [k, v] : object)
        if (k == key) return &v;
    return nullptr;
}

double Value::Number(std::string_view key, double fallback) const {
    const Value* v = Find(key);
    return v && v->kind == Kind::kNumber ? v->number : fallback;
}

std::string Value::String(std::string_view key) const {
    const Value* v = Find(key);
    return v && v->kind == Kind::kString ? v->string : std::string();
}

bool Value::Bool(std::string_view key) const {
    const Value* v = Find(key);
    return v && v->kind == Kind::kBool && v->boolean;
}

Value Parse(std::string_view text) {
    return Parser(text).Document();
}

} // namespace wlenv::json
