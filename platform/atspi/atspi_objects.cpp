// The AT-SPI interfaces of the application and of every node of its windows' trees, served
// on demand from the trees: nothing is kept or cached here.
//
// Does: Accessible and Application for the application; Accessible and Component for every
// node, Text for labels (each character's box as the text is laid out), Image for images,
// Action for nodes with actions; labels and descriptions with their relations from either
// end; focusing through Component.
// Does not: selections, text attributes, the text before or after an offset, nor moving or
// resizing through Component.
#include "atspi_internal.h"
#include "utf8.h"

#include <algorithm>
#include <array>

namespace pl::atspi {

// Counts by decoding to UTF-32, so a letter that takes two bytes in UTF-8 still counts once: "né"
// is 2, not 3. The count therefore fits the offsets that Slice and Span work with, which index the
// same decoded form.
int CharacterCount(const std::string& text) {
    return int(utf8::Decode(text).size());
}

// A null tree and a path the tree describes nothing for both give an empty result. Find turns that
// into the "no longer exists" error, and the bridge's Changed sends no event for it.
std::optional<a11y::Node> DescribeForBus(a11y::Tree* tree, const a11y::Path& path) {
    std::optional<a11y::Node> node = tree ? tree->Describe(path) : std::nullopt;
    // The pointers lead into the local copy of the node, so mending it changes nothing in the
    // tree.
    if (node)
        for (std::string* text : {&node->name, &node->text, &node->description.text})
            *text = utf8::Sanitised(*text);
    return node;
}

namespace {

// The order is shared with kInterfaceNames below: GetInterfaces casts an index of that array to
// this enum, and ServeObjects pairs the two by number. A new interface needs its entry at the same
// place in both, a case in Has, and its own registration in ServeObjects.
enum class Interface { Accessible, Application, Component, Text, Image, Action };
constexpr std::array kInterfaceNames = {"org.a11y.atspi.Accessible", "org.a11y.atspi.Application",
                                        "org.a11y.atspi.Component",  "org.a11y.atspi.Text",
                                        "org.a11y.atspi.Image",      "org.a11y.atspi.Action"};

// AT-SPI's numbers for roles, states and coordinate types.
constexpr std::uint32_t kRoleApplication = 75;
// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a role is added. The 0 after it is AT-SPI's invalid role.
std::uint32_t RoleNumber(a11y::Role role) {
    switch (role) {
    case a11y::Role::Frame:
        return 23;
    case a11y::Role::Label:
        return 29;
    case a11y::Role::Image:
        return 27;
    case a11y::Role::PushButton:
        return 43;
    }
    return 0;
}
// These are bit positions, not masks: GetState shifts 1u by them into the first 32-bit word of its
// answer, so a number of 32 or more would need the second word instead.
std::uint32_t StateNumber(a11y::State state) {
    switch (state) {
    case a11y::State::Active:
        return 1;
    case a11y::State::Focusable:
        return 11;
    case a11y::State::Focused:
        return 12;
    case a11y::State::Showing:
        return 25;
    case a11y::State::Visible:
        return 30;
    }
    return 0;
}
// The two states GetState gives to each node without asking the tree. They are bit positions like
// those of StateNumber.
constexpr std::uint32_t kEnabled = 8, kSensitive = 24;
// Relations come in pairs, one number for each end: a label tells what it labels, and the labelled
// node tells what labels it.
constexpr std::uint32_t kLabelFor = 1, kLabelledBy = 2, kDescriptionFor = 17, kDescribedBy = 18;
// Window coordinates are number 1, which has no name here: ReadCoordinates lets through 0 to 2,
// and what is not kScreen is measured from the window's client area.
constexpr std::uint32_t kScreen = 0, kParent = 2, kLayerWidget = 3, kLayerWindow = 7;

// One object being asked about: its target and, for a node, how it is now.
struct Object {
    // An Object lives for one call and is built anew by Find, so the bridge it refers to outlives
    // it.
    AtspiBridge& bridge;
    Target target;
    // Handlers that the application can reach must check this, or IsApplication, before they look
    // into the node.
    std::optional<a11y::Node> node; // empty for the application

