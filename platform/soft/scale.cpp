#include "scale.h"

namespace pl::soft {
namespace {

// Integer division rounded down and up, for numerators of either sign; b > 0. Kept exact so
// that ToDevice and ToUnit never disagree on a boundary, as floating point could.
long long FloorDiv(long long a, long long b) {
    long long q = a / b;
    return a % b != 0 && a < 0 ? q - 1 : q;
}

long long CeilDiv(long long a, long long b) {
    return -FloorDiv(-a, b);
}

} // namespace

int Scale::ToDevice(int u) const {
    return int(FloorDiv(2LL * u * dpi_ + kUnitDpi, 2LL * kUnitDpi));
}

// u·s < x + ½ <= (u + 1)·s, solved for u.
int Scale::ToUnit(int x) const {
    return int(CeilDiv((2LL * x + 1) * kUnitDpi, 2LL * dpi_)) - 1;
}

int Scale::UnitsHolding(int device) const {
    return int(CeilDiv(1LL * device * kUnitDpi, dpi_));
}

TRect Scale::ToDevice(const TRect& r) const {
    if (r.IsEmpty()) return {};
    return TRect{ToDevice(r.Left), ToDevice(r.Top), ToDevice(r.Right), ToDevice(r.Bottom)}
        .Normalized();
}

TRect Scale::Covering(const TRect& device) const {
    if (device.IsEmpty()) return {};
    return {ToUnit(device.Left), ToUnit(device.Top), ToUnit(device.Right - 1) + 1,
            ToUnit(device.Bottom - 1) + 1};
}

} // namespace pl::soft
