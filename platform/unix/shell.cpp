/*
 * Ties one display connection to the fonts and the screen readers' bridge, which is absent until
 * Presented starts it. Surfaces are recorded from the beginning, so those added earlier are handed
 * over at that moment and later ones go straight through. Without a bridge, changes are dropped
 * and keys are delivered directly.
 */
#include "shell.h"

#include "backends.h"
#include "keysym.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace pl::unix {
namespace {

void ReportOnStderr(std::string_view message) {
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, int(message.size()),
                 message.data());
}
const ReporterRegistration on_stderr(ReportOnStderr);

} // namespace

Shell::Shell(soft::Scale scale, std::function<std::string()> published_address)
    : scale_(scale), fonts_(scale), published_address_(std::move(published_address)) {
}

Shell::~Shell() {
    bridge_.reset();
}

bool Shell::SettleScale(int dpi) {
    // The engine refuses once a font has been made; scale_ then stays as it was, so geometry and
    // glyphs keep one density.
    if (!fonts_.SetScale(soft::Scale(dpi))) return false;
    scale_ = soft::Scale(dpi);
    return true;
}

void Shell::Add(atspi::Surface& surface) {
    surfaces_.push_back(&surface);
    if (bridge_) bridge_->Add(surface);
}

void Shell::Remove(atspi::Surface& surface) {
    std::erase(surfaces_, &surface);
    if (bridge_) bridge_->Remove(surface);
}

void Shell::Presented() {
    if (started_) return;
    // Set before the attempt, so a bridge that does not start is not tried again.
    started_ = true;
    bridge_ = atspi::StartBridge({program_invocation_short_name, published_address_});
    if (bridge_)
        for (atspi::Surface* s : surfaces_)
            bridge_->Add(*s);
}

void Shell::Changed(atspi::Surface& surface, const a11y::Event& event) {
    if (bridge_) bridge_->Changed(surface, event);
}

void Shell::OfferKey(atspi::Surface& surface, const atspi::Key& key,
                     std::function<void()> deliver) {
    if (bridge_) return bridge_->OfferKey(surface, key, std::move(deliver));
    deliver();
}

void Shell::Wait(int display_fd, int timeout_ms) {
    waits_.assign(1, pollfd{display_fd, POLLIN, 0});
    if (bridge_) bridge_->AddWaits(waits_, timeout_ms);
    // A signal restarts the wait with the whole timeout.
    while (poll(waits_.data(), nfds_t(waits_.size()), timeout_ms) < 0 && errno == EINTR) {
    }
    if (bridge_) bridge_->Process();
}

atspi::Key ReaderKey(const KeyReport& r, const char* (*name)(std::uint32_t keysym)) {
    atspi::Key key;
    key.pressed = r.pressed;
    key.keysym = r.keysym;
    key.keycode = r.keycode;
    key.modifiers = r.modifiers;
    key.time = r.time;
    // Control leaves the text empty, so Ctrl+A is not printable and goes by its name.
    key.text = r.control ? std::string() : keysym::Utf8(r.keysym);
    key.printable = !key.text.empty();
    if (!key.printable)
        if (const char* text = name(r.keysym)) key.text = text;
    return key;
}

} // namespace pl::unix
