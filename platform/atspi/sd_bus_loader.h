// libsystemd, loaded only when the bridge has a bus to speak to: most starts have none, and
// loading the library and all it pulls in would cost each of them time and memory.
//
// Does: defines, with C linkage and sd-bus's own signatures, every sd_bus_* function the
// bridge calls, each forwarding to the library's. Does not: load anything by itself; a
// function called before LoadSdBus returned true crashes.
#pragma once

namespace pl::atspi {

// Loads libsystemd once; false when it, or any function the bridge calls, is missing.
bool LoadSdBus();

} // namespace pl::atspi
