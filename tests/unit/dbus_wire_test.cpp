// The client that asks whether accessibility is on: the D-Bus messages it writes, a bus
// daemon's own signal read in both byte orders, a table of damaged messages, each refused
// with its own error, and the client itself against a bus of the test's own.
#include "dbus_wire.h"
#include "status_watch.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pl::atspi {
namespace {

using wire::Bytes;
using wire::Error;

// Reads two digits at a time, so "6c04" gives the bytes 0x6c and 0x04; a lone digit at the end is
// ignored. std::stoi throws on a pair that starts with no hex digit, and since this runs while the
// constants are being initialised, that would end the program before a test starts.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// org.a11y.Status's IsEnabled switched on, as the accessibility bus's launcher told it and
// the session's bus daemon passed it on.
const Bytes kDaemonsSignal = FromHex("6c04010134000000080000007d00000001016f000d0000002f6f72672f613"
                                     "131792f627573000000020173001f000000"
                                     "6f72672e667265656465736b746f702e444275732e50726f7065727469657"
                                     "300080167000873617b73767d6173000000"
                                     "030173001100000050726f706572746965734368616e67656400000000000"
                                     "00007017300040000003a312e3200000000"
                                     "0f0000006f72672e613131792e53746174757300180000000900000049734"
                                     "56e61626c65640001620000000001000000"
                                     "00000000");

// Bytes laid out by hand, in either byte order.
class Raw {
public:
    explicit Raw(bool big) : big_(big) {}
    Bytes& bytes() { return b_; }
    std::size_t at() const { return b_.size(); }
    // Padding is counted from the start of the buffer, as D-Bus counts it from the start of the
    // message, so a Raw must hold the message from its first byte. At offset 141, Align(8) adds
    // three zeros; at 144 it adds none.
    void Align(std::size_t n) {
        while (b_.size() % n)
            b_.push_back(0);
    }
    void U8(std::uint8_t v) { b_.push_back(v); }
    // Aligns before it writes, so at() taken just before the call may point to padding. To note
    // where the number itself lies, align first or take at() - 4 afterwards.
    void U32(std::uint32_t v) {
        Align(4);
        b_.resize(b_.size() + 4);
        Put(b_.size() - 4, v);
    }
    // Overwrites four bytes already there, without aligning, which is how lengths are filled in
    // once known. With v = 0x12345678 the bytes become 12 34 56 78 in big-endian order and 78 56
    // 34 12 in little-endian; at + 4 must not pass the end of the buffer.
    void Put(std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b_[at + std::size_t(k)] = std::uint8_t(v >> (big_ ? 24 - 8 * k : 8 * k));
    }
    // The length leaves out the closing zero that Text adds: "/p" is written as the length 2 and
    // then three bytes.
    void Str(std::string_view s) {
        U32(std::uint32_t(s.size()));
        Text(s);
    }
    // A signature's length is a single byte, so it needs no alignment and the text cannot be
    // longer than 255 characters.
    void Sig(std::string_view s) {
        U8(std::uint8_t(s.size()));
        Text(s);
    }
    // A header field holding a string of type `type` ('s', 'o' or 'g').
    void Field(std::uint8_t code, char type, std::string_view value) {
        // Each header field is a struct, and D-Bus starts structs on a multiple of 8. The padding
        // therefore comes before the code and belongs to the gap after the previous field.
        Align(8);
        U8(code);
        Sig(std::string(1, type));
        // A 'g' value has a one-byte length and no alignment, whereas 's' and 'o' share the
        // four-byte aligned length.
        type == 'g' ? Sig(value) : Str(value);
    }

private:
    void Text(std::string_view s) {
        b_.insert(b_.end(), s.begin(), s.end());
        b_.push_back(0);
    }
    bool big_;
    Bytes b_;
};

// The daemon's signal laid out again, with where each part that the faults change is.
struct Signal {
    // The members that follow, except big, are offsets into these bytes. They are the same in both
    // byte orders, because the order changes only how a number's four bytes are arranged.
    Bytes bytes;
    bool big = false;
    // The first three are the offsets of numbers in the fixed header, 4, 8 and 12; the two codes
    // are the offsets of the code byte that opens a header field, 96 and 128.
    std::size_t body_length = 0, serial = 0, fields_length = 0, member_code = 0, sender_code = 0;
    // header_gap is the first padding byte after the header fields, status_end the closing zero of
    // the body's first string, and signature the first character of the signature's text, past its
    // length byte.
    std::size_t header_gap = 0, status_length = 0, status_end = 0, signature = 0, boolean = 0;
    std::size_t boolean_gap = 0, body = 0;

