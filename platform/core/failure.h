// How the layer gives up. Code deep inside the layer records what it could not do and carries
// on harmlessly (an empty font, no window); the application object, at the top of every call
// the program makes, sees the failure, takes its windows down and reports it once.
#pragma once

#include <string>
#include <string_view>

namespace pl {

// Records a failure; the first one wins, later ones are usually its consequences.
void Fail(std::string message);
bool Failed();
const std::string& FailureMessage();
// Tests start afresh.
void ClearFailure();

// Shows the message where the platform's users see messages (core/backends.h: a reporter
// the layer registers) and ends the process with a non-zero status, running no destructors:
// the object tree is gone already.
[[noreturn]] void Abandon(std::string_view message);

} // namespace pl
