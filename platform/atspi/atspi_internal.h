// What the bridge's files share: the connections and the objects they serve. Internal to
// the bridge.
#pragma once

#include "atspi_bridge.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace pl::atspi {

inline constexpr std::uint64_t kPatienceUsec = 3'000'000;
// A key waits for a screen reader's verdict at most this long: a person types on.
inline constexpr std::uint64_t kKeyPatienceUsec = 500'000;
inline constexpr const char* kPrefix = "/org/a11y/atspi/accessible";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// A connection and how far it got. One that failed is closed once its handlers have
// returned; one the server has not greeted in time is given up.
struct Link {
    BusPtr bus;
    bool drop = false;
    std::uint64_t greet_by = 0; // CLOCK_MONOTONIC microseconds; 0 once greeted

    sd_bus* get() const { return bus.get(); }
    explicit operator bool() const { return bool(bus); }
    void reset() { *this = {}; }
};

// What an object path names: the application itself, or a node of one surface's tree.
struct Target {
    Surface* surface = nullptr; // null: the application
    unsigned id = 0;
    a11y::Path path;
};

// Another program's object, as AT-SPI passes references: (bus name, object path).
struct Reference {
    std::string name;
    std::string path = kNullPath;
};

class AtspiBridge final : public Bridge {
public:
    explicit AtspiBridge(Options options);
    ~AtspiBridge() override;

    void AddWaits(std::vector<pollfd>& fds, int& timeout_ms) override;
    void Process() override;
    void Add(Surface& surface) override;
    void Remove(Surface& surface) override;
    void Changed(Surface& surface, const a11y::Event& event) override;
    void OfferKey(Surface& surface, const Key& key, std::function<void()> deliver) override;

    // For the objects (atspi_objects.cpp).
    std::optional<Target> Resolve(const char* path) const;
    std::string PathOf(const Target& target) const;
    const std::string& ApplicationName() const { return options_.application_name; }
    const Reference& Desktop() const { return desktop_; }
    std::size_t SurfaceCount() const { return surfaces_.size(); }
    std::optional<Target> SurfaceAt(std::size_t index) const;
    std::optional<std::size_t> IndexOf(const Target& frame) const;
    std::int32_t& ApplicationId() { return application_id_; }

private:
    struct Entry {
        Surface* surface;
        unsigned id;
    };
    // A key offered to the readers, in the order keys came.
    struct PendingKey {
        Surface* surface;
        std::function<void()> deliver;
        std::uint64_t cookie = 0; // of the call; 0 once answered
        bool consumed = false;
    };
    static int OnSessionMessage(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnStatus(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnEnabledReply(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnAddressReply(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnAccessibilityMessage(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnRegistryOwner(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnEmbedReply(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnKeyListeners(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnKeyListenersReply(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnKeyReply(sd_bus_message* m, void* self, sd_bus_error*);

    void StartSession();
    void AskEnabled();
    void SetEnabled(bool enabled);
    void Join();
    void JoinAt(const std::string& address);
    void Embed();
    void Leave();
    void Emit(const std::string& path, const char* interface, const char* member,
              const char* detail, int detail1, int detail2, const std::string* text);
    static void ProcessBus(Link& link);
    void AskKeyListeners();
    void TellWhereTheUserIs();
    void LostRegistry();
    void PassWaitingKeys();
    void DeliverKeys();

    Options options_;
    Link session_, a11y_;
    bool enabled_ = false, registered_ = false;
    bool embedding_ = false, embed_again_ = false;
    Reference desktop_;
    // The registry's unique name, as the bus last told it or as it answered Embed: sd-bus
    // cannot check a well-known sender in a match, so this is what its signals are held to.
    std::string registry_;
    std::vector<Entry> surfaces_;
    bool keys_wanted_ = false; // some reader listens for keys
    // Whether the readers answered the last key in time. While they do not, keys go on at
    // once and are offered all the same; the first answer that comes lets keys wait again.
    bool readers_answer_ = true;
    std::uint64_t probe_ = 0;
    std::deque<PendingKey> keys_;
    unsigned next_id_ = 0;
    std::int32_t application_id_ = 0;
};

// Text offsets count code points.
int CharacterCount(const std::string& utf8);

// The node as the bus can carry it: sd-bus refuses a string that is not UTF-8, and with it
// the whole reply or signal, so every string of the node is mended first.
std::optional<a11y::Node> DescribeForBus(a11y::Tree* tree, const a11y::Path& path);

// Puts the AT-SPI interfaces on the accessibility bus (atspi_objects.cpp).
int ServeObjects(sd_bus* bus, AtspiBridge& bridge);

} // namespace pl::atspi
