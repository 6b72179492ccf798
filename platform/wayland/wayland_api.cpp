/*
 * Fills the table `api` with function pointers from three shared libraries, opened in turn until
 * one fails. LoadApi must return true before a call goes through the table, whose fields start
 * null; the outcome is kept, so later calls only repeat it.
 */
#include "wayland_api.h"

#include <dlfcn.h>

namespace pl::wayland {

Api api;

namespace {

void* Open(const char* file, std::string& why) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) why = std::string("cannot load ") + file;
    return library;
}

template <class F> bool Find(void* library, const char* name, F& out, std::string& why) {
    out = reinterpret_cast<F>(dlsym(library, name));
    if (!out) why = std::string("the Wayland libraries lack ") + name;
    return out != nullptr;
}

} // namespace

bool LoadApi(std::string& why) {
    static int loaded = 0; // 1: yes, -1: tried and failed
    static std::string failure;
    if (loaded) return why = failure, loaded > 0;
    void* client = Open("libwayland-client.so.0", failure);
    void* cursor = client ? Open("libwayland-cursor.so.0", failure) : nullptr;
    void* xkb = cursor ? Open("libxkbcommon.so.0", failure) : nullptr;
    bool ok = xkb != nullptr;
// Once ok is false nothing more is looked up, so failure keeps the first cause and a null handle
// is never searched.
#define PL_FIND_IN(library)                                                                        \
    [&](const char* name, auto& field) { ok = ok && Find(library, name, field, failure); }
    auto in_client = PL_FIND_IN(client);
    auto in_cursor = PL_FIND_IN(cursor);
    auto in_xkb = PL_FIND_IN(xkb);
#undef PL_FIND_IN
// # and ## take the name unexpanded, so the header's redirecting macros leave it alone:
// wl_proxy_destroy is looked up as spelt and stored in wl_proxy_destroy_.
#define PL_LOOKUP_CLIENT(name) in_client(#name, api.name##_);
#define PL_LOOKUP_CURSOR(name) in_cursor(#name, api.name##_);
#define PL_LOOKUP_XKB(name) in_xkb(#name, api.name##_);
    PL_WL_CLIENT(PL_LOOKUP_CLIENT)
    PL_WL_CURSOR(PL_LOOKUP_CURSOR)
    PL_XKB(PL_LOOKUP_XKB)
#undef PL_LOOKUP_CLIENT
#undef PL_LOOKUP_CURSOR
#undef PL_LOOKUP_XKB
    loaded = ok ? 1 : -1;
    why = failure;
    return ok;
}

} // namespace pl::wayland
