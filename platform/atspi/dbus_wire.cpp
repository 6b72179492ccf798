/*
 * Turns received bytes into checked messages and string-only calls into bytes. Decode takes the
 * total length from Measure, reads the header fields, then checks the body against the signature
 * those fields gave, so the fields have to come first. A Reader does the walking: it moves a
 * position through borrowed bytes while an index moves through the signature beside it. Encode
 * uses a Writer, which leaves zeros for the two lengths and patches them once the parts are
 * written.
 */
#include "dbus_wire.h"

#include "utf8.h"

#include <string_view>

namespace pl::atspi::wire {
namespace {

constexpr int kMaxContainers = 32; // arrays, and structs, each
constexpr int kMaxVariants = 64;

// `to` has to be a power of two, as the mask clears the bits below it. Aligned(13, 8) is 20 with
// the low three bits cleared, so 16; Aligned(16, 8) stays 16.
constexpr std::size_t Aligned(std::size_t at, std::size_t to) {
    return (at + to - 1) & ~(to - 1);
}

bool IsBasic(char c) {
    return std::string_view("ybnqiuxtdsogh").find(c) != std::string_view::npos;
}

// One complete type at s[i], with i moved past it.
bool CompleteType(std::string_view s, std::size_t& i, int arrays, int structs) {
    // `arrays` and `structs` count the containers around this type. After false, i stands wherever
    // the check stopped and means nothing.
    if (i >= s.size()) return false;
    const char c = s[i++];
    if (IsBasic(c) || c == 'v') return true;
    if (c == 'a' && arrays < kMaxContainers) {
        if (i >= s.size() || s[i] != '{') return CompleteType(s, i, arrays + 1, structs);
        // A dict entry is accepted only here, straight after 'a', and counts as a struct. In
        // "a{sv}", i goes from 1 at '{' to 2, past the key to 3, past 'v' to 4 and past '}' to 5.
        if (++i >= s.size() || !IsBasic(s[i++]) || structs >= kMaxContainers ||
            !CompleteType(s, i, arrays + 1, structs + 1))
            return false;
        return i < s.size() && s[i++] == '}';
    }
    // An 'a' beyond the array limit also ends up here and is refused like an unknown code. "()" is
    // refused because a struct needs a member.
    if (c != '(' || structs >= kMaxContainers || (i < s.size() && s[i] == ')')) return false;
    while (i < s.size() && s[i] != ')')
        if (!CompleteType(s, i, arrays, structs + 1)) return false;
    return i < s.size() && s[i++] == ')';
}

// An empty signature and "ss" both pass here; SingleCompleteType refuses both.
bool WellFormedSignature(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!CompleteType(s, i, 0, 0)) return false;
    return true;
}

bool SingleCompleteType(std::string_view s) {
    std::size_t i = 0;
    return CompleteType(s, i, 0, 0) && i == s.size();
}

std::size_t AlignmentOf(char c) {
    switch (c) {
    case 'n':
    case 'q':
        return 2;
    case 'b':
    case 'i':
    case 'u':
    case 'h':
    case 's':
    case 'o':
    case 'a':
        return 4;
    case 'x':
    case 't':
    case 'd':
    case '(':
    case '{':
        return 8;
    }
    return 1; // y, g, v
}

// Returns from the enclosing function, which must itself return Error. e_ lives only inside the
// if, so one function can use this several times.
#define LV_TRY(call)                                                                               \
    if (Error e_ = (call); e_ != Error::None) return e_

// Values read in the message's byte order, at offsets from the message's start (or from the
// body's, which is aligned to 8 and so keeps every alignment).
class Reader {
public:
    // The bytes must outlive the reader, and `pos` may not lie beyond their end, or the
    // subtraction in Take would wrap.
    Reader(std::span<const std::uint8_t> bytes, bool big, std::size_t pos = 0)
        : bytes_(bytes), big_(big), pos_(pos) {}
    std::size_t pos() const { return pos_; }
    bool AtEnd() const { return pos_ == bytes_.size(); }

