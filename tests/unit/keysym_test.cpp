// Keysyms as the characters they type: each way a keysym names a character, the keys that
// type none, and every character X11's own keysym definitions give.
#include "keysym.h"

#include <X11/keysym.h>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Case {
    const char* name;
    std::uint32_t keysym;
    char32_t character; // 0: types none
};

const Case kCases[] = {
    // Latin-1: the keysym is the code point.
    {"a", 0x61, U'a'},
    {"space", 0x20, U' '},
    {"eacute", 0xe9, U'\u00e9'},
    {"nobreakspace", 0xa0, U'\u00a0'},
    {"ydiaeresis", 0xff, U'\u00ff'},
    // The legacy tables: a run of neighbours, a lone one, the last one, an approximate one.
    {"Cyrillic_a", 0x6c1, U'\u0430'},
    {"Greek_OMEGA", 0x7d9, U'\u03a9'},
    {"hebrew_aleph", 0xce0, U'\u05d0'},
    {"Aogonek", 0x1a1, U'\u0104'},
    {"EuroSign", 0x20ac, U'\u20ac'},
    {"leftcaret", 0xba3, U'<'},
    // 0x01000000 + U, beyond the first plane too.
    {"U0439", 0x1000439, U'\u0439'},
    {"U263A", 0x100263a, U'\u263a'},
    {"U10348", 0x1010348, U'\U00010348'},
    // The keypad's printing keys.
    {"KP_Space", 0xff80, U' '},
    {"KP_Multiply", 0xffaa, U'*'},
    {"KP_1", 0xffb1, U'1'},
    {"KP_9", 0xffb9, U'9'},
    {"KP_Equal", 0xffbd, U'='},
    // Keys that type nothing printable.
    {"NoSymbol", 0, 0},
    {"KP_Enter", 0xff8d, 0},
    {"F1", 0xffbe, 0},
    {"BackSpace", 0xff08, 0},
    {"Return", 0xff0d, 0},
    {"Delete", 0xffff, 0},
    {"Shift_L", 0xffe1, 0},
    {"dead_acute", 0xfe51, 0},
    {"below the first legacy keysym", 0x1a0, 0},
    {"a gap among the legacy keysyms", 0x1a4, 0},
    {"above the last legacy keysym", 0x20ad, 0},
    {"a control character as Latin-1", 0x1f, 0},
    {"a C1 control as Latin-1", 0x85, 0},
    {"a control character as Unicode", 0x100000a, 0},
    {"a surrogate", 0x100d800, 0},
    {"beyond U+10FFFF", 0x1110000, 0},
};

TEST(Keysym, EachKindOfKeysymTypesItsCharacter) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pl::keysym::Character(c.keysym), c.character);
    }
    EXPECT_EQ(pl::keysym::Utf8(0xe9), "\xC3\xA9");
    EXPECT_EQ(pl::keysym::Utf8(0x20ac), "\xE2\x82\xAC");
    EXPECT_EQ(pl::keysym::Utf8(0x1010348), "\xF0\x90\x8D\x88");
    EXPECT_EQ(pl::keysym::Utf8(0xffbe), "");
}

// Every keysym that the definitions note a character for types it, approximate ones too.
TEST(Keysym, TypesEveryCharacterTheKeysymDefinitionsGive) {
    std::ifstream header(KEYSYMDEF_H);
    ASSERT_TRUE(header) << KEYSYMDEF_H;
    bool read_any = false;
    // "#define XK_name 0x... /* U+XXXX NAME */", or "/*(U+XXXX NAME)*/" where approximate.
    for (std::string line; std::getline(header, line);) {
        char name[64] = {};
        unsigned keysym = 0, character = 0;
        if (std::sscanf(line.c_str(), "#define XK_%63s 0x%x /*%*[ (]U+%x", name, &keysym,
                        &character) != 3)
            continue;
        EXPECT_EQ(pl::keysym::Character(keysym), char32_t(character)) << name;
        read_any = true;
    }
    EXPECT_TRUE(read_any) << "no keysym read from " << KEYSYMDEF_H;
}

} // namespace

// The keys the controls tell apart, by the values X11's definitions give them: the Tab that
// Shift makes and the keypad's Enter among them, the keypad's Space not.
TEST(Keysym, NamesTheKeysTheControlsTellApart) {
    const struct {
        std::uint32_t keysym;
        pl::Key key;
    } cases[] = {
        {XK_space, pl::Key::Space},    {XK_Return, pl::Key::Enter}, {XK_KP_Enter, pl::Key::Enter},
        {XK_Escape, pl::Key::Escape},  {XK_Tab, pl::Key::Tab},      {XK_ISO_Left_Tab, pl::Key::Tab},
        {XK_KP_Space, pl::Key::Other}, {XK_a, pl::Key::Other},      {XK_F1, pl::Key::Other}};
    for (const auto& c : cases)
        EXPECT_EQ(pl::keysym::KeyOf(c.keysym), c.key) << std::hex << c.keysym;
}