    bool IsApplication() const { return !target.surface; }
};

// Resolves the path afresh on each call, since windows and nodes may have gone since the reader
// learned the path. The result is empty for a malformed path, for a window that was removed, and
// for a node its tree no longer describes; otherwise it holds the node as it is now, with its
// strings mended for the bus.
std::optional<Object> Find(void* self, const char* path) {
    auto& bridge = *static_cast<AtspiBridge*>(self);
    std::optional<Target> target = bridge.Resolve(path);
    if (!target) return std::nullopt;
    // The application has no tree to ask, so it goes back with an empty node before a surface is
    // touched.
    if (!target->surface) return Object{bridge, *target, std::nullopt};
    std::optional<a11y::Node> node =
        DescribeForBus(target->surface->AccessibleTree(), target->path);
    if (!node) return std::nullopt;
    return Object{bridge, *target, std::move(node)};
}

// Method handlers find their object through the path the call was sent to; property getters are
// handed the path by sd-bus and use the other overload.
std::optional<Object> Find(void* self, sd_bus_message* m) {
    return Find(self, sd_bus_message_get_path(m));
}

// The one rule for which object carries which interface. FindObject uses it to serve them and
// GetInterfaces to list them, so the two agree. A label with one action, for example, has
// Accessible, Component, Text and Action.
bool Has(const Object& o, Interface i) {
    // This must come before the switch, whose later cases look into the node, which the
    // application does not have.
    if (o.IsApplication()) return i == Interface::Accessible || i == Interface::Application;
    switch (i) {
    case Interface::Accessible:
    case Interface::Component:
        return true;
    case Interface::Application:
        return false;
    case Interface::Text:
        return o.node->role == a11y::Role::Label;
    case Interface::Image:
        return o.node->role == a11y::Role::Image;
    case Interface::Action:
        return !o.node->actions.empty();
    }
    return false;
}

// sd-bus asks this before it hands a call on an interface to a handler. Because of it, the
// Component, Text, Image and Action handlers are not reached for the application, and they use the
// surface and the node without checking for null. Registering one of them on an interface the
// application has would break that.
template <Interface I>
int FindObject(sd_bus*, const char* path, const char*, void* self, void** found, sd_bus_error*) {
    std::optional<Object> o = Find(self, path);
    // 0 tells sd-bus that the interface is not on this object, so the caller gets sd-bus's own
    // error and no handler runs.
    if (!o || !Has(*o, I)) return 0;
    *found = self;
    // What was put in `found` becomes the `self` of the handlers. It is the bridge and not the
    // Object, which ends with this function; each handler calls Find again.
    return 1;
}

// Our own name on the accessibility bus, the first half of each reference to one of our objects.
// If the bus cannot give it, the empty string stays, so callers have no null to handle. The string
// belongs to the connection and is not freed here.
const char* UniqueName(sd_bus_message* m) {
    const char* unique = "";
    sd_bus_get_unique_name(sd_bus_message_get_bus(m), &unique);
    return unique;
}

// The message takes its own copy of both strings, so the path may be a temporary, as PathOf's
// result is in the calls below.
int AppendReference(sd_bus_message* reply, const char* name, const std::string& path) {
    return sd_bus_message_append(reply, "(so)", name, path.c_str());
}

// sd_bus_error_set gives a negative number when it sets an error. Handlers return it unchanged,
// and sd-bus then sends the error as the reply.
int NoObject(sd_bus_error* error) {
    return sd_bus_error_set(error, "org.a11y.atspi.Error.UnknownObject",
                            "the object no longer exists");
}

// Replies for method handlers: the object, or the error that it is gone.
#define PL_OBJECT(m)                                                                               \
    std::optional<Object> o = Find(self, m);                                                       \
    if (!o) return NoObject(error)

// ---- Accessible ----------------------------------------------------------------------------

std::optional<Target> ParentOf(const Object& o) {
    // Three cases: the application's parent lies outside this program, so nothing is returned; a
    // frame's parent is the application, which is an empty Target; another node's parent is its
    // own path without the last index, so .../3_1_4 gives .../3_1.
    if (o.IsApplication()) return std::nullopt;
    if (o.target.path.empty()) return Target{};
    Target parent = o.target;
    parent.path.pop_back();
    return parent;
}

// The application's parent is the desktop object the registry named in its answer to Embed; until
// that answer the reference has an empty name and the null path. `m` serves just to reach the
// connection for our own name, so any message on that connection will do.
int AppendParent(sd_bus_message* reply, const Object& o, sd_bus_message* m) {
    if (std::optional<Target> parent = ParentOf(o))
        return AppendReference(reply, UniqueName(m), o.bridge.PathOf(*parent));
    const Reference& desktop = o.bridge.Desktop();
    return AppendReference(reply, desktop.name.c_str(), desktop.path);
}

// Children of the application are its windows, in the order they were added; children of a node
// are numbered by its tree.
std::size_t ChildCount(const Object& o) {
    return o.IsApplication() ? o.bridge.SurfaceCount() : o.node->children;
}

// Checks the index against ChildCount, so loops that run up to that count can dereference the
// result. The child is named, not described: whether the tree still has it shows when someone
// calls Find. Child 2 of .../3_1 is .../3_1_2.
std::optional<Target> ChildOf(const Object& o, std::size_t index) {
    if (index >= ChildCount(o)) return std::nullopt;
    if (o.IsApplication()) return o.bridge.SurfaceAt(index);
    Target child = o.target;
    child.path.push_back(index);
    return child;
}

// Also serves ImageDescription of the Image interface. As with the other property getters, sd-bus
// has the reply open and sends it; the getter just appends the value.
int GetName(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* self,
            sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    // Both sources are already valid UTF-8: the application's name was mended in the bridge's
    // constructor, the node's in DescribeForBus.
    const std::string& name = o->IsApplication() ? o->bridge.ApplicationName() : o->node->name;
    return sd_bus_message_append(reply, "s", name.c_str());
}

int GetDescription(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                   void* self, sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    // The application has no node and so no description; it answers with an empty string rather
    // than an error.
    return sd_bus_message_append(reply, "s", o->node ? o->node->description.text.c_str() : "");
}

// Shared by the properties this program has no value for. It does not look the object up, as the
// answer is the same for each.
int GetEmpty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "");
}

