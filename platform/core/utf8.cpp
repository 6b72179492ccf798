#include "utf8.h"

namespace pl::utf8 {
namespace {

// What a lead byte promises: how many continuation bytes, and the range the first of them
// must lie in. The narrowed ranges keep out overlong forms (E0, F0), surrogates (ED) and
// values above U+10FFFF (F4).
struct Lead {
    int extra = 0; // 0: not a lead byte at all
    unsigned char low = 0x80, high = 0xBF;
};

Lead LeadOf(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {};
}

void AppendUtf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
        return;
    }
    c -= 0x10000;
    out.push_back(char16_t(0xD800 | (c >> 10)));
    out.push_back(char16_t(0xDC00 | (c & 0x3FF)));
}

} // namespace

// A byte that breaks a sequence is not consumed: it may start the next one.
char32_t Next(std::string_view s, std::size_t& i) {
    auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    Lead expect = LeadOf(lead);
    if (expect.extra == 0) return kReplacement;
    char32_t c = lead & (0x3F >> expect.extra);
    for (int k = 0; k < expect.extra; ++k) {
        if (i == s.size()) return kReplacement;
        auto b = static_cast<unsigned char>(s[i]);
        if (b < expect.low || b > expect.high) return kReplacement;
        c = (c << 6) | (b & 0x3F);
        ++i;
        expect.low = 0x80;
        expect.high = 0xBF;
    }
    return c;
}

std::u32string Decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        out.push_back(Next(s, i));
    return out;
}

// A U+FFFD spelt out in the text is well-formed; only one that stands for bytes is not.
bool WellFormed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        if (Next(s, i) == kReplacement && s.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::string Sanitised(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        AppendUtf8(out, Next(s, i));
    return out;
}

std::string Encode(std::u32string_view codepoints) {
    std::string out;
    out.reserve(codepoints.size());
    for (char32_t c : codepoints)
        AppendUtf8(out, c);
    return out;
}

std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();)
        AppendUtf16(out, Next(s, i));
    return out;
}

} // namespace pl::utf8