    Error Align(std::size_t to) {
        const std::size_t end = Aligned(pos_, to);
        if (end > bytes_.size()) return Error::Truncated;
        for (; pos_ < end; ++pos_)
            if (bytes_[pos_] != 0) return Error::BadPadding;
        return Error::None;
    }
    Error Take(std::size_t n, const std::uint8_t*& at) {
        if (bytes_.size() - pos_ < n) return Error::Truncated;
        at = bytes_.data() + pos_;
        pos_ += n;
        return Error::None;
    }
    Error Skip(std::size_t size) {
        const std::uint8_t* at = nullptr;
        LV_TRY(Align(size));
        return Take(size, at);
    }
    Error U8(std::uint8_t& v) {
        const std::uint8_t* at = nullptr;
        LV_TRY(Take(1, at));
        v = *at;
        return Error::None;
    }
    Error U32(std::uint32_t& v) {
        const std::uint8_t* p = nullptr;
        LV_TRY(Align(4));
        LV_TRY(Take(4, p));
        // The casts come before the shifts by 24 because a promoted byte is an int, which cannot
        // hold a top byte of 128 or more.
        v = big_ ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | p[2] << 8 | p[3]
                 : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | p[1] << 8 | p[0];
        return Error::None;
    }
    Error String(std::string& out) {
        std::uint32_t length = 0;
        LV_TRY(U32(length));
        // Tested before Text adds one for the terminator, so that sum cannot wrap.
        if (length >= kMaxMessage) return Error::TooLong;
        return Text(length, out);
    }
    Error Signature(std::string& out) {
        std::uint8_t length = 0;
        LV_TRY(U8(length));
        LV_TRY(Text(length, out));
        return WellFormedSignature(out) ? Error::None : Error::BadSignature;
    }
    // One complete type of the well-formed signature `s` at s[i]; i moves past it.
    Error Value(std::string_view s, std::size_t& i, int variants) {
        // `s` must have been checked already, as i is not tested against its end here. Strings are
        // read into `text` for their checks alone and then dropped. `variants` counts the variants
        // around this value.
        const char c = s[i++];
        std::string text;
        switch (c) {
        case 'y':
            return Skip(1);
        case 'n':
        case 'q':
            return Skip(2);
        case 'x':
        case 't':
        case 'd':
            return Skip(8);
        case 'i':
        case 'u':
        case 'h':
            return Value32();
        case 'b':
            return Boolean();
        case 's':
        case 'o':
            return String(text);
        case 'g':
            return Signature(text);
        case 'v':
            return Variant(variants);
        case 'a':
            return Array(s, i, variants);
        }
        LV_TRY(Align(8)); // a struct or a dict entry
        // Nested calls move i past their own closing brackets, so the first one seen here belongs
        // to this struct or entry.
        while (s[i] != ')' && s[i] != '}')
            LV_TRY(Value(s, i, variants));
        ++i;
        return Error::None;
    }
    Error Boolean(bool* out = nullptr) {
        std::uint32_t v = 0;
        LV_TRY(U32(v));
        if (v > 1) return Error::BadBoolean;
        if (out) *out = v == 1;
        return Error::None;
    }
    // No rules beyond their size.
    Error Value32() {
        std::uint32_t ignored = 0;
        return U32(ignored);
    }

private:
    Error Text(std::size_t length, std::string& out) {
        const std::uint8_t* at = nullptr;
        LV_TRY(Take(length + 1, at));
        // `out` is filled before the checks, so after an error it may hold bad text and has to be
        // discarded.
        out.assign(reinterpret_cast<const char*>(at), length);
        if (at[length] != 0 || out.find('\0') != std::string::npos || !utf8::WellFormed(out))
            return Error::BadString;
        return Error::None;
    }
    Error Variant(int variants) {
        std::string inner;
        LV_TRY(Signature(inner));
        if (!SingleCompleteType(inner)) return Error::BadSignature;
        // The outermost variant arrives with 0, so 64 may be nested and the 65th is refused. This
        // bounds the recursion, since each variant brings its own signature with fresh array and
        // struct limits.
        if (variants >= kMaxVariants) return Error::TooDeep;
        std::size_t j = 0;
        return Value(inner, j, variants + 1);
    }
    Error Array(std::string_view s, std::size_t& i, int variants) {
        std::uint32_t length = 0;
        LV_TRY(U32(length));
        if (length > kMaxArray) return Error::TooLong;
        // The gap before the elements is there even for an empty array and is not counted in
        // `length`. For "ax" at offset 0 with one element, bytes 0 to 3 hold the length 8, bytes 4
        // to 7 are the gap and `end` is 16.
        LV_TRY(Align(AlignmentOf(s[i])));
        if (bytes_.size() - pos_ < length) return Error::Truncated;
        const std::size_t element = i, end = pos_ + length;
        // Stepping back to the 'a' matters for dict entries: CompleteType accepts "a{sv}" but not
        // a bare "{sv}".
        --i; // past the whole array's type, for an empty array too
        CompleteType(s, i, 0, 0);
        while (pos_ < end) {
            std::size_t j = element;
            LV_TRY(Value(s, j, variants));
        }
        // An element is bounded by the reader's bytes, not by `end`, so the last one can run past
        // it; that is caught here.
        return pos_ == end ? Error::None : Error::BadBody;
    }