int GetParent(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
              void* self, sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    // The reply stands in for the message too, since a getter receives no call message and
    // AppendParent needs one to find the connection.
    return AppendParent(reply, *o, reply);
}

int GetChildCount(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                  void* self, sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    return sd_bus_message_append(reply, "i", int(ChildCount(*o)));
}

int GetChildAtIndex(sd_bus_message* m, void* self, sd_bus_error* error) {
    // PL_OBJECT declares `o` and returns from the handler when the object is gone. It relies on
    // the parameters being called `self` and `error`, so a handler that uses it must keep those
    // names.
    PL_OBJECT(m);
    int index = -1;
    // A failed read is returned as it is; sd-bus answers the caller with an error made from the
    // negative number.
    if (int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    // An index below 0 is sorted out before the conversion to an unsigned type, where -1 would
    // become a huge number.
    std::optional<Target> child = index >= 0 ? ChildOf(*o, std::size_t(index)) : std::nullopt;
    // A child that does not exist is a null reference, not an error. The path has to be kNullPath,
    // because D-Bus does not allow an empty object path.
    if (!child) return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
    return sd_bus_reply_method_return(m, "(so)", UniqueName(m), o->bridge.PathOf(*child).c_str());
}

// The pattern for replies built in steps: `r` carries the first failure, each later step is
// skipped once it is negative, and the reply is released on each way out. Returning early in the
// middle would leak the message.
int GetChildren(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(so)");
    // The object was described once, above, so the count stays the same through the loop and
    // ChildOf has a value for each index below it.
    for (std::size_t i = 0; r >= 0 && i < ChildCount(*o); ++i)
        r = AppendReference(reply, UniqueName(m), o->bridge.PathOf(*ChildOf(*o, i)));
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // Without a bus given, the message goes out on the connection it was made for.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // sd-bus holds its own reference to a message it still has to write, so ours can go at once.
    // After a failed creation `reply` is null, which unref accepts.
    sd_bus_message_unref(reply);
    return r;
}

// A frame's index is its position in the window list, not the number in its path: numbers are not
// reused and positions close up. With windows 0, 1 and 2, removing 1 leaves .../2 at index 1. For
// other nodes the index is the last part of the path, and the application answers -1.
int GetIndexInParent(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int index = -1;
    if (!o->IsApplication())
        index = o->target.path.empty() ? int(o->bridge.IndexOf(o->target).value_or(0))
                                       : int(o->target.path.back());
    return sd_bus_reply_method_return(m, "i", index);
}

// Writes one (ua(so)) entry into the array that GetRelationSet holds open. A relation without
// targets is left out, and 0 counts as success there. The target paths belong to the same window's
// tree, so they take the surface and number of the object itself.
int AppendRelation(sd_bus_message* reply, const Object& o, std::uint32_t type,
                   const std::vector<a11y::Path>& targets, const char* unique) {
    if (targets.empty()) return 0;
    int r = sd_bus_message_open_container(reply, 'r', "ua(so)");
    if (r >= 0) r = sd_bus_message_append(reply, "u", type);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (std::size_t i = 0; r >= 0 && i < targets.size(); ++i)
        r = AppendReference(reply, unique,
                            o.bridge.PathOf({o.target.surface, o.target.id, targets[i]}));
    // Two containers were opened, so two are closed, the inner one first: the array of references,
    // then the struct.
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

int GetRelationSet(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ua(so))");
    // The application has no relations and answers with an empty array.
    if (o->node) {
        // The table points at the vectors inside `o`, which lives until the handler returns, so
        // nothing is copied.
        const std::pair<std::uint32_t, const std::vector<a11y::Path>*> relations[] = {
            {kLabelFor, &o->node->label_for},
            {kLabelledBy, &o->node->labelled_by},
            {kDescriptionFor, &o->node->description.of},
            {kDescribedBy, &o->node->description.by}};
        // The check of `r` is repeated for each relation, since nothing more may be appended once
        // one has failed.
        for (auto [type, targets] : relations)
            if (r >= 0) r = AppendRelation(reply, *o, type, *targets, UniqueName(m));
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int GetRole(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    return sd_bus_reply_method_return(
        m, "u", o->IsApplication() ? kRoleApplication : RoleNumber(o->node->role));
}

// Also answers GetLocalizedRoleName, so the reader gets the same untranslated name from both.
int GetRoleName(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    std::string name = o->IsApplication() ? "application" : std::string(RoleName(o->node->role));
    return sd_bus_reply_method_return(m, "s", name.c_str());
}

// Every node can be used: the tree knows no disabled controls.
int GetState(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    std::uint32_t bits = 0;
    if (!o->IsApplication()) {
        // The two fixed states give 0x01000100. A node that is also showing (bit 25) and visible
        // (bit 30) ends up with 0x43000100. The application keeps 0.
        bits = 1u << kEnabled | 1u << kSensitive;
        for (a11y::State s : {a11y::State::Showing, a11y::State::Visible, a11y::State::Focusable,
                              a11y::State::Focused, a11y::State::Active})
            if (o->node->states.Contains(s)) bits |= 1u << StateNumber(s);
    }
    // The 2 is the array's length, not a state: AT-SPI passes states as two 32-bit words, low word
    // first. The numbers used here are below 32, so the second word stays 0. It is cast because
    // the variable arguments must have exactly the width the signature names.
    return sd_bus_reply_method_return(m, "au", 2, bits, std::uint32_t(0));
}

// The 0 is the number of entries, so the dictionary is empty. It also answers GetDefaultAttributes
// of the Text interface.
int GetAttributes(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a{ss}", 0);
}

int GetApplication(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "(so)", UniqueName(m), kRootPath);
}

// Walks kInterfaceNames by index and asks Has about each, so a label without actions lists
// Accessible, Component and Text, in that order.
int GetInterfaces(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (std::size_t i = 0; r >= 0 && i < kInterfaceNames.size(); ++i)
        if (Has(*o, Interface(i))) r = sd_bus_message_append(reply, "s", kInterfaceNames[i]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Each signature here has to match what its handler reads and appends, as the compiler cannot
// check one against the other. The properties carry no change flags: changes of name and
// description reach readers as the events that the bridge's Changed sends.
const sd_bus_vtable kAccessible[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", GetName, 0, 0),
    SD_BUS_PROPERTY("Description", "s", GetDescription, 0, 0),
    SD_BUS_PROPERTY("Parent", "(so)", GetParent, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", GetChildCount, 0, 0),
    SD_BUS_PROPERTY("Locale", "s", GetEmpty, 0, 0),
    SD_BUS_PROPERTY("AccessibleId", "s", GetEmpty, 0, 0),
    SD_BUS_PROPERTY("HelpText", "s", GetEmpty, 0, 0),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", GetChildAtIndex, 0),
    SD_BUS_METHOD("GetChildren", "", "a(so)", GetChildren, 0),
    SD_BUS_METHOD("GetIndexInParent", "", "i", GetIndexInParent, 0),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", GetRelationSet, 0),
    SD_BUS_METHOD("GetRole", "", "u", GetRole, 0),
    SD_BUS_METHOD("GetRoleName", "", "s", GetRoleName, 0),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", GetRoleName, 0),
    SD_BUS_METHOD("GetState", "", "au", GetState, 0),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", GetAttributes, 0),
    SD_BUS_METHOD("GetApplication", "", "(so)", GetApplication, 0),
    SD_BUS_METHOD("GetInterfaces", "", "as", GetInterfaces, 0),
    SD_BUS_VTABLE_END};

// ---- Application ---------------------------------------------------------------------------

int GetToolkitName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                   void* self, sd_bus_error*) {
    // `self` is the bridge, as FindObject set it. No lookup is needed, as the Application
    // interface is served for the application alone.
    auto& bridge = *static_cast<AtspiBridge*>(self);
    return sd_bus_message_append(reply, "s", bridge.ApplicationName().c_str());
}

int GetAtspiVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "2.1");
}

int GetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
          sd_bus_error*) {
    return sd_bus_message_append(reply, "i", static_cast<AtspiBridge*>(self)->ApplicationId());
}

// The registry numbers the applications it knows.
int SetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* self,
          sd_bus_error*) {
    // ApplicationId gives a reference, so the value is read straight into the bridge, where GetId
    // finds it. sd-bus has already opened the variant around the value.
    return sd_bus_message_read(value, "i", &static_cast<AtspiBridge*>(self)->ApplicationId());
}