    // Lends the bytes to a Raw of the message's own byte order, so that a damaged number is still
    // written the way the reader will read it. The bytes are moved out and back, and their size
    // stays the same.
    void Put(std::size_t at, std::uint32_t v) {
        Raw r(big);
        r.bytes() = std::move(bytes);
        r.Put(at, v);
        bytes = std::move(r.bytes());
    }
};

// Writes each length as zero first and fills it in once the part it measures is complete. Offsets
// are noted on the way, after any padding, so that a fault hits the byte it means to. The whole
// message comes to 196 bytes.
Signal StatusChanged(bool big) {
    Signal s;
    s.big = big;
    Raw r(big);
    for (std::uint8_t b :
         {std::uint8_t(big ? 'B' : 'l'), std::uint8_t(4), std::uint8_t(1), std::uint8_t(1)})
        r.U8(b);
    s.body_length = r.at();
    r.U32(0);
    s.serial = r.at();
    r.U32(8);
    s.fields_length = r.at();
    r.U32(0);
    r.Field(1, 'o', "/org/a11y/bus");
    r.Field(2, 's', "org.freedesktop.DBus.Properties");
    r.Field(8, 'g', "sa{sv}as");
    // The text's eight characters and its closing zero are the last nine bytes written: 94 - 9 =
    // 85.
    s.signature = r.at() - 9; // where "sa{sv}as" starts
    // Aligning here makes at() the offset of the field's code rather than of the padding before
    // it; the Align inside Field then adds nothing.
    r.Align(8);
    s.member_code = r.at();
    r.Field(3, 's', "PropertiesChanged");
    r.Align(8);
    s.sender_code = r.at();
    r.Field(7, 's', ":1.2");
    // The length of the fields stops at the end of the last one and leaves out the padding before
    // the body: 141 - 16 = 125, the 0x7d in the daemon's bytes.
    r.Put(s.fields_length, std::uint32_t(r.at() - wire::kFixedHeader));
    s.header_gap = r.at();
    r.Align(8);
    const std::size_t body = s.body = r.at();
    s.status_length = r.at();
    r.Str("org.a11y.Status");
    s.status_end = r.at() - 1;
    r.U32(0);
    // Taken after the write, since U32 may have padded first; here the number lies at 164.
    const std::size_t length = r.at() - 4;
    // Dictionary entries start on a multiple of 8, and padding before the first one is not part of
    // the array's length. That is why elements is noted after the Align.
    r.Align(8);
    const std::size_t elements = r.at();
    r.Str("IsEnabled");
    r.Sig("b");
    // A boolean takes four bytes, aligned to 4. The variant's signature ends at 185, so three
    // padding bytes lie between it and the value at 188, and one of the faults spoils the first of
    // them.
    s.boolean_gap = r.at();
    r.Align(4);
    s.boolean = r.at();
    r.U32(1);
    // From the first entry at 168 to the end of the boolean at 192 is 24 bytes, the 0x18 in the
    // daemon's message.
    r.Put(length, std::uint32_t(r.at() - elements));
    r.U32(0); // no invalidated properties
    // The body runs from 144 to 196, which is 52 bytes, or 0x34.
    r.Put(s.body_length, std::uint32_t(r.at() - body));
    s.bytes = std::move(r.bytes());
    return s;
}

// Ties the hand-made layout to real bytes. The fault table relies on its offsets, and the
// big-endian form, of which there is no captured sample here, comes from the same steps.
TEST(DbusWire, OurLayoutIsTheDaemons) {
    EXPECT_EQ(StatusChanged(false).bytes, kDaemonsSignal);
}

TEST(DbusWire, ReadsTheSignalInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        wire::Message m;
        ASSERT_EQ(wire::Decode(StatusChanged(big).bytes, m), Error::None);
        EXPECT_EQ(m.type, std::uint8_t(wire::Type::Signal));
        EXPECT_EQ(m.serial, 8u);
        EXPECT_EQ(m.path, "/org/a11y/bus");
        EXPECT_EQ(m.interface, "org.freedesktop.DBus.Properties");
        EXPECT_EQ(m.member, "PropertiesChanged");
        EXPECT_EQ(m.sender, ":1.2");
        EXPECT_EQ(m.signature, "sa{sv}as");
        EXPECT_EQ(wire::FirstString(m), "org.a11y.Status");
        EXPECT_EQ(wire::VariantBoolean(m), std::nullopt); // the body starts with a string
    }
}