    std::span<const std::uint8_t> bytes_;
    bool big_;
    std::size_t pos_;
};

// Builds one message from its first byte: gaps are counted from the start of bytes_, so nothing
// may stand before the message.
class Writer {
public:
    explicit Writer(bool big) : big_(big) {}
    Bytes& bytes() { return bytes_; }
    void Align(std::size_t to) { bytes_.resize(Aligned(bytes_.size(), to), 0); }
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U32(std::uint32_t v) {
        Align(4);
        bytes_.resize(bytes_.size() + 4);
        Patch(bytes_.size() - 4, v);
    }
    // Overwrites four bytes that must already exist. 0x01020304 becomes 1, 2, 3, 4 in big-endian
    // order and 4, 3, 2, 1 in little-endian.
    void Patch(std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes_[at + std::size_t(k)] = std::uint8_t(v >> (big_ ? 24 - 8 * k : 8 * k));
    }
    void String(const std::string& s) {
        U32(std::uint32_t(s.size()));
        Text(s);
    }
    void Signature(const std::string& s) {
        U8(std::uint8_t(s.size()));
        Text(s);
    }
    // An empty value writes no field. After the alignment, the code, the signature's length, the
    // type and its zero take four bytes, so a string's length follows without a gap.
    void Field(std::uint8_t code, char type, const std::string& value) {
        if (value.empty()) return;
        Align(8);
        U8(code);
        Signature(std::string(1, type));
        type == 'g' ? Signature(value) : String(value);
    }

private:
    void Text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
    }
    Bytes bytes_;
    bool big_;
};

// These values go on the wire as they are, running from 1 to 9, so a name inserted in the middle
// would shift those after it.
enum Field : std::uint8_t {
    kPath = 1,
    kInterface,
    kMember,
    kErrorName,
    kReplySerial,
    kDestination,
    kSender,
    kSignature,
    kUnixFds,
};

// The string that header field `code` fills, with its type; null for the others.
std::string* TextField(Message& m, std::uint8_t code, char& type) {
    type = code == kPath ? 'o' : code == kSignature ? 'g' : 's';
    switch (code) {
    case kPath:
        return &m.path;
    case kInterface:
        return &m.interface;
    case kMember:
        return &m.member;
    case kErrorName:
        return &m.error_name;
    case kDestination:
        return &m.destination;
    case kSender:
        return &m.sender;
    case kSignature:
        return &m.signature;
    }
    return nullptr;
}