// Also answers GetApplicationBusAddress, which returns a single string too. The locale category
// that GetLocale is called with is not read, as the answer does not depend on it.
int GetLocale(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "");
}

// Accepts a listener's registration or removal without keeping it. Events go out according to
// whether the application is registered with the registry, not to who asked here.
int Acknowledge(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kApplication[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", GetToolkitName, 0, 0),
    SD_BUS_PROPERTY("Version", "s", GetEmpty, 0, 0),
    SD_BUS_PROPERTY("AtspiVersion", "s", GetAtspiVersion, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", GetId, SetId, 0, 0),
    SD_BUS_METHOD("GetLocale", "u", "s", GetLocale, 0),
    SD_BUS_METHOD("RegisterEventListener", "s", "", Acknowledge, 0),
    SD_BUS_METHOD("DeregisterEventListener", "s", "", Acknowledge, 0),
    SD_BUS_METHOD("GetApplicationBusAddress", "", "s", GetLocale, 0),
    SD_BUS_VTABLE_END};

// ---- Component and Image -------------------------------------------------------------------

// Reads the coordinate type that ends a call's arguments: screen, window or parent. Any
// other is refused rather than taken for one of them.
int ReadCoordinates(sd_bus_message* m, std::uint32_t& coordinates, sd_bus_error* error) {
    // Arguments are read in the order they were sent, so this has to come after the handler has
    // read the others.
    if (int r = sd_bus_message_read(m, "u", &coordinates); r < 0) return r;
    // The type is unsigned, so one comparison covers the range: 0, 1 and 2 pass, 3 and above are
    // refused.
    if (coordinates <= kParent) return 0;
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "unknown coordinate type");
}

// A box of the window's units in screen coordinates, or in the window's (as its parent's
// for a node of the frame).
TRect Place(const Object& o, const TRect& units, std::uint32_t coordinates) {
    // ToDevice scales the units to device pixels measured from the client area, and only for the
    // screen is the window's place added. With the client area at (100, 50), a box whose device
    // corner is (10, 20) is at (110, 70) on the screen and stays at (10, 20) in the other two
    // types.
    TRect r = o.target.surface->ToDevice(units);
    if (coordinates != kScreen) return r;
    TRect area = o.target.surface->ScreenArea();
    return r.Offset(area.Left, area.Top);
}

// The frame is the window's client area as it is now.
TRect ExtentsOf(const Object& o, std::uint32_t coordinates) {
    // A node's extents are in the program's units and go through Place. The frame must not, as
    // ScreenArea is already in device pixels and would be scaled twice. A client area of 640 by
    // 480 at (100, 50) gives a box from (0, 0) in window coordinates and from (100, 50) on the
    // screen, of the same size in both.
    if (!o.target.path.empty()) return Place(o, o.node->extents, coordinates);
    TRect area = o.target.surface->ScreenArea();
    TRect r = Bounds(0, 0, area.Width(), area.Height());
    return coordinates == kScreen ? r.Offset(area.Left, area.Top) : r;
}

// The box goes out as one struct, as the Component and Image signatures have it; the Text calls
// send four separate numbers and use ReplyBox.
int ReplyExtents(sd_bus_message* m, const TRect& r) {
    return sd_bus_reply_method_return(m, "(iiii)", r.Left, r.Top, r.Width(), r.Height());
}

// Also answers GetImageExtents, as the Image interface is put on nodes that have Component as
// well.
int GetExtents(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    std::uint32_t coordinates = kScreen;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    return ReplyExtents(m, ExtentsOf(*o, coordinates));
}

int GetPosition(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    std::uint32_t coordinates = kScreen;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    TRect r = ExtentsOf(*o, coordinates);
    return sd_bus_reply_method_return(m, "ii", r.Left, r.Top);
}

int GetSize(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    // The coordinate type makes no difference to a size, as it only shifts the box, so one is
    // simply chosen.
    TRect r = ExtentsOf(*o, kScreen);
    return sd_bus_reply_method_return(m, "ii", r.Width(), r.Height());
}

int Contains(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int x = 0, y = 0;
    std::uint32_t coordinates = kScreen;
    // The point comes first and the coordinate type last, as in the signature "iiu".
    if (int r = sd_bus_message_read(m, "ii", &x, &y); r < 0) return r;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    return sd_bus_reply_method_return(m, "b", ExtentsOf(*o, coordinates).Contains({x, y}));
}

// The topmost child under the point, as the window finds the control under the mouse.
int GetAccessibleAtPoint(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int x = 0, y = 0;
    std::uint32_t coordinates = kScreen;
    if (int r = sd_bus_message_read(m, "ii", &x, &y); r < 0) return r;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    // Runs from the last child to the first, so that of two that overlap the later one wins. The
    // test comes before the decrement: three children are visited as 2, 1, 0, and with none the
    // body does not run, though the index is unsigned.
    for (std::size_t i = ChildCount(*o); i-- > 0;) {
        // ChildOf only names the child; Find describes it, which its extents need. One the tree no
        // longer describes is passed over.
        std::optional<Object> child = Find(self, o->bridge.PathOf(*ChildOf(*o, i)).c_str());
        if (child && ExtentsOf(*child, coordinates).Contains({x, y}))
            return sd_bus_reply_method_return(m, "(so)", UniqueName(m),
                                              o->bridge.PathOf(child->target).c_str());
    }
    // Only direct children are tried. A point on the object itself but on none of its children
    // gives the null reference.
    return sd_bus_reply_method_return(m, "(so)", "", kNullPath);
}

int GetLayer(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    return sd_bus_reply_method_return(m, "u", o->target.path.empty() ? kLayerWindow : kLayerWidget);
}

int GetMDIZOrder(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "n", std::int16_t(-1));
}

