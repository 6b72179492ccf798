// The bridge's connections: the session bus, where accessibility is switched on and the
// accessibility bus is found, and the accessibility bus, where the application registers
// with the registry and its objects are served (atspi_objects.cpp).
//
// Does: reads org.a11y.Status and follows it while running; takes the accessibility bus from
// the desktop's published address, else from org.a11y.Bus; embeds the application in the
// registry, again whenever a registry appears, and leaves it on the way out; sends the
// tree's changes as AT-SPI events.
// Offers typed keys to the readers that listen for them, without holding up anything else.
// Does not: start any service (every call goes without auto-start), or retry a bus that
// failed.
#include "atspi_internal.h"
#include "status_watch.h"
#include "utf8.h"

#include <algorithm>
#include <ctime>
#include <poll.h>
#include <string_view>

namespace pl::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kWindowEvents = "org.a11y.atspi.Event.Window";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kKeys = "org.a11y.atspi.DeviceEventController";
constexpr const char* kKeysPath = "/org/a11y/atspi/registry/deviceeventcontroller";
// Type, keysym, keycode, modifiers, time, text, printable: the form every registry reads.
constexpr const char* kKeyEvent = "(uinnisb)";

std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

// A bus connection that is still opening: the socket is connected, the authentication and
// the greeting go on inside Process.
Link Open(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty() || sd_bus_new(&raw) < 0) return {};
    Link link{BusPtr(raw), false, Now() + kPatienceUsec};
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_method_call_timeout(raw, kPatienceUsec) < 0 ||
        sd_bus_set_connected_signal(raw, 1) < 0 || sd_bus_start(raw) < 0)
        return {};
    return link;
}

// An asynchronous call that starts no service to answer it; without a reply handler, one
// that wants no answer at all. Gives the call's cookie, 0 where it did not go out.
template <class... Args>
std::uint64_t CallWithin(std::uint64_t usec, sd_bus* bus, const char* destination, const char* path,
                         const char* interface, const char* member, sd_bus_message_handler_t reply,
                         void* self, const char* types, Args... args) {
    sd_bus_message* raw = nullptr;
    std::uint64_t cookie = 0;
    if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0)
        return 0;
    if (sd_bus_message_append(raw, types, args...) >= 0 &&
        sd_bus_message_set_auto_start(raw, 0) >= 0) {
        if (reply) {
            if (sd_bus_call_async(bus, nullptr, raw, reply, self, usec) < 0 ||
                sd_bus_message_get_cookie(raw, &cookie) < 0)
                cookie = 0;
        } else if (sd_bus_message_set_expect_reply(raw, 0) >= 0) {
            sd_bus_send(bus, raw, &cookie);
        }
    }
    sd_bus_message_unref(raw);
    return cookie;
}

template <class... Args> void Call(Args... args) {
    CallWithin(kPatienceUsec, args...);
}

bool IsLocal(sd_bus_message* m, const char* member) {
    return sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", member) > 0;
}

// Whether `m` was sent by the connection named `unique`. The bus stamps each message with
// its sender's unique name, which no peer can forge; the bus itself signs as
// org.freedesktop.DBus. A match rule's sender is no such check: sd-bus knows no well-known
// names, and passes any peer's signal sent to us alone.
bool SentBy(sd_bus_message* m, std::string_view unique) {
    const char* sender = sd_bus_message_get_sender(m);
    return sender && !unique.empty() && sender == unique;
}

int MillisecondsUntil(std::uint64_t usec) {
    std::uint64_t now = Now();
    if (usec <= now) return 0;
    return int(std::min<std::uint64_t>((usec - now + 999) / 1000, 60'000));
}

void Lower(int& timeout_ms, std::uint64_t usec) {
    int ms = MillisecondsUntil(usec);
    timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
}

void AddWait(const Link& link, std::vector<pollfd>& fds, int& timeout_ms) {
    if (!link) return;
    int fd = sd_bus_get_fd(link.get()), events = sd_bus_get_events(link.get());
    if (fd < 0 || events < 0) return;
    fds.push_back({fd, short(events), 0});
    if (link.greet_by) Lower(timeout_ms, link.greet_by);
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(link.get(), &usec) >= 0 && usec != UINT64_MAX) Lower(timeout_ms, usec);
}

} // namespace

