// Waiting for a condition, never for a fixed time.
#pragma once

#include "testkit/testkit.h"

namespace xenv {

using namespace std::chrono_literals;
using testkit::Clock;
using testkit::WaitUntil;

} // namespace xenv