// The answer is whether the node has the keyboard now, which it has only while its window
// is active: the window's activation is the window manager's. The window repaints once the
// loop comes round.
int GrabFocus(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    a11y::Tree* tree = o->target.surface->AccessibleTree();
    // Focus and DoAction of the tree give a result that counts as false when they succeed, hence
    // the negation. Dropping it would report the opposite.
    bool focused = tree && !tree->Focus(o->target.path);
    if (focused) {
        // The node in `o` was described before the focus moved, so its states are out of date; the
        // tree is asked again.
        std::optional<a11y::Node> now = tree->Describe(o->target.path);
        focused = now && now->states.Contains(a11y::State::Focused);
    }
    return sd_bus_reply_method_return(m, "b", focused);
}

int GetAlpha(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "d", 1.0);
}

const sd_bus_vtable kComponent[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", Contains, 0),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", GetAccessibleAtPoint, 0),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", GetExtents, 0),
    SD_BUS_METHOD("GetPosition", "u", "ii", GetPosition, 0),
    SD_BUS_METHOD("GetSize", "", "ii", GetSize, 0),
    SD_BUS_METHOD("GetLayer", "", "u", GetLayer, 0),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", GetMDIZOrder, 0),
    SD_BUS_METHOD("GrabFocus", "", "b", GrabFocus, 0),
    SD_BUS_METHOD("GetAlpha", "", "d", GetAlpha, 0),
    SD_BUS_VTABLE_END};