// Whatever the bus carries is UTF-8; the program file's name need not be.
AtspiBridge::AtspiBridge(Options options) : options_(std::move(options)) {
    options_.application_name = utf8::Sanitised(options_.application_name);
    StartSession();
}

// Keys still out go nowhere: their windows are gone.
AtspiBridge::~AtspiBridge() {
    keys_.clear();
    Leave();
}

void AtspiBridge::StartSession() {
    session_ = Open(SessionAddress());
    if (!session_) return SetEnabled(!options_.published_address().empty());
    sd_bus* bus = session_.get();
    sd_bus_add_filter(bus, nullptr, &OnSessionMessage, this);
    sd_bus_add_match_async(bus, nullptr,
                           "type='signal',interface='org.freedesktop.DBus.Properties',"
                           "member='PropertiesChanged',path='/org/a11y/bus',"
                           "arg0='org.a11y.Status'",
                           &OnStatus, nullptr, this);
    // The service may come later, or come back with another bus.
    sd_bus_add_match_async(bus, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.a11y.Bus'",
                           &OnStatus, nullptr, this);
    AskEnabled();
}

void AtspiBridge::AskEnabled() {
    Call(session_.get(), kBusName, kBusPath, kProperties, "Get", &OnEnabledReply, this, "ss",
         "org.a11y.Status", "IsEnabled");
}

int AtspiBridge::OnSessionMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    if (IsLocal(m, "Connected")) bridge.session_.greet_by = 0;
    if (IsLocal(m, "Disconnected")) bridge.session_.drop = true;
    return 0;
}

// Either signal means: ask again.
int AtspiBridge::OnStatus(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<AtspiBridge*>(self)->AskEnabled();
    return 0;
}

// Without the service, a desktop that published a bus still has one.
int AtspiBridge::OnEnabledReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    int enabled = 0;
    if (sd_bus_message_is_method_error(m, nullptr))
        enabled = !bridge.options_.published_address().empty();
    else if (sd_bus_message_read(m, "v", "b", &enabled) < 0)
        enabled = 0;
    bridge.SetEnabled(enabled);
    return 0;
}

void AtspiBridge::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    enabled ? Join() : Leave();
}

void AtspiBridge::Join() {
    std::string published = options_.published_address();
    if (!published.empty()) return JoinAt(published);
    if (session_)
        Call(session_.get(), kBusName, kBusPath, kBusName, "GetAddress", &OnAddressReply, this, "");
}

int AtspiBridge::OnAddressReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    const char* address = nullptr;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &address) >= 0 &&
        bridge.enabled_ && !bridge.a11y_)
        bridge.JoinAt(address);
    return 0;
}

void AtspiBridge::JoinAt(const std::string& address) {
    a11y_ = Open(address);
    if (!a11y_) return;
    sd_bus_add_filter(a11y_.get(), nullptr, &OnAccessibilityMessage, this);
    // The registry is started by whoever needs it first, often a reader after us; a
    // registry that restarts has forgotten us.
    sd_bus_add_match_async(a11y_.get(), nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.a11y.atspi.Registry'",
                           &OnRegistryOwner, nullptr, this);
    sd_bus_add_match_async(a11y_.get(), nullptr,
                           "type='signal',sender='org.a11y.atspi.Registry',"
                           "interface='org.a11y.atspi.DeviceEventListener'",
                           &OnKeyListeners, nullptr, this);
    if (ServeObjects(a11y_.get(), *this) < 0) a11y_.reset();
}

// Our own name is known once the bus has greeted us.
int AtspiBridge::OnAccessibilityMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    if (IsLocal(m, "Connected")) {
        bridge.a11y_.greet_by = 0;
        bridge.Embed();
    }
    if (IsLocal(m, "Disconnected")) bridge.a11y_.drop = true;
    return 0;
}

int AtspiBridge::OnRegistryOwner(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (!SentBy(m, "org.freedesktop.DBus") ||
        sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0)
        return 0;
    bridge.registered_ = false;
    bridge.desktop_ = {};
    bridge.registry_ = new_owner;
    if (*new_owner) bridge.Embed();
    return 0;
}

