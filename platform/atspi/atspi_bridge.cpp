// The bridge's connections: the session bus, where accessibility is switched on and the
// accessibility bus is found, and the accessibility bus, where the application registers
// with the registry and its objects are served (atspi_objects.cpp).
//
// Does: reads org.a11y.Status and follows it while running; takes the accessibility bus from
// the desktop's published address, else from org.a11y.Bus; embeds the application in the
// registry, again whenever a registry appears, and leaves it on the way out; sends the
// tree's changes as AT-SPI events.
// Does not: start any service (every call goes without auto-start), retry a bus that failed,
// or offer key events to the registry.
#include "atspi_internal.h"
#include "sd_bus_loader.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>

namespace pl::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kWindowEvents = "org.a11y.atspi.Event.Window";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";

// A bus connection that is still opening: the socket is connected, the authentication and
// the greeting go on inside Process. A hung server is dropped after the patience.
BusPtr Open(const std::string& address) {
    sd_bus* raw = nullptr;
    if (address.empty() || sd_bus_new(&raw) < 0) return nullptr;
    BusPtr bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_method_call_timeout(raw, kPatienceUsec) < 0 ||
        sd_bus_set_connected_signal(raw, 1) < 0 || sd_bus_start(raw) < 0)
        return nullptr;
    return bus;
}

// The session bus as the environment names it: a variable that is set decides alone, even
// when it is empty; else the socket in the user's runtime folder, where there is one. No
// autolaunch, which would start a bus. Touches no bus.
std::string SessionAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return std::string_view(address).starts_with("autolaunch:") ? "" : address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return {};
    std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
    return "unix:path=" + socket;
}

// An asynchronous call that starts no service to answer it; without a reply handler, one
// that wants no answer at all.
template <class... Args>
void Call(sd_bus* bus, const char* destination, const char* path, const char* interface,
          const char* member, sd_bus_message_handler_t reply, void* self, const char* types,
          Args... args) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) return;
    if (sd_bus_message_append(raw, types, args...) >= 0 &&
        sd_bus_message_set_auto_start(raw, 0) >= 0) {
        if (reply)
            sd_bus_call_async(bus, nullptr, raw, reply, self, kPatienceUsec);
        else if (sd_bus_message_set_expect_reply(raw, 0) >= 0)
            sd_bus_send(bus, raw, nullptr);
    }
    sd_bus_message_unref(raw);
}

bool IsLocal(sd_bus_message* m, const char* member) {
    return sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", member) > 0;
}

int MillisecondsUntil(std::uint64_t usec) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t now_usec = std::uint64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    if (usec <= now_usec) return 0;
    return int(std::min<std::uint64_t>((usec - now_usec + 999) / 1000, 60'000));
}

void AddWait(sd_bus* bus, std::vector<pollfd>& fds, int& timeout_ms) {
    if (!bus) return;
    int fd = sd_bus_get_fd(bus), events = sd_bus_get_events(bus);
    if (fd < 0 || events < 0) return;
    fds.push_back({fd, short(events), 0});
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(bus, &usec) < 0 || usec == UINT64_MAX) return;
    int ms = MillisecondsUntil(usec);
    timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
}

} // namespace

AtspiBridge::AtspiBridge(Options options) : options_(std::move(options)) {
    StartSession();
}

AtspiBridge::~AtspiBridge() {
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
    if (IsLocal(m, "Disconnected")) static_cast<AtspiBridge*>(self)->drop_session_ = true;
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
    if (ServeObjects(a11y_.get(), *this) < 0) a11y_.reset();
}

// Our own name is known once the bus has greeted us.
int AtspiBridge::OnAccessibilityMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    if (IsLocal(m, "Connected")) bridge.Embed();
    if (IsLocal(m, "Disconnected")) bridge.drop_a11y_ = true;
    return 0;
}

int AtspiBridge::OnRegistryOwner(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    bridge.registered_ = false;
    bridge.desktop_ = {};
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
    bridge.registered_ = true;
    return 0;
}

// The registry is told without waiting for its answer; closing the connection tells it too,
// should the message never leave.
void AtspiBridge::Leave() {
    const char* unique = nullptr;
    if (a11y_ && registered_ && sd_bus_get_unique_name(a11y_.get(), &unique) >= 0)
        Call(a11y_.get(), kRegistry, kRootPath, "org.a11y.atspi.Socket", "Unembed", nullptr,
             nullptr, "(so)", unique, kRootPath);
    a11y_.reset();
    registered_ = embedding_ = embed_again_ = false;
    desktop_ = {};
}

void AtspiBridge::AddWaits(std::vector<pollfd>& fds, int& timeout_ms) {
    AddWait(session_.get(), fds, timeout_ms);
    AddWait(a11y_.get(), fds, timeout_ms);
}

// A bus that fails, times out or goes away is dropped, after its handlers have returned.
void AtspiBridge::ProcessBus(BusPtr& bus, bool& drop) {
    int r = 0;
    while (bus && !drop && (r = sd_bus_process(bus.get(), nullptr)) > 0) {
    }
    if (bus && (r < 0 || drop)) bus.reset();
    drop = false;
}

void AtspiBridge::Process() {
    ProcessBus(session_, drop_session_);
    bool had_a11y = bool(a11y_);
    ProcessBus(a11y_, drop_a11y_);
    if (had_a11y && !a11y_) registered_ = embedding_ = embed_again_ = false;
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
        } else if (c >= '0' && c <= '9' && value < 1'000'000) {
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
    a11y::Tree* tree = surface.AccessibleTree();
    if (!registered_ || entry == surfaces_.end() || !tree) return;
    std::optional<a11y::Node> node = tree->Describe(event.node);
    if (!node) return;
    std::string path = PathOf({&surface, entry->id, event.node});
    using Type = a11y::Event::Type;
    if (event.type == Type::NameChanged)
        Emit(path, kObjectEvents, "PropertyChange", "accessible-name", 0, 0, &node->name);
    if (event.type == Type::TextChanged) {
        Emit(path, kObjectEvents, "TextChanged", "delete", 0, CharacterCount(event.old_text),
             &event.old_text);
        Emit(path, kObjectEvents, "TextChanged", "insert", 0, CharacterCount(node->text),
             &node->text);
    }
    if (event.type != Type::StateChanged) return;
    if (event.state == a11y::State::Active && event.node.empty())
        Emit(path, kWindowEvents, event.set ? "Activate" : "Deactivate", "", 0, 0, &node->name);
    Emit(path, kObjectEvents, "StateChanged", StateName(event.state), event.set, 0, nullptr);
}

// With no bus to be found, libsystemd is not even loaded: such a start costs nothing.
std::unique_ptr<Bridge> StartBridge(Options options) {
    bool bus = !SessionAddress().empty() ||
               (options.published_address && !options.published_address().empty());
    if (!bus || !LoadSdBus()) return nullptr;
    return std::make_unique<AtspiBridge>(std::move(options));
}

} // namespace pl::atspi
