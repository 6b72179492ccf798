/*
 * Lets the program call sd-bus without being linked to libsystemd. One list of names produces both
 * a table of function pointers and the code that looks each of them up; LoadSdBus fills the table
 * once, and the C functions at the end call through it. They do not test their pointers, so a
 * successful LoadSdBus has to come before the first of them. The variadic ones gather their
 * arguments in a va_list and call the library's va_list form.
 */
#include "sd_bus_loader.h"

#include <cstdarg>
#include <dlfcn.h>
#include <systemd/sd-bus.h>

// A new sd_bus_* call in the bridge needs its name here and its forwarder below; a
// variadic one forwards to its va_list twin, which is the name to list.
#define LV_SD_BUS_FUNCTIONS(X)                                                                     \
    X(sd_bus_add_fallback_vtable)                                                                  \
    X(sd_bus_add_filter)                                                                           \
    X(sd_bus_add_match_async)                                                                      \
    X(sd_bus_add_object_vtable)                                                                    \
    X(sd_bus_call_async)                                                                           \
    X(sd_bus_close_unref)                                                                          \
    X(sd_bus_emit_signalv)                                                                         \
    X(sd_bus_error_set)                                                                            \
    X(sd_bus_get_events)                                                                           \
    X(sd_bus_get_fd)                                                                               \
    X(sd_bus_get_timeout)                                                                          \
    X(sd_bus_get_unique_name)                                                                      \
    X(sd_bus_message_at_end)                                                                       \
    X(sd_bus_message_appendv)                                                                      \
    X(sd_bus_message_close_container)                                                              \
    X(sd_bus_message_enter_container)                                                              \
    X(sd_bus_message_get_bus)                                                                      \
    X(sd_bus_message_get_cookie)                                                                   \
    X(sd_bus_message_get_path)                                                                     \
    X(sd_bus_message_get_reply_cookie)                                                             \
    X(sd_bus_message_get_sender)                                                                   \
    X(sd_bus_message_is_method_error)                                                              \
    X(sd_bus_message_is_signal)                                                                    \
    X(sd_bus_message_new_method_call)                                                              \
    X(sd_bus_message_new_method_return)                                                            \
    X(sd_bus_message_open_container)                                                               \
    X(sd_bus_message_readv)                                                                        \
    X(sd_bus_message_set_auto_start)                                                               \
    X(sd_bus_message_set_expect_reply)                                                             \
    X(sd_bus_message_unref)                                                                        \
    X(sd_bus_new)                                                                                  \
    X(sd_bus_process)                                                                              \
    X(sd_bus_reply_method_returnv)                                                                 \
    X(sd_bus_send)                                                                                 \
    X(sd_bus_set_address)                                                                          \
    X(sd_bus_set_bus_client)                                                                       \
    X(sd_bus_set_connected_signal)                                                                 \
    X(sd_bus_set_method_call_timeout)                                                              \
    X(sd_bus_start)

namespace {

// The types come from the sd-bus header's own declarations, so each pointer matches the function
// it stands for. decltype does not evaluate its operand, so naming a va_list twin that is not
// defined here asks nothing of the linker.
struct Functions {
#define LV_POINTER(name) decltype(&::name) name = nullptr;
    LV_SD_BUS_FUNCTIONS(LV_POINTER)
#undef LV_POINTER
};

// The pointers are null until Load succeeds and stay as they are after that, so the forwarders
// read them without a lock.
Functions sd;

// Keeps looking after a miss, so on false `found` may be partly filled and must not be used.
bool Resolve(void* library, Functions& found) {
    bool all = true;
#define LV_RESOLVE(name)                                                                           \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, #name));                    \
    all = all && found.name;
    LV_SD_BUS_FUNCTIONS(LV_RESOLVE)
#undef LV_RESOLVE
    return all;
}

// The handle stays open for the life of the process: the bridge may call in up to its
// last moment, and what the library holds goes with the process.
bool Load() {
    // RTLD_NOW makes a library with unresolvable symbols fail here, where false can still be
    // returned, and not in a later call. RTLD_LOCAL keeps its names out of the lookups of
    // libraries loaded later.
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    Functions found;
    // The null test has to come first: glibc's dlsym takes a null handle as RTLD_DEFAULT, a search
    // that includes the program itself and could find the forwarders below.
    if (!library || !Resolve(library, found)) return false;
    // Copied only when complete, so `sd` is either all null or all set.
    sd = found;
    return true;
}

} // namespace