// Each call the client makes, written in either order, reads back as it was meant; the
// daemon itself is the other judge (the accessibility tests run against a real one).
TEST(DbusWire, WritesCallsThatReadBack) {
    const wire::Call calls[] = {
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}, 0},
        {"org.a11y.Bus",
         "/org/a11y/bus",
         "org.freedesktop.DBus.Properties",
         "Get",
         {"org.a11y.Status", "IsEnabled"},
         wire::kNoAutoStart},
        {"org.freedesktop.DBus",
         "/org/freedesktop/DBus",
         "org.freedesktop.DBus",
         "AddMatch",
         {"type='signal',arg0='org.a11y.Bus'"},
         wire::kNoReplyExpected},
    };
    for (bool big : {false, true})
        for (const wire::Call& call : calls) {
            SCOPED_TRACE(call.member + (big ? " big-endian" : " little-endian"));
            const Bytes bytes = wire::Encode(call, 77, big);
            std::size_t length = 0;
            // Measure has to find the message's full length from its bytes alone, as
            // FakeBus::Messages relies on it to split a stream into messages.
            ASSERT_EQ(wire::Measure(bytes, length), Error::None);
            EXPECT_EQ(length, bytes.size());
            wire::Message m;
            ASSERT_EQ(wire::Decode(bytes, m), Error::None);
            EXPECT_EQ(m.type, std::uint8_t(wire::Type::MethodCall));
            EXPECT_EQ(m.flags, call.flags);
            EXPECT_EQ(m.serial, 77u);
            EXPECT_EQ(m.big_endian, big);
            EXPECT_EQ(m.destination, call.destination);
            EXPECT_EQ(m.path, call.path);
            EXPECT_EQ(m.interface, call.interface);
            EXPECT_EQ(m.member, call.member);
            // Each argument is a string, so the signature is one 's' per argument: "ss" for Get
            // and empty for Hello.
            EXPECT_EQ(m.signature, std::string(call.args.size(), 's'));
            // Hello has no body, so there is no first string to compare.
            if (!call.args.empty()) {
                EXPECT_EQ(wire::FirstString(m), call.args.front());
            }
        }
}

// A property's value as a Get reply carries it: a variant, whatever it holds.
TEST(DbusWire, TakesABooleanOnlyFromAVariantThatHoldsOne) {
    struct Case {
        const char* type;
        std::uint32_t value;
        std::optional<bool> read;
    };
    for (bool big : {false, true})
        for (const Case& c : {Case{"b", 1, true}, Case{"b", 0, false}, Case{"u", 1, std::nullopt},
                              Case{"i", 0, std::nullopt}}) {
            SCOPED_TRACE(std::string(c.type) + (big ? " big-endian" : " little-endian"));
            Raw r(big);
            for (std::uint8_t b :
                 {std::uint8_t(big ? 'B' : 'l'), std::uint8_t(2), std::uint8_t(1), std::uint8_t(1)})
                r.U8(b);
            // The body's length is written outright: three bytes of signature, one of padding and
            // four of value make 8. This holds for each case, since the types are one letter long
            // and their values take four bytes.
            r.U32(8); // variant: signature of one, zero, padding, the value
            r.U32(5);
            r.U32(0);
            // The reply serial is a number, which Field cannot write, so the field is laid out by
            // hand: padding, code 5, signature "u", value.
            r.Align(8);
            r.U8(5);
            r.Sig("u");
            r.U32(9); // the reply to our call of serial 9
            r.Field(8, 'g', "v");
            r.Put(12, std::uint32_t(r.at() - wire::kFixedHeader));
            r.Align(8);
            r.Sig(c.type);
            r.U32(c.value);
            wire::Message m;
            ASSERT_EQ(wire::Decode(r.bytes(), m), Error::None);
            EXPECT_EQ(m.reply_serial, 9u);
            // The "u" and "i" cases carry the same value bytes as a true and a false boolean, so
            // only the variant's signature can tell them apart.
            EXPECT_EQ(wire::VariantBoolean(m), c.read);
        }
}

