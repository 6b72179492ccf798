// The pictures as the program stores them, decoded here by the program's own decoder.
#pragma once

#include "pixels.h"

#include <string>

namespace e2e {

// assets/<name> as 0xRRGGBB pixels; empty when it does not decode.
Image Asset(const std::string& name);

} // namespace e2e