// One call at a time: a registry that appears while a call is out is asked again once that
// call has failed.
void AtspiBridge::Embed() {
    const char* unique = nullptr;
    if (embedding_) {
        embed_again_ = true;
        return;
    }
    if (sd_bus_get_unique_name(a11y_.get(), &unique) < 0) return;
    embedding_ = true;
    embed_again_ = false;
    Call(a11y_.get(), kRegistry, kRootPath, "org.a11y.atspi.Socket", "Embed", &OnEmbedReply, this,
         "(so)", unique, kRootPath);
}

int AtspiBridge::OnEmbedReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    const char *name = nullptr, *path = nullptr;
    bridge.embedding_ = false;
    if (sd_bus_message_is_method_error(m, nullptr) ||
        sd_bus_message_read(m, "(so)", &name, &path) < 0) {
        if (bridge.embed_again_) bridge.Embed();
        return 0;
    }
    bridge.desktop_ = {name, path};
    const char* registry = sd_bus_message_get_sender(m);
    bridge.registry_ = registry ? registry : "";
    bridge.registered_ = true;
    bridge.AskKeyListeners();
    bridge.TellWhereTheUserIs();
    return 0;
}

// A window that was active before its program registered (the bridge starts after the first
// paint, or when a reader is switched on) is announced as it would have been: readers follow
// window activation and focus events, and would otherwise not know the user is there.
void AtspiBridge::TellWhereTheUserIs() {
    for (const Entry& entry : surfaces_) {
        a11y::Tree* tree = entry.surface->AccessibleTree();
        std::optional<a11y::Node> root = tree ? tree->Describe({}) : std::nullopt;
        if (!root || !root->states.Contains(a11y::State::Active)) continue;
        Changed(*entry.surface, a11y::StateChanged(a11y::State::Active, true));
        for (std::size_t i = 0; i < root->children; ++i) {
            std::optional<a11y::Node> node = tree->Describe({i});
            if (node && node->states.Contains(a11y::State::Focused))
                Changed(*entry.surface, a11y::StateChanged(a11y::State::Focused, true, {i}));
        }
    }
}

// The registry is told without waiting for its answer; closing the connection tells it too,
// should the message never leave.
void AtspiBridge::Leave() {
    const char* unique = nullptr;
    if (a11y_ && registered_ && sd_bus_get_unique_name(a11y_.get(), &unique) >= 0)
        Call(a11y_.get(), kRegistry, kRootPath, "org.a11y.atspi.Socket", "Unembed", nullptr,
             nullptr, "(so)", unique, kRootPath);
    a11y_.reset();
    LostRegistry();
    readers_answer_ = true;
    desktop_ = {};
    registry_.clear();
}

// The accessibility bus is gone: nothing is registered or embedding, no reader listens for
// keys, and the keys that waited for one go on.
void AtspiBridge::LostRegistry() {
    registered_ = embedding_ = embed_again_ = keys_wanted_ = false;
    PassWaitingKeys();
}

void AtspiBridge::AddWaits(std::vector<pollfd>& fds, int& timeout_ms) {
    AddWait(session_, fds, timeout_ms);
    AddWait(a11y_, fds, timeout_ms);
}

// A bus that fails, times out or goes away is dropped, after its handlers have returned.
void AtspiBridge::ProcessBus(Link& link) {
    int r = 0;
    while (link && !link.drop && (r = sd_bus_process(link.get(), nullptr)) > 0) {
    }
    if (link && (r < 0 || link.drop || (link.greet_by && Now() >= link.greet_by))) link.reset();
}

void AtspiBridge::Process() {
    ProcessBus(session_);
    bool had_a11y = bool(a11y_);
    ProcessBus(a11y_);
    if (had_a11y && !a11y_) LostRegistry();
    DeliverKeys();
}

