// The bridge on standby: until a screen reader may listen, only our own small client watches
// the session bus (status_watch.cpp), and libsystemd is not loaded. Once accessibility is on,
// or the session has no status to tell and the desktop published an accessibility bus, the
// library is loaded and the bridge starts as it would have at once, its windows handed over.
#include "atspi_internal.h"
#include "sd_bus_loader.h"
#include "status_watch.h"

#include <algorithm>

namespace pl::atspi {
namespace {

bool Published(const Options& options) {
    return options.published_address && !options.published_address().empty();
}

// The bridge itself, or nothing where libsystemd or a function of it is missing.
std::unique_ptr<Bridge> StartNow(const Options& options) {
    if (!LoadSdBus()) return nullptr;
    return std::make_unique<AtspiBridge>(options);
}

class StandbyBridge final : public Bridge {
public:
    StandbyBridge(Options options, const std::string& session)
        : options_(std::move(options)), watch_(std::make_unique<StatusWatch>(session)) {
        Process(); // a socket that refused us is known at once
    }

    void AddWaits(std::vector<pollfd>& fds, int& timeout_ms) override {
        if (bridge_) return bridge_->AddWaits(fds, timeout_ms);
        if (watch_) watch_->AddWaits(fds, timeout_ms);
    }

    void Process() override {
        if (bridge_) return bridge_->Process();
        if (!watch_) return;
        if (Wanted(watch_->Process())) return Wake();
        if (!watch_->open()) watch_.reset();
    }

    void Add(Surface& surface) override {
        surfaces_.push_back(&surface);
        if (bridge_) bridge_->Add(surface);
    }
    void Remove(Surface& surface) override {
        std::erase(surfaces_, &surface);
        if (bridge_) bridge_->Remove(surface);
    }
    void Changed(Surface& surface, const a11y::Event& event) override {
        if (bridge_) bridge_->Changed(surface, event);
    }
    void OfferKey(Surface& surface, const Key& key, std::function<void()> deliver) override {
        if (bridge_) return bridge_->OfferKey(surface, key, std::move(deliver));
        deliver();
    }

private:
    // What the bridge would have made of the same answer: a session without the status
    // service, or none at all, leaves the published bus to decide; a transport we do not
    // speak is the bridge's to try.
    bool Wanted(StatusWatch::Answer answer) const {
        using Answer = StatusWatch::Answer;
        switch (answer) {
        case Answer::On:
        case Answer::Foreign:
            return true;
        case Answer::NoService:
        case Answer::Unreachable:
            return Published(options_);
        case Answer::None:
        case Answer::Off:
            return false;
        }
        return false;
    }

    // The bridge asks the session again itself, and follows it from then on.
    void Wake() {
        watch_.reset();
        bridge_ = StartNow(options_);
        if (bridge_)
            for (Surface* s : surfaces_)
                bridge_->Add(*s);
    }

    Options options_;
    std::unique_ptr<StatusWatch> watch_;
    std::unique_ptr<Bridge> bridge_;
    std::vector<Surface*> surfaces_;
};

} // namespace

// With no bus to be found, nothing is made at all; with only the desktop's published bus,
// the bridge starts at once, as there is no status to wait for.
std::unique_ptr<Bridge> StartBridge(Options options) {
    const std::string session = SessionAddress();
    if (!session.empty()) return std::make_unique<StandbyBridge>(std::move(options), session);
    if (!Published(options)) return nullptr;
    return StartNow(options);
}

} // namespace pl::atspi