// Unknown header fields are read past by their type, however it is made up.
TEST(DbusWire, SkipsUnknownHeaderFieldsOfAnyType) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Raw r(big);
        for (std::uint8_t b :
             {std::uint8_t(big ? 'B' : 'l'), std::uint8_t(4), std::uint8_t(0), std::uint8_t(1)})
            r.U8(b);
        r.U32(0);
        r.U32(3);
        r.U32(0);
        r.Field(1, 'o', "/p");
        r.Align(8); // field 200: a variant holding a{sv} with one entry, a uint16 in it
        r.U8(200);
        r.Sig("v");
        r.Sig("a{sv}");
        r.U32(0);
        // The array's length is at 44 and its first entry at 48. The entry takes 12 bytes: six for
        // the string "k", three for the signature "q", one of padding and two for the number.
        const std::size_t length = r.at() - 4;
        r.Align(8);
        const std::size_t start = r.at();
        r.Str("k");
        r.Sig("q");
        r.Align(2);
        r.U8(0x12), r.U8(0x34);
        r.Put(length, std::uint32_t(r.at() - start));
        r.Align(8); // field 201: (yt)
        r.U8(201);
        r.Sig("(yt)");
        r.Align(8);
        r.U8(7);
        r.Align(8);
        // Two four-byte writes fill the eight bytes of the 't'. Its value is not checked, only
        // that the reader steps over the right number of bytes.
        r.U32(1), r.U32(2);
        // The interface and member come after the unknown fields on purpose: a skip that ended in
        // the wrong place would misread them or miss them.
        r.Field(2, 's', "i.f");
        r.Field(3, 's', "M");
        r.Put(12, std::uint32_t(r.at() - wire::kFixedHeader));
        r.Align(8);
        wire::Message m;
        ASSERT_EQ(wire::Decode(r.bytes(), m), Error::None);
        EXPECT_EQ(m.path, "/p");
        EXPECT_EQ(m.interface, "i.f");
        EXPECT_EQ(m.member, "M");
    }
}

// Each "v" is a variant whose value is the next one, and the innermost holds a single byte.
// Signatures and bytes need no padding, so the chain is unbroken whatever the depth.
Bytes NestedVariants(int depth) {
    Raw r(false);
    for (std::uint8_t b : {std::uint8_t('l'), std::uint8_t(4), std::uint8_t(0), std::uint8_t(1)})
        r.U8(b);
    r.U32(0);
    r.U32(3);
    r.U32(0);
    r.Field(1, 'o', "/p");
    r.Field(2, 's', "i.f");
    r.Field(3, 's', "M");
    r.Align(8);
    r.U8(200);
    for (int i = 0; i < depth; ++i)
        r.Sig("v");
    r.Sig("y");
    r.U8(1);
    r.Put(12, std::uint32_t(r.at() - wire::kFixedHeader));
    r.Align(8);
    return r.bytes();
}

// Depth counts the "v" signatures inside the unknown field: 64 are accepted and one more is
// refused. Without a limit, a reader that recurses could be made to use up its stack by a long
// chain.
TEST(DbusWire, BoundsVariantsInsideVariants) {
    wire::Message m;
    EXPECT_EQ(wire::Decode(NestedVariants(64), m), Error::None);
    EXPECT_EQ(wire::Decode(NestedVariants(65), m), Error::TooDeep);
}

struct Fault {
    const char* name;
    // Changes a freshly built, correct message in place. A damage that uses an offset must do so
    // before it changes the layout ahead of that offset.
    std::function<void(Signal&)> damage;
    Error error;
};

// Many faults work by one byte. Turning the sender's code 7 into 5 makes a reply serial that holds
// a string; turning the member's 3 into 100 makes an unknown field, which is read past, so the
// member is missing. A 0xC3 before the closing zero starts a two-byte UTF-8 character that has no
// second byte. A fields length of header_gap - 17 is 124 instead of 125, which cuts off the
// sender's closing zero yet leaves the body at 144.
const Fault kFaults[] = {
    {"OneByteShort", [](Signal& s) { s.bytes.pop_back(); }, Error::Truncated},
    {"HeaderOnly", [](Signal& s) { s.bytes.resize(wire::kFixedHeader - 1); }, Error::Truncated},
    {"ByteOrder", [](Signal& s) { s.bytes[0] = 'x'; }, Error::BadByteOrder},
    {"Version", [](Signal& s) { s.bytes[3] = 2; }, Error::BadVersion},
    {"TypeZero", [](Signal& s) { s.bytes[1] = 0; }, Error::BadType},
    {"SerialZero", [](Signal& s) { s.Put(s.serial, 0); }, Error::BadSerial},
    {"FieldsBeyondTheLimit", [](Signal& s) { s.Put(s.fields_length, (1u << 26) + 8); },
     Error::TooLong},
    {"BodyBeyondTheLimit", [](Signal& s) { s.Put(s.body_length, 1u << 27); }, Error::TooLong},
    {"StringBeyondTheLimit", [](Signal& s) { s.Put(s.status_length, 0xFFFFFFF0); }, Error::TooLong},
    {"StringLongerThanTheBody", [](Signal& s) { s.Put(s.status_length, 200); }, Error::BadBody},
    {"HeaderPadding", [](Signal& s) { s.bytes[s.header_gap + 1] = 1; }, Error::BadPadding},
    {"BooleanPadding", [](Signal& s) { s.bytes[s.boolean_gap] = 1; }, Error::BadPadding},
    {"StringUnterminated", [](Signal& s) { s.bytes[s.status_end] = 'x'; }, Error::BadString},
    {"StringNotUtf8", [](Signal& s) { s.bytes[s.status_end - 1] = 0xC3; }, Error::BadString},
    {"DictKeyNotBasic", [](Signal& s) { s.bytes[s.signature + 3] = 'v'; }, Error::BadSignature},
    {"StructNeverClosed", [](Signal& s) { s.bytes[s.signature + 2] = '('; }, Error::BadSignature},
    {"BooleanTwo", [](Signal& s) { s.Put(s.boolean, 2); }, Error::BadBoolean},
    {"KnownFieldOfAnotherType", [](Signal& s) { s.bytes[s.sender_code] = 5; }, Error::BadField},
    {"FieldsOverrunTheirArray",
     [](Signal& s) { s.Put(s.fields_length, std::uint32_t(s.header_gap - 17)); }, Error::BadField},
    {"FieldCodeZero", [](Signal& s) { s.bytes[s.sender_code] = 0; }, Error::BadField},
    {"SignalWithoutMember", [](Signal& s) { s.bytes[s.member_code] = 100; }, Error::MissingField},
    {"BodyLongerThanItsSignature",
     [](Signal& s) {
         // The length goes from 52 to 56 and four bytes are added to match, so the message is
         // complete and not merely truncated; the signature accounts for 52 bytes and leaves four
         // over. The size is read before the insert, hence the + 4.
         s.Put(s.body_length, std::uint32_t(s.bytes.size() - s.body + 4));
         s.bytes.insert(s.bytes.end(), 4, 0);
     },
     Error::BadBody},
};