int GetImageSize(sd_bus_message* m, void* self, sd_bus_error* error) {
    return GetSize(m, self, error);
}

// The Image interface reuses the handlers of Component and the Name getter. They work unchanged
// since each finds its object from the path and does not depend on the interface it was called
// through.
const sd_bus_vtable kImage[] = {SD_BUS_VTABLE_START(0),
                                SD_BUS_PROPERTY("ImageDescription", "s", GetName, 0, 0),
                                SD_BUS_PROPERTY("ImageLocale", "s", GetEmpty, 0, 0),
                                SD_BUS_METHOD("GetImageExtents", "u", "(iiii)", GetExtents, 0),
                                SD_BUS_METHOD("GetImagePosition", "u", "ii", GetPosition, 0),
                                SD_BUS_METHOD("GetImageSize", "", "ii", GetImageSize, 0),
                                SD_BUS_VTABLE_END};

// ---- Text ----------------------------------------------------------------------------------

// Offsets count code points; an end of -1 means the end of the text.
std::string Slice(const std::u32string& text, int start, int end) {
    int size = int(text.size());
    // The start is clamped first because it is the lower limit for the end, which makes a reversed
    // range empty. For "hello", 1 to -1 gives "ello", 2 to 99 gives "llo", and 4 to 2 gives an
    // empty string.
    start = std::clamp(start, 0, size);
    end = end < 0 ? size : std::clamp(end, start, size);
    return utf8::Encode(
        std::u32string_view(text).substr(std::size_t(start), std::size_t(end - start)));
}

// How far a piece of text reaches: a character, a word with the spaces after it (from one
// word's start to the next one's), a word with the spaces before it (from one word's end to
// the next one's), or the whole text, which is one line, one sentence and one paragraph in
// every label.
enum class Unit { Character, WordStart, WordEnd, Whole };

// Only blanks and tabs part words for Span; a line break counts as part of a word.
bool IsSpace(char32_t c) {
    return c == U' ' || c == U'\t';
}

// Whether a piece of `unit` begins at `i`.
bool BeginsAt(const std::u32string& text, std::size_t i, Unit unit) {
    // Both ends of the text count as boundaries for each unit. This is what stops the loops in
    // Span, and it keeps text[i] and text[i - 1] below within the text.
    if (i == 0 || i >= text.size()) return true;
    if (unit == Unit::WordStart) return !IsSpace(text[i]) && IsSpace(text[i - 1]);
    if (unit == Unit::WordEnd) return IsSpace(text[i]) && !IsSpace(text[i - 1]);
    // What is left is Character, which begins at each position, and Whole, which has no boundary
    // inside the text.
    return unit == Unit::Character;
}

// The piece of `unit` around `offset`; nothing for an offset outside the text.
std::pair<int, int> Span(const std::u32string& text, int offset, Unit unit) {
    // An offset equal to the length is already outside. In an empty text each offset is.
    if (offset < 0 || std::size_t(offset) >= text.size()) return {0, 0};
    // The end starts one past the offset, so a piece holds at least the character asked about. In
    // "one two", offset 1 gives 0 to 4 ("one ") by word starts and 0 to 3 ("one") by word ends;
    // offset 4 gives 3 to 7 (" two") by word ends.
    std::size_t start = std::size_t(offset), end = start + 1;
    while (!BeginsAt(text, start, unit))
        --start;
    while (!BeginsAt(text, end, unit))
        ++end;
    return {int(start), int(end)};
}

int GetCharacterCount(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                      void* self, sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    return sd_bus_message_append(reply, "i", CharacterCount(o->node->text));
}