namespace pl::atspi {

bool LoadSdBus() {
    // The first call runs Load, and callers on other threads wait for it. A failure is remembered
    // as well, so there is no second try.
    static const bool loaded = Load();
    return loaded;
}

} // namespace pl::atspi

// Set in the vtables that the bridge builds before the library is there; the library only
// checks that it is set.
extern "C" const unsigned sd_bus_object_vtable_format = 242;

extern "C" {

// The forwarders hand on arguments and results as they are, so sd-bus's own rules hold, such as a
// negative errno value for a failure. `sd.` picks the table's member, so the function does not
// call itself.
int sd_bus_add_fallback_vtable(sd_bus* bus, sd_bus_slot** slot, const char* prefix,
                               const char* interface, const sd_bus_vtable* vtable,
                               sd_bus_object_find_t find, void* userdata) {
    return sd.sd_bus_add_fallback_vtable(bus, slot, prefix, interface, vtable, find, userdata);
}

int sd_bus_add_filter(sd_bus* bus, sd_bus_slot** slot, sd_bus_message_handler_t callback,
                      void* userdata) {
    return sd.sd_bus_add_filter(bus, slot, callback, userdata);
}

// The match is requested without waiting; a refusal by the bus arrives in install_callback, not in
// the result.
int sd_bus_add_match_async(sd_bus* bus, sd_bus_slot** slot, const char* match,
                           sd_bus_message_handler_t callback,
                           sd_bus_message_handler_t install_callback, void* userdata) {
    return sd.sd_bus_add_match_async(bus, slot, match, callback, install_callback, userdata);
}

int sd_bus_add_object_vtable(sd_bus* bus, sd_bus_slot** slot, const char* path,
                             const char* interface, const sd_bus_vtable* vtable, void* userdata) {
    return sd.sd_bus_add_object_vtable(bus, slot, path, interface, vtable, userdata);
}

// With `usec` 0 the library uses the connection's default timeout, which
// sd_bus_set_method_call_timeout changes.
int sd_bus_call_async(sd_bus* bus, sd_bus_slot** slot, sd_bus_message* m,
                      sd_bus_message_handler_t callback, void* userdata, uint64_t usec) {
    return sd.sd_bus_call_async(bus, slot, m, callback, userdata, usec);
}

// Returns null, so the caller can clear its pointer in the same statement. Messages still queued
// are not flushed first.
sd_bus* sd_bus_close_unref(sd_bus* bus) {
    return sd.sd_bus_close_unref(bus);
}

int sd_bus_emit_signal(sd_bus* bus, const char* path, const char* interface, const char* member,
                       const char* types, ...) {
    // A variadic function cannot hand on `...` itself, so the arguments travel as a va_list. The
    // result waits in r because va_end has to run before the return.
    va_list ap;
    va_start(ap, types);
    int r = sd.sd_bus_emit_signalv(bus, path, interface, member, types, ap);
    va_end(ap);
    return r;
}

int sd_bus_error_set(sd_bus_error* e, const char* name, const char* message) {
    return sd.sd_bus_error_set(e, name, message);
}

int sd_bus_get_events(sd_bus* bus) {
    return sd.sd_bus_get_events(bus);
}

int sd_bus_get_fd(sd_bus* bus) {
    return sd.sd_bus_get_fd(bus);
}

// The time is a point on the monotonic clock in microseconds, not a span, and UINT64_MAX means
// none, so a poll loop has to convert it.
int sd_bus_get_timeout(sd_bus* bus, uint64_t* timeout_usec) {
    return sd.sd_bus_get_timeout(bus, timeout_usec);
}

int sd_bus_get_unique_name(sd_bus* bus, const char** unique) {
    return sd.sd_bus_get_unique_name(bus, unique);
}

// The library knows the arguments through `types` alone, so each must have the width its code
// says: 't' needs a 64-bit integer, not a plain int.
int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
    va_list ap;
    va_start(ap, types);
    int r = sd.sd_bus_message_appendv(m, types, ap);
    va_end(ap);
    return r;
}

