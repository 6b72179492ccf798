// One strict UTF-8 decoder for the whole layer, so that the same bytes measure and show the
// same on every backend. Overlong forms, surrogates and values above U+10FFFF are refused;
// each maximal ill-formed subpart becomes one U+FFFD, as Unicode recommends and as web
// browsers decode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pl::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `i` (which must be below s.size()) and advances `i` past it.
char32_t Next(std::string_view s, std::size_t& i);

// Every code point of `s`, malformed parts replaced.
std::u32string Decode(std::string_view s);

// Whether `s` is well-formed throughout, for places that refuse malformed text outright.
bool WellFormed(std::string_view s);

// A well-formed copy of `s`, for places that must not pass malformed text on (window titles).
std::string Sanitised(std::string_view s);

// Code points as UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string Encode(std::u32string_view codepoints);

// `s` as UTF-16, for Win32's wide-character calls.
std::u16string ToUtf16(std::string_view s);

} // namespace pl::utf8