void AtspiBridge::Add(Surface& surface) {
    surfaces_.push_back({&surface, next_id_++});
    const char* unique = nullptr;
    if (!registered_ || sd_bus_get_unique_name(a11y_.get(), &unique) < 0) return;
    Target frame{&surface, surfaces_.back().id, {}};
    sd_bus_emit_signal(a11y_.get(), kRootPath, kObjectEvents, "ChildrenChanged", "siiva{sv}", "add",
                       int(surfaces_.size() - 1), 0, "(so)", unique, PathOf(frame).c_str(), 0);
}

void AtspiBridge::Remove(Surface& surface) {
    std::erase_if(surfaces_, [&](const Entry& e) { return e.surface == &surface; });
    std::erase_if(keys_, [&](const PendingKey& k) { return k.surface == &surface; });
}

// ---- keys ------------------------------------------------------------------------------

// Readers say whether they want keys by registering listeners; the registry tells every
// change, and its list is what counts.
void AtspiBridge::AskKeyListeners() {
    Call(a11y_.get(), kRegistry, kKeysPath, kKeys, "GetKeystrokeListeners", &OnKeyListenersReply,
         this, "");
}

int AtspiBridge::OnKeyListeners(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    if (bridge.registered_ && SentBy(m, bridge.registry_)) bridge.AskKeyListeners();
    return 0;
}

int AtspiBridge::OnKeyListenersReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    bridge.keys_wanted_ = !sd_bus_message_is_method_error(m, nullptr) &&
                          sd_bus_message_enter_container(m, 'a', "(souua(iisi)u(bbb))") > 0 &&
                          sd_bus_message_at_end(m, 0) == 0;
    return 0;
}

void AtspiBridge::OfferKey(Surface& surface, const Key& key, std::function<void()> deliver) {
    bool offer = registered_ && keys_wanted_;
    if (!offer && keys_.empty()) return deliver();
    PendingKey& pending = keys_.emplace_back(PendingKey{&surface, std::move(deliver)});
    if (offer)
        pending.cookie = CallWithin(
            kKeyPatienceUsec, a11y_.get(), kRegistry, kKeysPath, kKeys, "NotifyListenersSync",
            &OnKeyReply, this, kKeyEvent, std::uint32_t(key.pressed ? 0 : 1),
            std::int32_t(key.keysym), std::int16_t(key.keycode), std::int16_t(key.modifiers),
            std::int32_t(key.time), utf8::Sanitised(key.text).c_str(), int(key.printable));
    if (!readers_answer_) probe_ = std::exchange(pending.cookie, 0);
    DeliverKeys();
}

int AtspiBridge::OnKeyReply(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    std::uint64_t cookie = 0;
    if (sd_bus_message_get_reply_cookie(m, &cookie) < 0 || cookie == 0) return 0;
    if (sd_bus_message_is_method_error(m, nullptr)) {
        bridge.readers_answer_ = false;
        bridge.PassWaitingKeys();
        return 0;
    }
    if (cookie == bridge.probe_) bridge.readers_answer_ = true;
    auto key = std::find_if(bridge.keys_.begin(), bridge.keys_.end(),
                            [&](const PendingKey& k) { return k.cookie == cookie; });
    int consumed = 0;
    if (key == bridge.keys_.end()) return 0;
    if (sd_bus_message_read(m, "b", &consumed) < 0) consumed = 0;
    key->cookie = 0;
    key->consumed = consumed;
    return 0;
}

void AtspiBridge::PassWaitingKeys() {
    for (PendingKey& key : keys_)
        key.cookie = 0;
}

// A delivered key may reach a window that offers the next key before this returns.
void AtspiBridge::DeliverKeys() {
    while (!keys_.empty() && keys_.front().cookie == 0) {
        PendingKey key = std::move(keys_.front());
        keys_.pop_front();
        if (!key.consumed) key.deliver();
    }
}

std::optional<Target> AtspiBridge::SurfaceAt(std::size_t index) const {
    if (index >= surfaces_.size()) return std::nullopt;
    return Target{surfaces_[index].surface, surfaces_[index].id, {}};
}

std::optional<std::size_t> AtspiBridge::IndexOf(const Target& frame) const {
    for (std::size_t i = 0; i < surfaces_.size(); ++i)
        if (surfaces_[i].surface == frame.surface) return i;
    return std::nullopt;
}

