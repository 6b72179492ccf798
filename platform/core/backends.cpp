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

std::string Names() {
    std::string names;
    for (const Backend* b : Registered())
        names += (names.empty() ? "" : ", ") + std::string(b->name);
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

// The first available backend that starts; where none is available, the first of all, which
// then says why it cannot. A failed start is forgotten when another one starts after it.
std::unique_ptr<Platform> CreatePlatform() {
    if (const char* name = std::getenv("LUMENVALDORA_BACKEND"); name && *name)
        return StartNamed(name);
    const auto& all = Registered();
    std::string first_failure;
    for (const Backend* b : all) {
        if (!b->available()) continue;
        if (std::unique_ptr<Platform> platform = b->start()) return platform;
        if (first_failure.empty()) first_failure = FailureMessage();
        ClearFailure();
    }
    if (!first_failure.empty()) {
        Fail(first_failure);
        return nullptr;
    }
    if (all.empty()) {
        Fail("this program carries no backend");
        return nullptr;
    }
    return all.front()->start();
}

void Abandon(std::string_view message) {
    if (FailureReporter report = Reporter())
        report(message);
    else
        std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    std::_Exit(1);
}

} // namespace pl
