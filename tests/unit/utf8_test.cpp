// The layer's one UTF-8 decoder: well-formed text passes through, and each maximal
// ill-formed subpart becomes exactly one U+FFFD, whatever the class of malformation.
#include "utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace std::literals;

constexpr char32_t R = pl::utf8::kReplacement;

struct Case {
    std::string_view bytes;
    std::u32string codepoints;
};

const Case kCases[] = {
    // Well-formed, at the edges of each length and around the surrogates.
    {"Ready"sv, U"Ready"},
    {"a\0b"sv, U"a\0b"s},
    {"\x7F\xC2\x80\xDF\xBF"sv, U"\x7F\x80\x7FF"},
    {"\xE0\xA0\x80\xEF\xBF\xBF"sv, U"\x800\xFFFF"},
    {"\xED\x9F\xBF\xEE\x80\x80"sv, U"\xD7FF\xE000"},
    {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv, U"\x10000\x10FFFF"},
    {"\xE2\x82\xAC!\xF0\x9F\x8C\x84"sv, U"\x20AC!\x1F304"},
    // Bytes that never start a sequence: continuations, C0 and C1, F5 to FF.
    {"\x80x"sv, {R, 'x'}},
    {"\x80\xBF"sv, {R, R}},
    {"\xC0\xAF"sv, {R, R}},
    {"\xC1\xBF"sv, {R, R}},
    {"\xF5\x80\x80\x80"sv, {R, R, R, R}},
    {"\xFE\xFF"sv, {R, R}},
    // Overlong three- and four-byte forms.
    {"\xE0\x80\xAF"sv, {R, R, R}},
    {"\xE0\x9F\xBF"sv, {R, R, R}},
    {"\xF0\x80\x80\xAF"sv, {R, R, R, R}},
    {"\xF0\x8F\xBF\xBF"sv, {R, R, R, R}},
    // Surrogates, lone or paired as CESU-8 would write them.
    {"\xED\xA0\x80"sv, {R, R, R}},
    {"\xED\xBF\xBF"sv, {R, R, R}},
    {"\xED\xA0\xBD\xED\xB8\x84"sv, {R, R, R, R, R, R}},
    // Above U+10FFFF, and the old five- and six-byte forms.
    {"\xF4\x90\x80\x80"sv, {R, R, R, R}},
    {"\xF8\x88\x80\x80\x80"sv, {R, R, R, R, R}},
    {"\xFC\x84\x80\x80\x80\x80"sv, {R, R, R, R, R, R}},
    // Cut short: at the end, before an ASCII byte, before the next sequence's lead.
    {"\xC3"sv, {R}},
    {"\xE2\x82"sv, {R}},
    {"\xF0\x9F\x8C"sv, {R}},
    {"\xC3("sv, {R, '('}},
    {"\xF0\x9F\x8Cx"sv, {R, 'x'}},
    {"\xE2\x82\xE2\x82\xAC"sv, {R, 0x20AC}},
    // Unicode's own example of maximal subparts.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv,
     {'a', R, R, R, 'b', R, 'c', R, R, 'd'}},
};

std::size_t Utf16Length(const std::u32string& codepoints) {
    std::size_t n = 0;
    for (char32_t c : codepoints)
        n += c > 0xFFFF ? 2 : 1;
    return n;
}

TEST(Utf8, DecodesEachMalformationAsUnicodeRecommends) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(pl::utf8::Decode(c.bytes), c.codepoints);
        std::string clean = pl::utf8::Sanitised(c.bytes);
        EXPECT_EQ(pl::utf8::Decode(clean), c.codepoints);
        EXPECT_EQ(pl::utf8::Sanitised(clean), clean);
        EXPECT_EQ(pl::utf8::Encode(c.codepoints), clean);
        EXPECT_EQ(pl::utf8::WellFormed(c.bytes), clean == c.bytes);
        EXPECT_EQ(pl::utf8::ToUtf16(c.bytes).size(), Utf16Length(c.codepoints));
    }
}

// A U+FFFD written in the text is a character like any other.
TEST(Utf8, WellFormedTextIsCopiedUnchanged) {
    for (std::string_view s :
         {""sv, "Lumenvaldora"sv, "Caf\xC3\xA9 \xE2\x82\xAC \xF4\x8F\xBF\xBF \xEF\xBF\xBD"sv}) {
        EXPECT_EQ(pl::utf8::Sanitised(s), s);
        EXPECT_TRUE(pl::utf8::WellFormed(s));
    }
}

// Only code points that UTF-8 can carry are written; the others become U+FFFD.
TEST(Utf8, EncodesOnlyScalarValues) {
    EXPECT_EQ(pl::utf8::Encode(U"A\xE9\x20AC\x1F304"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x84");
    EXPECT_EQ(pl::utf8::Encode(std::u32string{0xD800, '|', 0xDFFF, '|', 0x110000}),
              "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD");
}

TEST(Utf8, EncodesUtf16WithSurrogatePairs) {
    EXPECT_EQ(pl::utf8::ToUtf16("A\xC3\xA9\xEF\xBF\xBF"sv), u"A\xE9\xFFFF");
    EXPECT_EQ(pl::utf8::ToUtf16("\xF0\x9F\x8C\x84"sv), u"\xD83C\xDF04");
    EXPECT_EQ(pl::utf8::ToUtf16("\xF4\x8F\xBF\xBF"sv), u"\xDBFF\xDFFF");
    EXPECT_EQ(pl::utf8::ToUtf16("\xED\xA0\x80x"sv), u"\xFFFD\xFFFD\xFFFDx");
}

} // namespace