// Found by googletest through argument-dependent lookup. Without it, a failing case would show the
// Fault as a dump of its bytes, since std::function cannot be printed.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class DbusWireFaults : public testing::TestWithParam<std::tuple<Fault, bool>> {};

TEST_P(DbusWireFaults, RefusesTheMessageWithItsError) {
    const auto& [fault, big] = GetParam();
    // Built anew for each case, because the damage is done in place.
    Signal s = StatusChanged(big);
    fault.damage(s);
    wire::Message m;
    const Error e = wire::Decode(s.bytes, m);
    EXPECT_EQ(e, fault.error) << wire::Describe(e);
    // Faults such as BooleanTwo lie in the body, well past the member's name, so this also holds
    // where the header itself could be read.
    EXPECT_TRUE(m.member.empty()) << "a refused message fills nothing";
    EXPECT_NE(wire::Describe(e), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, DbusWireFaults,
                         testing::Combine(testing::ValuesIn(kFaults), testing::Bool()),
                         [](const auto& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, so the byte order is spelled out as a word.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "BigEndian" : "LittleEndian");
                         });

// What the session bus variable may hold: the client takes unix sockets alone, in order.
TEST(BusAddress, TakesTheUnixSocketsInOrder) {
    struct Case {
        const char* list;
        std::vector<UnixAddress> sockets;
        bool foreign;
    };
    // A malformed entry is passed over without spoiling the ones after it, and foreign is set by
    // another transport, not by a malformed entry. An escaped zero byte is refused in a path,
    // which ends at its first zero, but kept in an abstract name, where it is an ordinary byte;
    // the expected string gives its length, 11, so that it is not cut at that zero.
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}, false},
        {"unix:abstract=/tmp/dbus-ABC,guid=0123", {{"/tmp/dbus-ABC", true}}, false},
        {"unix:guid=0123,path=/a%20b%2c", {{"/a b,", false}}, false},
        {"tcp:host=localhost,port=1;unix:path=/s", {{"/s", false}}, true},
        {"unix:path=/one;;unix:abstract=two", {{"/one", false}, {"two", true}}, false},
        {"unix:tmpdir=/tmp", {}, false}, // a server's address, not a client's
        {"unix:path=/bad%2", {}, false},
        {"unix:path=/bad%zz;unix:path=/good", {{"/good", false}}, false},
        {"unix:path=/zero%00inside", {}, false},
        {"unix:abstract=zero%00inside", {{std::string("zero\0inside", 11), true}}, false},
        {"nocolon", {}, false},
        {"unix:path", {}, false},
        {"unixexec:path=/bin/true", {}, true},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Starts as the opposite of what is expected, so the check fails if the call leaves it
        // unset.
        bool foreign = !c.foreign;
        EXPECT_EQ(UnixAddresses(c.list, foreign), c.sockets);
        EXPECT_EQ(foreign, c.foreign);
    }
}