int GetCaretOffset(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int GetText(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int start = 0, end = -1;
    if (int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) return r;
    // The sliced string is a temporary that lasts until the whole statement is done, so its
    // pointer holds while the reply is built and sent.
    return sd_bus_reply_method_return(m, "s",
                                      Slice(utf8::Decode(o->node->text), start, end).c_str());
}

int GetStringAtOffset(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int offset = 0;
    std::uint32_t granularity = 0;
    if (int r = sd_bus_message_read(m, "iu", &offset, &granularity); r < 0) return r;
    std::u32string text = utf8::Decode(o->node->text);
    // Granularity 0 is a character and 1 a word; sentence, line and paragraph, and numbers beyond
    // them, get the whole text.
    Unit unit = granularity == 0   ? Unit::Character
                : granularity == 1 ? Unit::WordStart
                                   : Unit::Whole;
    // For an offset outside the text Span gives 0 and 0, which Slice turns into an empty string:
    // its rule for the end of the text applies to negative ends, not to 0.
    auto [start, end] = Span(text, offset, unit);
    return sd_bus_reply_method_return(m, "sii", Slice(text, start, end).c_str(), start, end);
}

// The older call's boundaries: characters (0), word starts (1) and ends (2), else the whole
// text.
int GetTextAtOffset(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int offset = 0;
    std::uint32_t boundary = 0;
    if (int r = sd_bus_message_read(m, "iu", &offset, &boundary); r < 0) return r;
    std::u32string text = utf8::Decode(o->node->text);
    // The caller's boundary number is the index into this table, so the order is fixed by the
    // protocol. The comparison below keeps larger numbers from reading past it.
    const Unit units[] = {Unit::Character, Unit::WordStart, Unit::WordEnd};
    auto [start, end] =
        Span(text, offset, boundary < std::size(units) ? units[boundary] : Unit::Whole);
    return sd_bus_reply_method_return(m, "sii", Slice(text, start, end).c_str(), start, end);
}

int GetCharacterAtOffset(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int offset = 0;
    if (int r = sd_bus_message_read(m, "i", &offset); r < 0) return r;
    std::u32string text = utf8::Decode(o->node->text);
    bool inside = offset >= 0 && offset < int(text.size());
    // The answer is the code point itself, so "A" gives 65; an offset outside the text gives 0.
    return sd_bus_reply_method_return(m, "i", inside ? int(text[std::size_t(offset)]) : 0);
}

// Each character's box, as its label lays the text out, in the coordinates asked for.
std::vector<TRect> CharacterBoxes(const Object& o, std::uint32_t coordinates) {
    // Without a tree the list is empty, and the callers then answer as they do for an offset or
    // point outside the text. The boxes come in the program's units and are converted one by one
    // with Place, like a node's extents.
    a11y::Tree* tree = o.target.surface->AccessibleTree();
    std::vector<TRect> boxes = tree ? tree->CharacterBoxes(o.target.path) : std::vector<TRect>{};
    for (TRect& box : boxes)
        box = Place(o, box, coordinates);
    return boxes;
}

// Four separate numbers, as the Text signatures "iiii" ask for; ReplyExtents sends the struct
// form.
int ReplyBox(sd_bus_message* m, const TRect& r) {
    return sd_bus_reply_method_return(m, "iiii", r.Left, r.Top, r.Width(), r.Height());
}

// An offset outside the text has no box: all four are 0.
int GetCharacterExtents(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int offset = 0;
    std::uint32_t coordinates = kScreen;
    if (int r = sd_bus_message_read(m, "i", &offset); r < 0) return r;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    std::vector<TRect> boxes = CharacterBoxes(*o, coordinates);
    // The limit is the number of boxes, not the length of the text, since the box is what gets
    // read. The check for negative offsets must come before the conversion to unsigned.
    bool inside = offset >= 0 && std::size_t(offset) < boxes.size();
    return ReplyBox(m, inside ? boxes[std::size_t(offset)] : TRect{});
}

// The box around the characters from `start` up to `end`.
int GetRangeExtents(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int start = 0, end = 0;
    std::uint32_t coordinates = kScreen;
    if (int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) return r;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    std::vector<TRect> boxes = CharacterBoxes(*o, coordinates);
    TRect range;
    // A negative start is taken as 0, and the loop ends at the last box even if `end` lies beyond
    // it. With three boxes, a range from -2 to 10 joins boxes 0, 1 and 2.
    for (int i = std::max(start, 0); i < end && std::size_t(i) < boxes.size(); ++i)
        range = range.Union(boxes[std::size_t(i)]);
    return ReplyBox(m, range);
}

// The character under the point; -1 where there is none.
int GetOffsetAtPoint(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int x = 0, y = 0;
    std::uint32_t coordinates = kScreen;
    if (int r = sd_bus_message_read(m, "ii", &x, &y); r < 0) return r;
    if (int r = ReadCoordinates(m, coordinates, error); r < 0) return r;
    std::vector<TRect> boxes = CharacterBoxes(*o, coordinates);
    // Takes the first match in text order where boxes overlap. Its position in the list is the
    // character's offset, as the boxes are in the order of the characters.
    auto hit = std::find_if(boxes.begin(), boxes.end(), [&](const TRect& b) {
        return b.Contains({x, y});
    });
    return sd_bus_reply_method_return(m, "i", hit == boxes.end() ? -1 : int(hit - boxes.begin()));
}

int GetNSelections(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", 0);
}

int GetTextAttributes(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    // The first 0 is the number of attributes; the other two numbers are the stretch they hold
    // for, which is the whole text. The offset in the call does not matter, so it is not read.
    return sd_bus_reply_method_return(m, "a{ss}ii", 0, 0, CharacterCount(o->node->text));
}

const sd_bus_vtable kText[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", GetCharacterCount, 0, 0),
    SD_BUS_PROPERTY("CaretOffset", "i", GetCaretOffset, 0, 0),
    SD_BUS_METHOD("GetText", "ii", "s", GetText, 0),
    SD_BUS_METHOD("GetStringAtOffset", "iu", "sii", GetStringAtOffset, 0),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", GetTextAtOffset, 0),
    SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", GetCharacterAtOffset, 0),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", GetCharacterExtents, 0),
    SD_BUS_METHOD("GetRangeExtents", "iiu", "iiii", GetRangeExtents, 0),
    SD_BUS_METHOD("GetOffsetAtPoint", "iiu", "i", GetOffsetAtPoint, 0),
    SD_BUS_METHOD("GetNSelections", "", "i", GetNSelections, 0),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", GetTextAttributes, 0),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", GetAttributes, 0),
    SD_BUS_VTABLE_END};