// Known fields must have their own type; unknown ones are read past.
Error ReadField(Reader& r, Message& m) {
    std::uint8_t code = 0;
    std::string type;
    LV_TRY(r.Align(8));
    LV_TRY(r.U8(code));
    LV_TRY(r.Signature(type));
    if (!SingleCompleteType(type)) return Error::BadSignature;
    char wanted = 0;
    if (std::string* text = TextField(m, code, wanted)) {
        if (type != std::string(1, wanted)) return Error::BadField;
        return wanted == 'g' ? r.Signature(*text) : r.String(*text);
    }
    if (code == kReplySerial || code == kUnixFds) {
        std::uint32_t value = 0;
        if (type != "u") return Error::BadField;
        LV_TRY(r.U32(value));
        if (code == kReplySerial) m.reply_serial = value;
        return Error::None;
    }
    // Code 0 is an error, unlike an unknown code, whose value is walked by its own signature and
    // dropped.
    if (code == 0) return Error::BadField;
    std::size_t i = 0;
    return r.Value(type, i, 0);
}

Error ReadFields(std::span<const std::uint8_t> header, bool big, Message& m) {
    // The span begins at the message's first byte and reading at 16, so alignment is still counted
    // from the message's start.
    Reader r(header, big, kFixedHeader);
    while (!r.AtEnd()) {
        Error e = ReadField(r, m);
        if (e == Error::Truncated) return Error::BadField; // a field past the array's end
        if (e != Error::None) return e;
    }
    return Error::None;
}

Error CheckBody(const Message& m) {
    Reader r(m.body, m.big_endian);
    // The signature is empty or came through Reader::Signature, so it has the form Value needs. An
    // empty one skips the loop and demands an empty body.
    for (std::size_t i = 0; i < m.signature.size();) {
        Error e = r.Value(m.signature, i, 0);
        if (e == Error::Truncated) return Error::BadBody;
        if (e != Error::None) return e;
    }
    return r.AtEnd() ? Error::None : Error::BadBody;
}

bool HasWhatItsTypeNeeds(const Message& m) {
    // Absent fields are still empty or 0, so a field sent empty counts as missing too. A method
    // call may leave out its interface.
    switch (Type(m.type)) {
    case Type::MethodCall:
        return !m.path.empty() && !m.member.empty();
    case Type::Signal:
        return !m.path.empty() && !m.interface.empty() && !m.member.empty();
    case Type::Error:
        return !m.error_name.empty() && m.reply_serial != 0;
    case Type::MethodReturn:
        return m.reply_serial != 0;
    }
    return true; // a later type, which the reader ignores
}

} // namespace

const char* Describe(Error e) {
    switch (e) {
    case Error::None:
        return "no error";
    case Error::Truncated:
        return "the message ends before its lengths say";
    case Error::BadByteOrder:
        return "the byte order is neither 'l' nor 'B'";
    case Error::BadVersion:
        return "the protocol version is not 1";
    case Error::BadType:
        return "the message type is 0";
    case Error::BadSerial:
        return "the serial is 0";
    case Error::TooLong:
        return "a length is beyond the protocol's limits";
    case Error::BadPadding:
        return "alignment padding is not zeros";
    case Error::BadString:
        return "a string is not terminated, holds a zero or is not UTF-8";
    case Error::BadSignature:
        return "a signature is not well-formed";
    case Error::BadBoolean:
        return "a boolean is neither 0 nor 1";
    case Error::BadField:
        return "a header field has the wrong type or overruns the fields";
    case Error::MissingField:
        return "a header field the message's type needs is missing";
    case Error::TooDeep:
        return "variants are nested too deeply";
    case Error::BadBody:
        return "the body does not match its signature";
    }
    return nullptr;
}

