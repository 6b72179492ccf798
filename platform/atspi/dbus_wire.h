// D-Bus messages as they go over the wire, for the one small client that asks the session bus
// whether accessibility is on (status_watch.cpp): method calls with string arguments written,
// any message read strictly and the few body values the client needs taken from it.
//
// Does: both byte orders, every header field (unknown ones skipped by their signature), the
// alignment and the zero padding, the lengths held to the protocol's limits before anything is
// kept, the body checked against its signature. Does not: file descriptors, or any body value
// beyond a leading string and a variant holding a boolean. Knows no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pl::atspi::wire {

using Bytes = std::vector<std::uint8_t>;

// The first error found in a message; each has a text (Describe).
enum class Error {
    None,
    Truncated,    // fewer bytes than the message's lengths say
    BadByteOrder, // neither 'l' nor 'B'
    BadVersion,   // not protocol version 1
    BadType,      // message type 0
    BadSerial,    // serial 0
    TooLong,      // a length beyond the protocol's limits
    BadPadding,   // an alignment gap that is not zeros
    BadString,    // no terminating zero, a zero inside, or not UTF-8
    BadSignature, // a signature that is not well-formed
    BadBoolean,   // a boolean other than 0 or 1
    BadField,     // a known header field of the wrong type, or fields that overrun
    MissingField, // a field the message's type needs is not there
    TooDeep,      // variants inside variants beyond the protocol's depth
    BadBody,      // the body does not hold what its signature says, exactly
};

const char* Describe(Error e);

enum class Type : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

inline constexpr std::uint8_t kNoReplyExpected = 0x1;
inline constexpr std::uint8_t kNoAutoStart = 0x2;

// The protocol's limits: a whole message, and the header field array within it.
inline constexpr std::size_t kMaxMessage = std::size_t(1) << 27;
inline constexpr std::size_t kMaxArray = std::size_t(1) << 26;
inline constexpr std::size_t kFixedHeader = 16;

struct Message {
    std::uint8_t type = 0; // a Type, or a later one to be ignored
    std::uint8_t flags = 0;
    std::uint32_t serial = 0, reply_serial = 0;
    std::string path, interface, member, error_name, destination, sender, signature;
    bool big_endian = false;
    Bytes body;
};

// A method call whose arguments are all strings.
struct Call {
    std::string destination, path, interface, member;
    std::vector<std::string> args;
    std::uint8_t flags = 0;
};

Bytes Encode(const Call& call, std::uint32_t serial, bool big_endian = false);

// The whole length of the message that `start` begins with, from its first kFixedHeader bytes
// (Truncated while there are fewer), or the error that makes it unreadable.
Error Measure(std::span<const std::uint8_t> start, std::size_t& length);

// `bytes` is exactly one message.
Error Decode(std::span<const std::uint8_t> bytes, Message& out);

// The body's first value where it is a string (a signal's arg0).
std::optional<std::string> FirstString(const Message& m);
// The body's first value where it is a variant holding a boolean (a property's value).
std::optional<bool> VariantBoolean(const Message& m);

} // namespace pl::atspi::wire
