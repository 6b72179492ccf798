#include "failure.h"

namespace pl {
namespace {
// Outside the object tree, so that it outlives whatever failed.
std::string& First() {
    static std::string message;
    return message;
}
bool failed = false;
} // namespace

void Fail(std::string message) {
    if (failed) return;
    failed = true;
    First() = message.empty() ? std::string("failed") : std::move(message);
}

bool Failed() {
    return failed;
}

const std::string& FailureMessage() {
    return First();
}

void ClearFailure() {
    failed = false;
    First().clear();
}

} // namespace pl
