// The catalogue window built from its compiled-in description on the null backend, and a
// rasteriser for what it draws, so tests can look at pixels without a display.
#pragma once

#include "fmLumenvaldora.h"
#include "null_platform.h"

#include <gtest/gtest.h>
#include <vector>

class Catalogue : public testing::Test {
protected:
    void SetUp() override {
        auto platform = std::make_unique<pl::null::NullPlatform>();
        platform_ = platform.get();
        platform_->native_buttons = NativeButtons();
        app_.Initialize(std::move(platform));
        app_.MainFormOnTaskBar = true;
        app_.CreateForm<TfrmLumenvaldora>(form_);
        if (!ShowAtSetUp()) return;
        app_.Run();
        window_ = platform_->LastWindow();
        ASSERT_NE(window_, nullptr);
        window_->PaintAll();
    }

    // Whether the platform lends its own push button, as Windows does.
    virtual bool NativeButtons() const { return false; }
    // Whether the window is shown and painted before the test, or left to it.
    virtual bool ShowAtSetUp() const { return true; }

    TPoint ButtonCentre() const {
        const TRect& r = form_->btnShowDetails->BoundsRect();
        return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
    }
    const std::string& Status() const { return form_->lblStatus->Caption(); }

    TApplication app_;
    pl::null::NullPlatform* platform_ = nullptr;
    TfrmLumenvaldora* form_ = nullptr;
    pl::null::NullWindow* window_ = nullptr;
};

// Fills become pixels; a text op marks its box with the text colour's complement so that
// its presence can be seen.
struct Raster {
    int width, height;
    std::vector<TColor> pixels;

    Raster(int w, int h, const std::vector<pl::null::DrawOp>& ops)
        : width(w), height(h), pixels(std::size_t(w) * h, 0xDEADBE) {
        for (const auto& op : ops) {
            if (op.type != pl::null::DrawOp::Type::Fill) continue;
            for (int y = op.rect.Top; y < op.rect.Bottom; ++y)
                for (int x = op.rect.Left; x < op.rect.Right; ++x)
                    pixels[std::size_t(y) * w + x] = op.color;
        }
    }
    TColor at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};