// ---- Action --------------------------------------------------------------------------------

int GetNActions(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                void* self, sd_bus_error* error) {
    std::optional<Object> o = Find(self, path);
    if (!o) return NoObject(error);
    return sd_bus_message_append(reply, "i", int(o->node->actions.size()));
}

// An index outside the list gives an empty name. GetActionName sends that as its answer, and
// DoAction takes it as a sign to do nothing.
std::string ActionName(const Object& o, int index) {
    if (index < 0 || std::size_t(index) >= o.node->actions.size()) return {};
    return std::string(o.node->actions[std::size_t(index)]);
}

int GetActionName(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int index = -1;
    if (int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    return sd_bus_reply_method_return(m, "s", ActionName(*o, index).c_str());
}

// Answers both GetDescription and GetKeyBinding, as actions here have neither. The index is read
// but not checked against the list.
int GetActionEmpty(sd_bus_message* m, void*, sd_bus_error*) {
    int index = -1;
    if (int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    return sd_bus_reply_method_return(m, "s", "");
}

// Built in steps like the reply of GetChildren: the first failure skips the rest, and the message
// is released either way.
int GetActions(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(sss)");
    for (std::size_t i = 0; r >= 0 && i < o->node->actions.size(); ++i)
        r = sd_bus_message_append(reply, "(sss)", ActionName(*o, int(i)).c_str(),
                                  ActionName(*o, int(i)).c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The tree does what the user's own input would, and the window repaints once the loop
// comes round.
int DoAction(sd_bus_message* m, void* self, sd_bus_error* error) {
    PL_OBJECT(m);
    int index = -1;
    if (int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    // Readers choose an action by number, the tree takes it by name. The name comes from the node
    // as just described, so the number counts in the present list and not in one the reader saw
    // earlier.
    std::string name = ActionName(*o, index);
    a11y::Tree* tree = o->target.surface->AccessibleTree();
    // The order matters: an unknown index or a missing tree ends the test before the tree is asked
    // to act. As with Focus, a result that counts as false means success.
    bool done = !name.empty() && tree && !tree->DoAction(o->target.path, name);
    return sd_bus_reply_method_return(m, "b", done);
}

const sd_bus_vtable kAction[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_PROPERTY("NActions", "i", GetNActions, 0, 0),
                                 SD_BUS_METHOD("GetDescription", "i", "s", GetActionEmpty, 0),
                                 SD_BUS_METHOD("GetName", "i", "s", GetActionName, 0),
                                 SD_BUS_METHOD("GetLocalizedName", "i", "s", GetActionName, 0),
                                 SD_BUS_METHOD("GetKeyBinding", "i", "s", GetActionEmpty, 0),
                                 SD_BUS_METHOD("GetActions", "", "a(sss)", GetActions, 0),
                                 SD_BUS_METHOD("DoAction", "i", "b", DoAction, 0),
                                 SD_BUS_VTABLE_END};

// Readers ask for a cache of the whole tree up front; ours is described only on demand.
int GetItems(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a((so)(so)(so)iiassusau)", 0);
}

// Unlike the other tables this one belongs to a fixed path of its own and not to the tree of
// objects, so ServeObjects registers it without a FindObject.
const sd_bus_vtable kCache[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", GetItems, 0),
    SD_BUS_VTABLE_END};

} // namespace

// Registers each interface once for all paths below kPrefix; FindObject decides for each path
// whether it is there. No slots are kept, so the registrations last as long as the connection, and
// the bridge they point to has to outlive it: its destructor closes the connection through Leave.
int ServeObjects(sd_bus* bus, AtspiBridge& bridge) {
    int r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[0], kAccessible,
                                       FindObject<Interface::Accessible>, &bridge);
    if (r >= 0)
        r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[1], kApplication,
                                       FindObject<Interface::Application>, &bridge);
    if (r >= 0)
        r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[2], kComponent,
                                       FindObject<Interface::Component>, &bridge);
    if (r >= 0)
        r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[3], kText,
                                       FindObject<Interface::Text>, &bridge);
    if (r >= 0)
        r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[4], kImage,
                                       FindObject<Interface::Image>, &bridge);
    if (r >= 0)
        r = sd_bus_add_fallback_vtable(bus, nullptr, kPrefix, kInterfaceNames[5], kAction,
                                       FindObject<Interface::Action>, &bridge);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                     kCache, &bridge);
    // Negative once a step has failed, with the later ones skipped. JoinAt then drops the
    // connection, and the interfaces registered so far go with it.
    return r;
}

} // namespace pl::atspi
