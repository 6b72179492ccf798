// Keysyms as the characters they type, for every Linux backend: X11 reports keysyms, and
// Wayland's keyboards (through xkbcommon) use the same numbers.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

namespace pl::keysym {

// The character a keysym types: Latin-1 keysyms are their own code points, 0x01000000 + U
// is U+U, and the older keysyms of other scripts and symbols map through the table of the
// X11 keysym definitions. 0 for a key that types no printable character: function keys,
// modifiers, dead keys, control characters.
char32_t Character(std::uint32_t keysym);

// That character in UTF-8; empty where it types none.
std::string Utf8(std::uint32_t keysym);

// The key the controls tell apart (Space, Return and the keypad's Enter, Escape, Tab and the
// Tab that Shift makes), or Other.
Key KeyOf(std::uint32_t keysym);

} // namespace pl::keysym