// ---- the client against a bus of the test's own ---------------------------------------------

// A message as a bus sends it, laid out by hand.
struct Sent {
    wire::Type type;
    // Zero stands for no reply serial, just as an empty string below stands for a field left out
    // of the message.
    std::uint32_t reply_serial = 0;
    std::string path, interface, member, error, sender, signature;
    std::function<void(Raw&)> body;
};

// Both lengths start as zero and are filled in at their fixed offsets, 12 for the header fields
// and 4 for the body. The serial is the sender's own and must not be zero, which Decode refuses.
Bytes Build(const Sent& s, std::uint32_t serial, bool big = false) {
    Raw r(big);
    for (std::uint8_t b :
         {std::uint8_t(big ? 'B' : 'l'), std::uint8_t(s.type), std::uint8_t(1), std::uint8_t(1)})
        r.U8(b);
    r.U32(0);
    r.U32(serial);
    r.U32(0);
    if (!s.path.empty()) r.Field(1, 'o', s.path);
    if (!s.interface.empty()) r.Field(2, 's', s.interface);
    if (!s.member.empty()) r.Field(3, 's', s.member);
    if (!s.error.empty()) r.Field(4, 's', s.error);
    if (s.reply_serial) {
        r.Align(8);
        r.U8(5);
        r.Sig("u");
        r.U32(s.reply_serial);
    }
    if (!s.sender.empty()) r.Field(7, 's', s.sender);
    if (!s.signature.empty()) r.Field(8, 'g', s.signature);
    r.Put(12, std::uint32_t(r.at() - wire::kFixedHeader));
    // The body starts on a multiple of 8 and the header is padded to it even when no body follows.
    r.Align(8);
    const std::size_t body = r.at();
    // Calling an empty std::function throws, so a message without a body skips this and its length
    // stays zero.
    if (s.body) s.body(r);
    r.Put(4, std::uint32_t(r.at() - body));
    return r.bytes();
}

Sent Enabled(std::uint32_t reply_serial, bool on) {
    // The lambda copies the flag because it runs later, inside Build. There the "b" signature
    // takes three bytes and U32 pads one, so the body is 8 bytes long.
    return {wire::Type::MethodReturn, reply_serial, "", "", "", "", ":1.2", "v", [on](Raw& r) {
                r.Sig("b");
                r.U32(on);
            }};
}

// The arguments are the name, its old owner and its new one; an empty old owner means that the
// name has just been taken. The sender is left to the caller so that a test can send the same
// signal from a peer.
Sent OwnerChanged(const std::string& sender) {
    return {wire::Type::Signal,
            0,
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus",
            "NameOwnerChanged",
            "",
            sender,
            "sss",
            [](Raw& r) {
                r.Str("org.a11y.Bus");
                r.Str("");
                r.Str(":1.7");
            }};
}

// Listens on an abstract socket of its own; the client's connection is waiting as soon as
// the client is made, and everything the client writes is there once its call returns.
class FakeBus {
public:
    FakeBus() {
        static int count = 0;
        // The process id keeps test processes running side by side apart, and the count does so
        // for the buses made within one process.
        name_ = "lv-status-watch-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The name is copied from the second byte on; the zero left in the first is what marks an
        // abstract address on Linux.
        name_.copy(a.sun_path + 1, name_.size());
        // The length covers the leading zero and the name only. In an abstract address each byte
        // counts, so passing the whole structure's size would make the trailing zeros part of the
        // name, and a client using the plain name would not find it.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        // The result is kept for the tests to assert on, as googletest's ASSERT macros cannot be
        // used in a constructor.
        bound_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
                 listen(listener_, 1) == 0;
    }
    ~FakeBus() {
        if (client_ >= 0) close(client_);
        close(listener_);
    }
    bool bound() const { return bound_; }
    std::string Address() const { return "unix:guid=00,abstract=" + name_; }

