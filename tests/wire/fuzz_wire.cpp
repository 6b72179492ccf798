// libFuzzer target for the D-Bus message reader of the accessibility status client: any bytes
// must be measured and read to a message or to an error, and never crash, leak or hang. The
// message is read as the client reads it from its stream: as long as it was measured to be.
#include "dbus_wire.h"

#include <cstdlib>

using namespace pl::atspi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::size_t length = 0;
    const wire::Error measured = wire::Measure(bytes, length);
    if (wire::Describe(measured) == nullptr) std::abort();
    const bool whole = measured == wire::Error::None && length <= size;
    wire::Message m;
    const wire::Error e = wire::Decode(whole ? bytes.first(length) : bytes, m);
    if (wire::Describe(e) == nullptr) std::abort();
    if (e != wire::Error::None) {
        if (!m.member.empty() || m.serial != 0) std::abort();
        return 0;
    }
    if (!whole || m.serial == 0 || m.body.size() > length) std::abort();
    wire::FirstString(m);
    wire::VariantBoolean(m);
    return 0;
}