int sd_bus_message_close_container(sd_bus_message* m) {
    return sd.sd_bus_message_close_container(m);
}

sd_bus* sd_bus_message_get_bus(sd_bus_message* m) {
    return sd.sd_bus_message_get_bus(m);
}

// A nonzero `complete` asks about the whole message, zero about the container being read.
int sd_bus_message_at_end(sd_bus_message* m, int complete) {
    return sd.sd_bus_message_at_end(m, complete);
}

int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
    return sd.sd_bus_message_enter_container(m, type, contents);
}

int sd_bus_message_get_cookie(sd_bus_message* m, uint64_t* cookie) {
    return sd.sd_bus_message_get_cookie(m, cookie);
}

const char* sd_bus_message_get_path(sd_bus_message* m) {
    return sd.sd_bus_message_get_path(m);
}

// A reply gives here the cookie that sd_bus_message_get_cookie gives for the call it answers.
int sd_bus_message_get_reply_cookie(sd_bus_message* m, uint64_t* cookie) {
    return sd.sd_bus_message_get_reply_cookie(m, cookie);
}

// The string belongs to the message and goes with its last reference.
const char* sd_bus_message_get_sender(sd_bus_message* m) {
    return sd.sd_bus_message_get_sender(m);
}

int sd_bus_message_is_method_error(sd_bus_message* m, const char* name) {
    return sd.sd_bus_message_is_method_error(m, name);
}

int sd_bus_message_is_signal(sd_bus_message* m, const char* interface, const char* member) {
    return sd.sd_bus_message_is_signal(m, interface, member);
}

int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination,
                                   const char* path, const char* interface, const char* member) {
    return sd.sd_bus_message_new_method_call(bus, m, destination, path, interface, member);
}

int sd_bus_message_new_method_return(sd_bus_message* call, sd_bus_message** m) {
    return sd.sd_bus_message_new_method_return(call, m);
}

int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
    return sd.sd_bus_message_open_container(m, type, contents);
}

// The variadic arguments are pointers to fill. Strings read this way point into the message, so
// they must be copied to outlive it.
int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
    va_list ap;
    va_start(ap, types);
    int r = sd.sd_bus_message_readv(m, types, ap);
    va_end(ap);
    return r;
}

int sd_bus_message_set_auto_start(sd_bus_message* m, int b) {
    return sd.sd_bus_message_set_auto_start(m, b);
}

int sd_bus_message_set_expect_reply(sd_bus_message* m, int b) {
    return sd.sd_bus_message_set_expect_reply(m, b);
}

sd_bus_message* sd_bus_message_unref(sd_bus_message* m) {
    return sd.sd_bus_message_unref(m);
}

int sd_bus_new(sd_bus** ret) {
    return sd.sd_bus_new(ret);
}

// A positive result means that some work was done and more may be waiting, so callers repeat until
// it is 0.
int sd_bus_process(sd_bus* bus, sd_bus_message** r) {
    return sd.sd_bus_process(bus, r);
}

// Builds the reply, appends the values and sends it in one step; an empty `types` makes a reply
// without values.
int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
    va_list ap;
    va_start(ap, types);
    int r = sd.sd_bus_reply_method_returnv(call, types, ap);
    va_end(ap);
    return r;
}

int sd_bus_send(sd_bus* bus, sd_bus_message* m, uint64_t* cookie) {
    return sd.sd_bus_send(bus, m, cookie);
}

// The address, like the bus client and connected signal settings below, has to be set before
// sd_bus_start; the library refuses it afterwards.
int sd_bus_set_address(sd_bus* bus, const char* address) {
    return sd.sd_bus_set_address(bus, address);
}

int sd_bus_set_bus_client(sd_bus* bus, int b) {
    return sd.sd_bus_set_bus_client(bus, b);
}

int sd_bus_set_connected_signal(sd_bus* bus, int b) {
    return sd.sd_bus_set_connected_signal(bus, b);
}

int sd_bus_set_method_call_timeout(sd_bus* bus, uint64_t usec) {
    return sd.sd_bus_set_method_call_timeout(bus, usec);
}

int sd_bus_start(sd_bus* bus) {
    return sd.sd_bus_start(bus);
}

} // extern "C"
