// UTF-8 decoding for the FreeType text: malformed input never reads past the end.
#include "text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* bytes;
    std::vector<char32_t> codepoints;
};

const Case kCases[] = {
    {"Ready", {'R', 'e', 'a', 'd', 'y'}},
    {"\xC3\xA9", {0xE9}},
    {"\xE2\x82\xAC!", {0x20AC, '!'}},
    {"\xF0\x9F\x8C\x84", {0x1F304}},
    {"\x80x", {0xFFFD, 'x'}}, // a stray continuation byte
    {"\xE2\x82", {0xFFFD}},   // cut short at the end
    {"\xC3(", {0xFFFD, '('}}, // lead byte without its continuation
    {"\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
};

TEST(Utf8, DecodesAndReplacesMalformedSequences) {
    for (const Case& c : kCases) {
        std::string_view s(c.bytes);
        std::vector<char32_t> got;
        for (std::size_t i = 0; i < s.size();)
            got.push_back(pl::soft::NextCodepoint(s, i));
        EXPECT_EQ(got, c.codepoints) << c.bytes;
    }
}

} // namespace