Bytes Encode(const Call& call, std::uint32_t serial, bool big_endian) {
    Writer w(big_endian);
    for (std::uint8_t b : {std::uint8_t(big_endian ? 'B' : 'l'), std::uint8_t(Type::MethodCall),
                           call.flags, std::uint8_t(1)})
        w.U8(b);
    w.U32(0); // the body's length, once known
    w.U32(serial);
    w.U32(0); // the fields' length, once known
    w.Field(kPath, 'o', call.path);
    w.Field(kInterface, 's', call.interface);
    w.Field(kMember, 's', call.member);
    w.Field(kDestination, 's', call.destination);
    w.Field(kSignature, 'g', std::string(call.args.size(), 's'));
    // Patched before the padding is added, because the fields' length leaves out the gap before
    // the body. Offset 12 follows four single bytes, the body's length and the serial.
    w.Patch(12, std::uint32_t(w.bytes().size() - kFixedHeader));
    w.Align(8);
    const std::size_t body = w.bytes().size();
    for (const std::string& arg : call.args)
        w.String(arg);
    w.Patch(4, std::uint32_t(w.bytes().size() - body));
    // bytes() returns a reference, so without the move the buffer would be copied.
    return std::move(w.bytes());
}

Error Measure(std::span<const std::uint8_t> start, std::size_t& length) {
    if (start.size() < kFixedHeader) return Error::Truncated;
    if (start[0] != 'l' && start[0] != 'B') return Error::BadByteOrder;
    if (start[3] != 1) return Error::BadVersion;
    Reader r(start.first(kFixedHeader), start[0] == 'B', 4);
    std::uint32_t body = 0, serial = 0, fields = 0;
    LV_TRY(r.U32(body));
    LV_TRY(r.U32(serial));
    LV_TRY(r.U32(fields));
    if (fields > kMaxArray) return Error::TooLong;
    // The gap between fields and body belongs to the total but to neither length: 109 bytes of
    // fields and a body of 7 give Aligned(125, 8) + 7 = 135.
    const std::size_t total = Aligned(kFixedHeader + fields, 8) + body;
    if (total > kMaxMessage) return Error::TooLong;
    length = total;
    return Error::None;
}

Error Decode(std::span<const std::uint8_t> bytes, Message& out) {
    std::size_t length = 0;
    // Success here means the 16 fixed bytes exist, which the indexing below relies on. `length` is
    // left alone on an error.
    LV_TRY(Measure(bytes, length));
    if (bytes.size() < length) return Error::Truncated;
    if (bytes.size() > length) return Error::BadBody;
    Message m;
    m.big_endian = bytes[0] == 'B';
    m.type = bytes[1];
    m.flags = bytes[2];
    if (m.type == 0) return Error::BadType;
    Reader fixed(bytes, m.big_endian, 4);
    std::uint32_t body = 0, fields = 0;
    LV_TRY(fixed.U32(body));
    LV_TRY(fixed.U32(m.serial));
    LV_TRY(fixed.U32(fields));
    if (m.serial == 0) return Error::BadSerial;
    const std::size_t header_end = kFixedHeader + fields;
    LV_TRY(ReadFields(bytes.first(header_end), m.big_endian, m));
    Reader gap(bytes, m.big_endian, header_end);
    LV_TRY(gap.Align(8));
    m.body.assign(bytes.begin() + std::ptrdiff_t(gap.pos()), bytes.end());
    LV_TRY(CheckBody(m));
    if (!HasWhatItsTypeNeeds(m)) return Error::MissingField;
    // Only a message that passed each check above reaches `out`; after an error the caller's
    // message is unchanged.
    out = std::move(m);
    return Error::None;
}

std::optional<std::string> FirstString(const Message& m) {
    std::string value;
    Reader r(m.body, m.big_endian);
    if (!m.signature.starts_with('s') || r.String(value) != Error::None) return std::nullopt;
    return value;
}

std::optional<bool> VariantBoolean(const Message& m) {
    std::string type;
    bool value = false;
    Reader r(m.body, m.big_endian);
    // For a boolean, bytes 0 to 2 are the variant's signature (1, 'b', 0), byte 3 is the gap and
    // bytes 4 to 7 hold the value.
    if (!m.signature.starts_with('v') || r.Signature(type) != Error::None || type != "b" ||
        r.Boolean(&value) != Error::None)
        return std::nullopt;
    return value;
}

} // namespace pl::atspi::wire
