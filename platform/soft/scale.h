// How a backend that draws its own pixels shows the program's units (pixels at 96 dpi) on a
// denser screen: every edge of the program's geometry lands on a device pixel by one rounding,
// and every device pixel belongs to exactly one unit, so what is drawn and what is clicked
// agree to the pixel.
#pragma once

#include "../core/types.h"

namespace pl::soft {

class Scale {
public:
    static constexpr int kUnitDpi = 96;
    // Whole dots per inch: a screen's density is never finer than that.
    explicit Scale(int dpi = kUnitDpi) : dpi_(dpi < kUnitDpi ? kUnitDpi : dpi) {}

    int Dpi() const { return dpi_; }
    bool IsOne() const { return dpi_ == kUnitDpi; }
    double Factor() const { return double(dpi_) / kUnitDpi; }

    // The device edge of unit edge `u`: round(u·s), a half rounded up.
    int ToDevice(int u) const;
    // The unit whose device span [ToDevice(u), ToDevice(u + 1)) holds device pixel `x`.
    int ToUnit(int x) const;
    // round(s): how thick a one-unit line is drawn, at least one pixel.
    int Line() const { return ToDevice(1) - ToDevice(0); }
    // The fewest units that hold `device` pixels: ceil(device / s).
    int UnitsHolding(int device) const;
    // round(em·s), for rasterising text at the device size.
    int Em(int em) const { return ToDevice(em); }

    TRect ToDevice(const TRect& r) const;
    // The units whose spans the device rectangle touches.
    TRect Covering(const TRect& device) const;

private:
    int dpi_;
};

} // namespace pl::soft