    // The authentication line the client sent.
    std::string Accept() {
        // Blocks until a client has connected, so the StatusWatch must be made first. It also sets
        // client_, which Send and Drain need.
        client_ = accept(listener_, nullptr, nullptr);
        Drain();
        return std::string(in_.begin(), in_.end());
    }
    void Send(std::string_view text) {
        // With MSG_NOSIGNAL, writing to a client that has hung up fails this check instead of
        // ending the test program with SIGPIPE.
        ASSERT_EQ(send(client_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    void Send(const Bytes& bytes) {
        ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // The messages the client has written since last asked, after its BEGIN.
    std::vector<wire::Message> Messages() {
        in_.clear();
        Drain();
        std::string_view text(reinterpret_cast<const char*>(in_.data()), in_.size());
        // The seven bytes of BEGIN come once, before the first message; later calls find none and
        // start at 0.
        std::size_t at = text.starts_with("BEGIN\r\n") ? 7 : 0;
        std::vector<wire::Message> out;
        // Takes one message at a time, until Measure can give no length or the message is not all
        // there. Whatever is then left over fails the check after the loop.
        for (std::size_t length = 0;
             wire::Measure(std::span(in_).subspan(at), length) == Error::None &&
             at + length <= in_.size();
             at += length) {
            wire::Message m;
            EXPECT_EQ(wire::Decode(std::span(in_).subspan(at, length), m), Error::None);
            out.push_back(m);
        }
        EXPECT_EQ(at, in_.size()) << "a message the client wrote is cut short";
        return out;
    }
    // The client closed its end.
    bool LetGo() {
        // The end of a stream shows only once the bytes before it have been read, so the buffer is
        // drained first.
        Drain();
        return closed_;
    }

private:
    void Drain() {
        std::uint8_t buffer[4096];
        // A timeout of zero means that this takes what has arrived and does not wait. Before
        // Accept the descriptor is -1, which poll ignores, so nothing is read.
        for (pollfd p{client_, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
            const ssize_t n = read(client_, buffer, sizeof buffer);
            // Zero is the end of the stream; a read error counts as closed too.
            if (n <= 0) {
                closed_ = true;
                return;
            }
            in_.insert(in_.end(), buffer, buffer + n);
        }
    }

    std::string name_;
    int listener_ = -1, client_ = -1;
    bool bound_ = false, closed_ = false;
    Bytes in_;
};

using Answer = StatusWatch::Answer;

// Authenticated, greeted, and asked about the status: the serial of the question.
std::uint32_t Greet(FakeBus& bus, StatusWatch& watch) {
    const std::string auth = bus.Accept();
    EXPECT_EQ(
        auth, std::string(1, '\0') + "AUTH EXTERNAL " + [] {
            std::string hex;
            // The user id is sent as the hex codes of its decimal digits: 1000 becomes "31303030".
            for (char c : std::to_string(getuid())) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", unsigned(c));
                hex += two;
            }
            return hex;
        }() + "\r\n");
    bus.Send("OK 0123456789abcdef0123456789abcdef\r\n");
    EXPECT_EQ(watch.Process(), Answer::None);
    const std::vector<wire::Message> said = bus.Messages();
    std::vector<std::string> members;
    for (const wire::Message& m : said)
        members.push_back(m.member);
    // The client sends all four calls without waiting for the reply to Hello, which this function
    // sends only afterwards.
    EXPECT_EQ(members, (std::vector<std::string>{"Hello", "AddMatch", "AddMatch", "Get"}));
    // The check above does not stop the test, so this keeps said[3] within range; a serial of 0
    // matches no call.
    if (said.size() != 4) return 0;
    const wire::Message& get = said[3];
    EXPECT_EQ(get.destination, "org.a11y.Bus");
    EXPECT_EQ(get.flags & wire::kNoAutoStart, wire::kNoAutoStart) << "it may start the service";
    // The reply to Hello names the client. It is left unread here, so the caller's next Process
    // meets it ahead of whatever the test sends.
    bus.Send(Build({wire::Type::MethodReturn, said[0].serial, "", "", "", "",
                    "org.freedesktop.DBus", "s", [](Raw& r) { r.Str(":1.9"); }},
                   1));
    return get.serial;
}

TEST(StatusWatch, FollowsTheStatusAsTheBusTellsIt) {
    FakeBus bus;
    ASSERT_TRUE(bus.bound());
    StatusWatch watch(bus.Address());
    const std::uint32_t get = Greet(bus, watch);
    bus.Send(Build(Enabled(get, true), 2));
    EXPECT_EQ(watch.Process(), Answer::On);
    // Switched off: the launcher's signal, and the client asks again.
    bus.Send(StatusChanged(true).bytes);
    // The signal says that IsEnabled is 1, yet the test goes on to answer false and expects Off:
    // the signal only prompts a new question, and the reply decides.
    EXPECT_EQ(watch.Process(), Answer::None);
    const std::vector<wire::Message> again = bus.Messages();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].member, "Get");
    // Must carry the new question's serial, not the first one's. It is big-endian while the
    // earlier reply was little-endian, so the byte order may change from message to message.
    bus.Send(Build(Enabled(again[0].serial, false), 3, true));
    EXPECT_EQ(watch.Process(), Answer::Off);
    EXPECT_TRUE(watch.open());
}

TEST(StatusWatch, TellsAnAbsentServiceAndAsksAgainWhenItComes) {
    FakeBus bus;
    ASSERT_TRUE(bus.bound());
    StatusWatch watch(bus.Address());
    const std::uint32_t get = Greet(bus, watch);
    bus.Send(Build({wire::Type::Error, get, "", "", "", "org.freedesktop.DBus.Error.NameHasNoOwner",
                    "org.freedesktop.DBus", "s", [](Raw& r) { r.Str("nobody"); }},
                   2));
    EXPECT_EQ(watch.Process(), Answer::NoService);
    // Only the bus may tell who owns a name: a peer's word is not taken.
    bus.Send(Build(OwnerChanged(":1.5"), 3));
    EXPECT_EQ(watch.Process(), Answer::None);
    // Besides giving no answer, the peer's signal must not make the client ask again.
    EXPECT_TRUE(bus.Messages().empty());
    bus.Send(Build(OwnerChanged("org.freedesktop.DBus"), 4));
    EXPECT_EQ(watch.Process(), Answer::None);
    const std::vector<wire::Message> again = bus.Messages();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].member, "Get");
}

