// The Wayland client libraries, loaded when the program starts on Wayland and not before, as
// the screen readers' bridge loads its bus library: a start on X11 maps none of them. Every
// call goes through this table; the protocols' inline functions, included after the macros
// below, call through it too.
#pragma once

// The libraries' own declarations first, untouched by the macros.
#include <string>
#include <wayland-client-core.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

namespace pl::wayland {

// clang-format off
#define PL_WL_CLIENT(F)                                                                         \
    F(wl_display_connect) F(wl_display_disconnect) F(wl_display_get_fd)                         \
    F(wl_display_dispatch_pending) F(wl_display_prepare_read) F(wl_display_read_events)         \
    F(wl_display_cancel_read) F(wl_display_flush) F(wl_display_roundtrip)                       \
    F(wl_display_get_error) F(wl_display_get_protocol_error)                                    \
    F(wl_proxy_marshal_flags) F(wl_proxy_add_listener) F(wl_proxy_destroy)                      \
    F(wl_proxy_get_version) F(wl_proxy_set_user_data) F(wl_proxy_get_user_data)                \
    F(wl_log_set_handler_client)
#define PL_WL_CURSOR(F)                                                                         \
    F(wl_cursor_theme_load) F(wl_cursor_theme_destroy) F(wl_cursor_theme_get_cursor)            \
    F(wl_cursor_image_get_buffer)
#define PL_XKB(F)                                                                               \
    F(xkb_context_new) F(xkb_context_unref) F(xkb_keymap_new_from_string) F(xkb_keymap_unref)   \
    F(xkb_state_new) F(xkb_state_unref) F(xkb_state_update_mask) F(xkb_state_key_get_one_sym)   \
    F(xkb_state_mod_name_is_active) F(xkb_keysym_get_name)
// clang-format on

// Each field is its function's name with a trailing underscore, which no macro below spells.
struct Api {
#define PL_POINTER(name) decltype(&::name) name##_ = nullptr;
    PL_WL_CLIENT(PL_POINTER)
    PL_WL_CURSOR(PL_POINTER)
    PL_XKB(PL_POINTER)
#undef PL_POINTER
};
extern Api api;

// Loads the three libraries once; false, with why, where one of them or a function is missing.
bool LoadApi(std::string& why);

} // namespace pl::wayland

// From here on the names call through the table: one line for each of the lists above.
#define PL_REDIRECT(name) (*::pl::wayland::api.name##_)
#define wl_display_connect PL_REDIRECT(wl_display_connect)
#define wl_display_disconnect PL_REDIRECT(wl_display_disconnect)
#define wl_display_get_fd PL_REDIRECT(wl_display_get_fd)
#define wl_display_dispatch_pending PL_REDIRECT(wl_display_dispatch_pending)
#define wl_display_prepare_read PL_REDIRECT(wl_display_prepare_read)
#define wl_display_read_events PL_REDIRECT(wl_display_read_events)
#define wl_display_cancel_read PL_REDIRECT(wl_display_cancel_read)
#define wl_display_flush PL_REDIRECT(wl_display_flush)
#define wl_display_roundtrip PL_REDIRECT(wl_display_roundtrip)
#define wl_display_get_error PL_REDIRECT(wl_display_get_error)
#define wl_display_get_protocol_error PL_REDIRECT(wl_display_get_protocol_error)
#define wl_proxy_marshal_flags PL_REDIRECT(wl_proxy_marshal_flags)
#define wl_proxy_add_listener PL_REDIRECT(wl_proxy_add_listener)
#define wl_proxy_destroy PL_REDIRECT(wl_proxy_destroy)
#define wl_proxy_get_version PL_REDIRECT(wl_proxy_get_version)
#define wl_proxy_set_user_data PL_REDIRECT(wl_proxy_set_user_data)
#define wl_proxy_get_user_data PL_REDIRECT(wl_proxy_get_user_data)
#define wl_log_set_handler_client PL_REDIRECT(wl_log_set_handler_client)
#define wl_cursor_theme_load PL_REDIRECT(wl_cursor_theme_load)
#define wl_cursor_theme_destroy PL_REDIRECT(wl_cursor_theme_destroy)
#define wl_cursor_theme_get_cursor PL_REDIRECT(wl_cursor_theme_get_cursor)
#define wl_cursor_image_get_buffer PL_REDIRECT(wl_cursor_image_get_buffer)
#define xkb_context_new PL_REDIRECT(xkb_context_new)
#define xkb_context_unref PL_REDIRECT(xkb_context_unref)
#define xkb_keymap_new_from_string PL_REDIRECT(xkb_keymap_new_from_string)
#define xkb_keymap_unref PL_REDIRECT(xkb_keymap_unref)
#define xkb_state_new PL_REDIRECT(xkb_state_new)
#define xkb_state_unref PL_REDIRECT(xkb_state_unref)
#define xkb_state_update_mask PL_REDIRECT(xkb_state_update_mask)
#define xkb_state_key_get_one_sym PL_REDIRECT(xkb_state_key_get_one_sym)
#define xkb_state_mod_name_is_active PL_REDIRECT(xkb_state_mod_name_is_active)
#define xkb_keysym_get_name PL_REDIRECT(xkb_keysym_get_name)

// The protocols, whose inline functions now call through the table.
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wayland-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"
