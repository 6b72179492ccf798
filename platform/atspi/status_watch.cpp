#include "status_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace pl::atspi {
namespace {

// As long as the bridge waits for any call.
constexpr std::uint64_t kPatienceUsec = 3'000'000;
// The bus says little to us; anything longer is read past, not kept.
constexpr std::size_t kLongestKept = 64 * 1024;
// A line of the authentication longer than this is no answer we know.
constexpr std::size_t kLongestLine = 512;
// Reads in one turn, so that a bus that floods us cannot hold the window up.
constexpr int kReadsPerTurn = 64;

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kService = "org.a11y.Bus";
constexpr const char* kServicePath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kStatusRule =
    "type='signal',sender='org.a11y.Bus',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path='/org/a11y/bus',arg0='org.a11y.Status'";
constexpr const char* kOwnerRule = "type='signal',sender='org.freedesktop.DBus',"
                                   "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                   "arg0='org.a11y.Bus'";

std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An address value with its %XX escapes undone; nothing where an escape is broken.
std::optional<std::string> Unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = HexDigit(value[i + 1]), low = HexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// One entry, "transport:key=value,...": its socket, where it is a unix one that names one.
std::optional<UnixAddress> Entry(std::string_view entry, bool& foreign) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view transport = entry.substr(0, colon);
    std::optional<UnixAddress> found;
    for (std::string_view rest = entry.substr(colon + 1); !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const std::string_view pair = rest.substr(0, comma);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) return std::nullopt;
        const std::optional<std::string> value = Unescaped(pair.substr(equals + 1));
        if (!value) return std::nullopt;
        const std::string_view key = pair.substr(0, equals);
        // A path ends at its first zero; an abstract name may hold zeros.
        if (key == "path" && !value->empty() && value->find('\0') == std::string::npos)
            found = UnixAddress{*value, false};
        if (key == "abstract" && !value->empty()) found = UnixAddress{*value, true};
    }
    if (transport != "unix") {
        foreign = true;
        return std::nullopt;
    }
    return found;
}

std::string HexOf(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A stream socket connected at once, or -1. Unix sockets connect at once or not at all.
int ConnectTo(const UnixAddress& a) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (a.name.size() >= sizeof address.sun_path) return -1;
    a.name.copy(address.sun_path + (a.abstract ? 1 : 0), a.name.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + a.name.size() + (a.abstract ? 1 : 0));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r = 0;
    while ((r = connect(fd, reinterpret_cast<const sockaddr*>(&address), length)) < 0 &&
           errno == EINTR) {
    }
    if (r == 0) return fd;
    close(fd);
    return -1;
}

} // namespace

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

std::vector<UnixAddress> UnixAddresses(std::string_view list, bool& foreign) {
    std::vector<UnixAddress> found;
    foreign = false;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        if (std::optional<UnixAddress> a = Entry(list.substr(0, end), foreign))
            found.push_back(std::move(*a));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return found;
}

StatusWatch::StatusWatch(const std::string& address) {
    Connect(address);
}

StatusWatch::~StatusWatch() {
    Drop();
}

void StatusWatch::Connect(const std::string& address) {
    bool foreign = false;
    for (const UnixAddress& a : UnixAddresses(address, foreign))
        if ((fd_ = ConnectTo(a)) >= 0) return Authenticate();
    answer_ = foreign ? Answer::Foreign : Answer::Unreachable;
}

// The bus knows who we are from the socket; EXTERNAL only asks it to agree.
void StatusWatch::Authenticate() {
    const std::string line = "AUTH EXTERNAL " + HexOf(std::to_string(getuid())) + "\r\n";
    out_.push_back(0);
    out_.insert(out_.end(), line.begin(), line.end());
    greet_by_ = Now() + kPatienceUsec;
    Flush();
}

// Everything at once: the bus handles it in order.
void StatusWatch::Begin() {
    const std::string begin = "BEGIN\r\n";
    out_.insert(out_.end(), begin.begin(), begin.end());
    authenticated_ = true;
    hello_ = Send({kBus, "/org/freedesktop/DBus", kBus, "Hello", {}, 0});
    for (const char* rule : {kStatusRule, kOwnerRule})
        Send({kBus, "/org/freedesktop/DBus", kBus, "AddMatch", {rule}, wire::kNoReplyExpected});
    Ask();
}

// One question out at a time: a change told meanwhile is asked about once it is answered.
void StatusWatch::Ask() {
    if (asking_) {
        ask_again_ = true;
        return;
    }
    ask_again_ = false;
    asking_ = Send(
        {kService, kServicePath, kProperties, "Get", {kStatus, "IsEnabled"}, wire::kNoAutoStart});
    answer_by_ = Now() + kPatienceUsec;
}

