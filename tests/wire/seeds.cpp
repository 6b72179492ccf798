// Writes the fuzzer's first inputs: the calls the status client makes, in both byte orders,
// and a bus daemon's own status signal.
#include "dbus_wire.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace pl::atspi;

namespace {

// org.a11y.Status's IsEnabled switched on, as a session's bus daemon passed it on.
const char kDaemonsSignal[] = "6c04010134000000080000007d00000001016f000d0000002f6f72672f613131792f"
                              "627573000000020173001f000000"
                              "6f72672e667265656465736b746f702e444275732e50726f70657274696573000801"
                              "67000873617b73767d6173000000"
                              "030173001100000050726f706572746965734368616e676564000000000000000701"
                              "7300040000003a312e3200000000"
                              "0f0000006f72672e613131792e5374617475730018000000090000004973456e6162"
                              "6c65640001620000000001000000"
                              "00000000";

// Replaces a file of the same name, but the folder must already exist, since opening a stream
// creates no directories.
void Write(const std::string& path, const wire::Bytes& bytes) {
    // Binary mode keeps a 0x0a byte from growing into two on Windows. The temporary stream closes
    // when the statement ends, so the file is complete on return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // Encoded twice below with the same arguments but for the last, so the two seeds differ only
    // in byte order.
    const wire::Call get{"org.a11y.Bus",
                         "/org/a11y/bus",
                         "org.freedesktop.DBus.Properties",
                         "Get",
                         {"org.a11y.Status", "IsEnabled"},
                         wire::kNoAutoStart};
    Write(dir + "/get-l", wire::Encode(get, 3, false));
    Write(dir + "/get-B", wire::Encode(get, 3, true));
    wire::Bytes signal;
    // Two hex digits make one byte: "1f" gives 1 * 16 + 15 = 31. Testing both characters stops at
    // the terminator and would leave out an odd last digit.
    for (std::size_t i = 0; kDaemonsSignal[i] && kDaemonsSignal[i + 1]; i += 2)
        signal.push_back(std::uint8_t(std::stoi(std::string(kDaemonsSignal + i, 2), nullptr, 16)));
    // These bytes bypass wire::Encode, so this seed does not depend on it.
    Write(dir + "/status-changed", signal);
    return 0;
}
