#include "backends.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pl {
namespace {

std::vector<const Backend*>& Registered() {
    static std::vector<const Backend*> backends;
    return backends;
}

FailureReporter& Reporter() {
    static FailureReporter reporter = nullptr;
    return reporter;
}

// In alphabetical order, as a user would look them up.
std::string Names() {
    std::vector<std::string_view> sorted;
    for (const Backend* b : Registered())
        sorted.push_back(b->name);
    std::sort(sorted.begin(), sorted.end());
    std::string names;
    for (std::string_view name : sorted)
        names += (names.empty() ? "" : ", ") + std::string(name);
    return names.empty() ? std::string("none") : names;
}

std::unique_ptr<Platform> StartNamed(std::string_view name) {
    for (const Backend* b : Registered())
        if (b->name == name) {
            std::unique_ptr<Platform> platform = b->start();
            if (!platform) {
                std::string why = FailureMessage();
                ClearFailure();
                Fail("the " + std::string(name) + " backend cannot start: " + why);
            }
            return platform;
        }
    Fail("LUMENVALDORA_BACKEND names no backend of this program: \"" + std::string(name) +
         "\" (it has " + Names() + ")");
    return nullptr;
}

} // namespace

BackendRegistration::BackendRegistration(const Backend& backend) {
    auto& all = Registered();
    all.insert(
        std::upper_bound(all.begin(), all.end(), &backend,
                         [](const Backend* a, const Backend* b) { return a->order < b->order; }),
        &backend);
}

ReporterRegistration::ReporterRegistration(FailureReporter reporter) {
    Reporter() = reporter;
}

// The first available backend that starts, its failure forgotten where another one starts
// after it; where none is available, why each is not.
std::unique_ptr<Platform> CreatePlatform() {
    if (const char* name = std::getenv("LUMENVALDORA_BACKEND"); name && *name)
        return StartNamed(name);
    std::string first_failure, absent;
    for (const Backend* b : Registered()) {
        if (const char* why = b->absent()) {
            absent += (absent.empty() ? "" : "; ") + std::string(why);
            continue;
        }
        if (std::unique_ptr<Platform> platform = b->start()) return platform;
        if (first_failure.empty()) first_failure = FailureMessage();
        ClearFailure();
    }
    Fail(!first_failure.empty() ? first_failure
         : !absent.empty()      ? absent
                                : std::string("this program carries no backend"));
    return nullptr;
}

void Abandon(std::string_view message) {
    if (FailureReporter report = Reporter())
        report(message);
    else
        std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::_Exit(1);
}

} // namespace pl