std::uint32_t StatusWatch::Send(wire::Call call) {
    if (++serial_ == 0) ++serial_;
    const wire::Bytes message = wire::Encode(call, serial_);
    out_.insert(out_.end(), message.begin(), message.end());
    return serial_;
}

void StatusWatch::AddWaits(std::vector<pollfd>& fds, int& timeout_ms) const {
    if (fd_ < 0) return;
    fds.push_back({fd_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0});
    const std::uint64_t now = Now();
    for (std::uint64_t by : {greet_by_, answer_by_}) {
        if (!by) continue;
        const int ms =
            by <= now ? 0 : int(std::min<std::uint64_t>((by - now + 999) / 1000, 60'000));
        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
}

// A bus that does not greet us in time is given up; a service that does not answer in time
// is taken as absent, as the bridge's own calls take it, and asked again on its next change.
StatusWatch::Answer StatusWatch::Process() {
    const std::uint64_t now = Now();
    if (fd_ >= 0 && greet_by_ && now >= greet_by_) Drop();
    if (fd_ >= 0 && answer_by_ && now >= answer_by_) {
        asking_ = answer_by_ = 0;
        answer_ = Answer::NoService;
        if (ask_again_) Ask();
    }
    if (fd_ >= 0) Read();
    if (fd_ >= 0) Flush();
    return std::exchange(answer_, Answer::None);
}

void StatusWatch::Read() {
    std::uint8_t buffer[4096];
    for (int turn = 0; turn < kReadsPerTurn && fd_ >= 0; ++turn) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return Drop();
        std::size_t used = std::min(skip_, std::size_t(n));
        skip_ -= used;
        in_.insert(in_.end(), buffer + used, buffer + n);
        Feed();
    }
}

void StatusWatch::Feed() {
    if (!authenticated_) FeedAuthentication();
    if (authenticated_) FeedMessages();
}

// OK is the one answer to go on from; REJECTED, ERROR or anything else ends it.
void StatusWatch::FeedAuthentication() {
    static constexpr std::string_view kEnd = "\r\n";
    const auto end = std::search(in_.begin(), in_.end(), kEnd.begin(), kEnd.end());
    if (end == in_.end()) {
        if (in_.size() > kLongestLine) Drop();
        return;
    }
    const std::string line(in_.begin(), end);
    in_.erase(in_.begin(), end + std::ptrdiff_t(kEnd.size()));
    if (!line.starts_with("OK ")) return Drop();
    Begin();
}

void StatusWatch::FeedMessages() {
    while (fd_ >= 0) {
        const std::size_t dropped = std::min(skip_, in_.size());
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(dropped));
        skip_ -= dropped;
        std::size_t length = 0;
        const wire::Error e = wire::Measure(in_, length);
        if (skip_ || e == wire::Error::Truncated) return;
        if (e != wire::Error::None) return Drop();
        if (length > kLongestKept) {
            skip_ = length;
            continue;
        }
        if (in_.size() < length) return;
        wire::Message m;
        if (wire::Decode(std::span(in_).first(length), m) != wire::Error::None) return Drop();
        in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(length));
        Dispatch(m);
    }
}

// A value that is not a boolean reads as off, as in the bridge.
void StatusWatch::Dispatch(const wire::Message& m) {
    const auto type = wire::Type(m.type);
    const bool reply = type == wire::Type::MethodReturn || type == wire::Type::Error;
    if (reply && m.reply_serial == hello_) {
        hello_ = greet_by_ = 0;
        if (type == wire::Type::Error) return Drop();
    } else if (reply && m.reply_serial == asking_) {
        asking_ = answer_by_ = 0;
        answer_ = type == wire::Type::Error                 ? Answer::NoService
                  : wire::VariantBoolean(m).value_or(false) ? Answer::On
                                                            : Answer::Off;
        if (ask_again_) Ask();
    } else if (type == wire::Type::Signal && StatusMayHaveChanged(m)) {
        Ask();
    }
}

// The bus signs its own signals, and no peer can sign as it. Anyone may send us a status
// change of their own; it only makes us ask again.
bool StatusWatch::StatusMayHaveChanged(const wire::Message& m) const {
    const std::optional<std::string> arg0 = wire::FirstString(m);
    if (m.interface == kBus && m.member == "NameOwnerChanged")
        return m.sender == kBus && arg0 == kService;
    return m.interface == kProperties && m.member == "PropertiesChanged" &&
           m.path == kServicePath && arg0 == kStatus;
}

void StatusWatch::Flush() {
    while (fd_ >= 0 && !out_.empty()) {
        const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) return Drop();
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

void StatusWatch::Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    in_.clear();
    out_.clear();
    greet_by_ = answer_by_ = 0;
}

} // namespace pl::atspi
