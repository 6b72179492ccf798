/*
 * Takes each program's reference captures once and keeps them for later tests, and adapts the
 * shared end-to-end helpers to this suite's windows and programs.
 */
#include "suite.h"
// (after it: they need X)
#include "e2e/session.h"

#include <map>

namespace behaviour {

using namespace e2e::layout;

testing::AssertionResult GetReferences(const Program& p, const References*& out) {
    // Keyed by program id; map nodes stay put, so pointers handed out earlier survive later
    // insertions.
    static std::map<std::string, References> cache;
    if (auto found = cache.find(p.id); found != cache.end()) {
        out = &found->second;
        return testing::AssertionSuccess();
    }
    std::unique_ptr<Window> run;
    // The empty launch is a plain start, here without a screen reader.
    if (auto started = TheDriver().Start(p, {}, false, run); !started) return started;
    References refs{run->start(), {}};
    run->Click({kButtonX, kButtonY});
    if (auto changed = WaitForChange(*run, kStatus, refs.start, refs.activated); !changed)
        return testing::AssertionFailure() << "a click on the button: " << changed.message();
    // Stored only once both captures are there, so after a failure the next caller starts the
    // program again.
    out = &(cache[p.id] = std::move(refs));
    return testing::AssertionSuccess();
}

testing::AssertionResult WaitForChange(Window& run, Rect region, const Image& before, Image& after,
                                       std::chrono::milliseconds timeout) {
    return e2e::WaitForChange([&] { return run.Capture(); }, region, before, after, timeout);
}

void SaveShot(const Program& p, const std::string& step, const Image& image) {
    e2e::SaveShot({p.path, "", "", p.id}, step, image);
}

std::string ProgramName(const testing::TestParamInfo<Program>& info) {
    return info.param.id;
}

} // namespace behaviour
