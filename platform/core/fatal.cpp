#include "platform.h"

#include <cstdio>
#include <cstdlib>

namespace pl {

void Fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::exit(1);
}

} // namespace pl