// Paths: the application is .../root; surface 3's frame .../3, its second child .../3_1.
// Each object has one path: numbers are written without leading zeros, and read so too.
std::string AtspiBridge::PathOf(const Target& target) const {
    if (!target.surface) return kRootPath;
    std::string path = std::string(kPrefix) + "/" + std::to_string(target.id);
    for (std::size_t index : target.path)
        path += '_' + std::to_string(index);
    return path;
}

std::optional<Target> AtspiBridge::Resolve(const char* path) const {
    std::string_view rest(path);
    std::string_view prefix(kPrefix);
    if (!rest.starts_with(prefix) || rest.size() <= prefix.size() + 1 || rest[prefix.size()] != '/')
        return std::nullopt;
    rest.remove_prefix(prefix.size() + 1);
    if (rest == "root") return Target{};
    std::vector<std::size_t> numbers;
    std::size_t value = 0;
    bool digits = false;
    for (char c : rest) {
        if (c == '_' && digits) {
            numbers.push_back(value), value = 0, digits = false;
        } else if (c >= '0' && c <= '9' && value < 1'000'000 && !(digits && value == 0)) {
            value = value * 10 + std::size_t(c - '0'), digits = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    numbers.push_back(value);
    for (const Entry& e : surfaces_)
        if (e.id == numbers[0])
            return Target{e.surface, e.id, a11y::Path(numbers.begin() + 1, numbers.end())};
    return std::nullopt;
}

// Signals go out only while registered: before that no reader knows our objects.
void AtspiBridge::Emit(const std::string& path, const char* interface, const char* member,
                       const char* detail, int detail1, int detail2, const std::string* text) {
    if (!registered_ || !a11y_) return;
    if (text)
        sd_bus_emit_signal(a11y_.get(), path.c_str(), interface, member, "siiva{sv}", detail,
                           detail1, detail2, "s", text->c_str(), 0);
    else
        sd_bus_emit_signal(a11y_.get(), path.c_str(), interface, member, "siiva{sv}", detail,
                           detail1, detail2, "i", 0, 0);
}

namespace {
const char* StateName(a11y::State state) {
    switch (state) {
    case a11y::State::Showing:
        return "showing";
    case a11y::State::Visible:
        return "visible";
    case a11y::State::Focusable:
        return "focusable";
    case a11y::State::Focused:
        return "focused";
    case a11y::State::Active:
        return "active";
    }
    return "";
}
} // namespace

// A text change is told as AT-SPI has it: the old text deleted, then the new one inserted.
// A frame that becomes active is also a window activated, which readers follow to know
// where the user is.
void AtspiBridge::Changed(Surface& surface, const a11y::Event& event) {
    auto entry = std::find_if(surfaces_.begin(), surfaces_.end(),
                              [&](const Entry& e) { return e.surface == &surface; });
    if (!registered_ || entry == surfaces_.end()) return;
    std::optional<a11y::Node> node = DescribeForBus(surface.AccessibleTree(), event.node);
    if (!node) return;
    std::string path = PathOf({&surface, entry->id, event.node});
    using Type = a11y::Event::Type;
    if (event.type == Type::NameChanged)
        Emit(path, kObjectEvents, "PropertyChange", "accessible-name", 0, 0, &node->name);
    if (event.type == Type::DescriptionChanged)
        Emit(path, kObjectEvents, "PropertyChange", "accessible-description", 0, 0,
             &node->description.text);
    if (event.type == Type::TextChanged) {
        std::string old_text = utf8::Sanitised(event.old_text);
        Emit(path, kObjectEvents, "TextChanged", "delete", 0, CharacterCount(old_text), &old_text);
        Emit(path, kObjectEvents, "TextChanged", "insert", 0, CharacterCount(node->text),
             &node->text);
    }
    if (event.type != Type::StateChanged) return;
    if (event.state == a11y::State::Active && event.node.empty())
        Emit(path, kWindowEvents, event.set ? "Activate" : "Deactivate", "", 0, 0, &node->name);
    Emit(path, kObjectEvents, "StateChanged", StateName(event.state), event.set, 0, nullptr);
}

} // namespace pl::atspi