// A message too long to keep is read past; the next one still counts.
TEST(StatusWatch, ReadsPastAMessageTooLongToKeep) {
    FakeBus bus;
    ASSERT_TRUE(bus.bound());
    StatusWatch watch(bus.Address());
    const std::uint32_t get = Greet(bus, watch);
    bus.Send(Build({wire::Type::Signal, 0, "/x", "a.b", "Long", "", ":1.5", "s",
                    [](Raw& r) { r.Str(std::string(70'000, 'x')); }},
                   2));
    bus.Send(Build(Enabled(get, true), 3));
    Answer answer = Answer::None;
    // A long message may take several calls to read past, and None is what they return meanwhile.
    // The limit of four makes a client that gets stuck fail instead of looping for ever.
    for (int turn = 0; turn < 4 && answer == Answer::None; ++turn)
        answer = watch.Process();
    EXPECT_EQ(answer, Answer::On);
}

TEST(StatusWatch, DropsABusThatTalksNonsense) {
    struct Case {
        const char* name;
        std::function<void(FakeBus&)> talk;
    };
    const Case cases[] = {
        {"AuthenticationRefused", [](FakeBus& b) { b.Send("REJECTED EXTERNAL\r\n"); }},
        {"NoLineAtAll", [](FakeBus& b) { b.Send(std::string(600, 'x')); }},
        {"NoMessage",
         [](FakeBus& b) {
             b.Send("OK 0123456789abcdef0123456789abcdef\r\n");
             // The length 4 is given because the text holds a zero byte, at which a plain C string
             // would end. With 20 more bytes there are 24, more than the 16 of the fixed header,
             // so the client has enough to judge the version.
             b.Send(std::string("l\x02\x00\x09", 4) + std::string(20, 'x')); // version 9
         }},
        {"HelloRefused",
         [](FakeBus& b) {
             b.Send("OK 0123456789abcdef0123456789abcdef\r\n");
             // Replies to serial 1, on the expectation that Hello is the client's first call and
             // is numbered so.
             b.Send(Build({wire::Type::Error,
                           1,
                           "",
                           "",
                           "",
                           "org.freedesktop.DBus.Error.Failed",
                           "org.freedesktop.DBus",
                           "",
                           {}},
                          1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBus bus;
        ASSERT_TRUE(bus.bound());
        StatusWatch watch(bus.Address());
        bus.Accept();
        c.talk(bus);
        // The second turn lets a client that took only the authentication line in the first go on
        // to the message, and checks that one already closed can still be asked.
        for (int turn = 0; turn < 2; ++turn)
            EXPECT_EQ(watch.Process(), Answer::None);
        EXPECT_FALSE(watch.open());
        EXPECT_TRUE(bus.LetGo());
    }
}

TEST(StatusWatch, TellsWhereNoSocketTookTheConnection) {
    struct Case {
        std::string address;
        Answer answer;
    };
    const Case cases[] = {
        {"unix:abstract=lv-status-watch-test-nobody-" + std::to_string(getpid()),
         Answer::Unreachable},
        {"unix:path=/nonexistent/bus", Answer::Unreachable},
        {"tcp:host=127.0.0.1,port=9", Answer::Foreign}, // tried by no one but the bridge
        {"", Answer::Unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        StatusWatch watch(c.address);
        EXPECT_FALSE(watch.open());
        // The reason is told by the first Process after the failed connection and only once; the
        // next call has nothing new to say.
        EXPECT_EQ(watch.Process(), c.answer);
        EXPECT_EQ(watch.Process(), Answer::None);
    }
}

} // namespace
} // namespace pl::atspi
