// The window on dense screens: the desktop's Xft.dpi, loaded with xrdb as a session loads it,
// shows the program's 96-dpi layout at the screen's scale, text drawn at the larger size, the
// pointer mapped back to the program's units. Each case runs its own X session.
#include "session.h"
// (after it: it needs X)
#include "assets.h"

#include <cmath>

namespace e2e {
namespace {

using namespace layout;

struct DensityCase {
    const char* name;
    const char* resources; // what xrdb loads before the program starts
    int server_dpi;        // Xvfb's own -dpi, which desktops rarely set to what users chose
    int shown_dpi;         // what the window must be shown at; 0: the largest at which it fits
    int screen_width = 1280, screen_height = 1024;
};

void PrintTo(const DensityCase& c, std::ostream* os) {
    *os << c.name;
}

const DensityCase kDensities[] = {
    {"Unset", "", 0, 96},
    {"OnlyTheServerDense", "", 192, 96},
    {"Dpi96", "Xft.dpi: 96\n", 96, 96},
    {"Dpi144", "Xft.antialias: 1\nXft.dpi:\t144\n", 144, 144},
    {"Dpi192", "Xft.dpi: 192\n", 192, 192},
    {"BelowOne", "Xft.dpi: 72\n", 72, 96},
    {"Malformed", "Xft.dpi: 19x2\n", 192, 96},
    // At 192 dpi the window (1080 x 588) and its frame would not fit.
    {"Dpi192OnASmallScreen", "Xft.dpi: 192\n", 192, 0, 1024, 576},
};

// The device edge of a unit edge: round(u·s).
int Dev(int u, int dpi) {
    return int(std::floor(u * dpi / 96.0 + 0.5));
}

Rect Dev(Rect r, int dpi) {
    const int x = Dev(r.x, dpi), y = Dev(r.y, dpi);
    return {x, y, Dev(r.x + r.width, dpi) - x, Dev(r.y + r.height, dpi) - y};
}

// `image`, which lies at `at` in units, as the window must show it: each pixel a block over
// its unit's device span, nothing blended.
Image Enlarged(const Image& image, Rect at, int dpi) {
    const Rect d = Dev(at, dpi);
    Image out{d.width, d.height, std::vector<Pixel>(std::size_t(d.width) * d.height)};
    for (int j = 0; j < image.height; ++j)
        for (int y = Dev(at.y + j, dpi); y < Dev(at.y + j + 1, dpi); ++y)
            for (int i = 0; i < image.width; ++i)
                for (int x = Dev(at.x + i, dpi); x < Dev(at.x + i + 1, dpi); ++x)
                    out.pixels[std::size_t(y - d.y) * d.width + (x - d.x)] = image.at(i, j);
    return out;
}

struct Part {
    const char* name;
    Rect box;
};

const Part kTexts[] = {{"heading", kHeading},
                       {"subtitle", kSubtitle},
                       {"caption 1", kCaption1},
                       {"caption 2", kCaption2},
                       {"status", kStatus},
                       // the caption, inside the focus rectangle
                       {"button caption", Inset(kButton, 5)}};

bool Ink(Pixel p) {
    return Luma(p) < 0xE0; // darker than the button face
}

// Of the s × s blocks of the device grid that hold ink, those not of one colour: none when
// small text was merely enlarged, many when it was rasterised at the device size.
double MixedBlockShare(const Image& image, Rect box, int s) {
    int inked = 0, mixed = 0;
    for (int y = box.y; y + s <= box.y + box.height; y += s)
        for (int x = box.x; x + s <= box.x + box.width; x += s) {
            const Rect block{x, y, s, s};
            if (Count(image, block, Ink) == 0) continue;
            ++inked;
            mixed += Count(image, block, [&](Pixel p) { return p != image.at(x, y); }) > 0;
        }
    return inked ? double(mixed) / inked : 0;
}

class DensityTest : public E2eTest<std::tuple<ProgramUnderTest, DensityCase>> {
protected:
    void SetUp() override {
        xenv::Server::Options options;
        options.dpi = how().server_dpi;
        options.resources = how().resources;
        options.width = how().screen_width;
        options.height = how().screen_height;
        server_ = std::make_unique<xenv::Server>(options);
    }
    const DensityCase& how() const { return std::get<1>(GetParam()); }
    int dpi() const { return how().shown_dpi ? how().shown_dpi : fitting_dpi_; }
    Display* d() const { return server_->display(); }
    Rect Device(Rect unit) const { return Dev(unit, dpi()); }

    testing::AssertionResult StartHere(Running& run) {
        auto started = Start(*server_, program(), run);
        if (started && !how().shown_dpi) fitting_dpi_ = FittingDpi(run.window);
        return started;
    }
    // The largest up to the desktop's at which the client area and the frame the window manager
    // gave it (which may have grown with the desktop's density too) fit the screen.
    int FittingDpi(Window w) const {
        const auto frame = xenv::CardinalProperty(d(), w, "_NET_FRAME_EXTENTS");
        if (frame.size() != 4) return 0;
        auto fits = [&](int dpi) {
            return Dev(kWidth, dpi) + frame[0] + frame[1] <= how().screen_width &&
                   Dev(kHeight, dpi) + frame[2] + frame[3] <= how().screen_height;
        };
        int dpi = how().server_dpi;
        while (dpi > 96 && !fits(dpi))
            --dpi;
        return dpi;
    }
    void ExpectLooksAsDesigned(const Image& image, const References& refs) const;
    void ExpectTextRasterisedLarger(const Image& image, const References& refs) const;
    void ExpectStatusUnchanged(const Running& run, const std::string& after) const;

    std::unique_ptr<xenv::Server> server_;
    int fitting_dpi_ = 0;
};

void DensityTest::ExpectLooksAsDesigned(const Image& image, const References& refs) const {
    if (dpi() == 96) {
        const auto diff = Difference(refs.start, image);
        EXPECT_FALSE(diff) << "not today's window pixel for pixel: differs in " << Str(*diff);
        return;
    }
    EXPECT_TRUE(image.crop(Device(kPicture1)) == Enlarged(Asset("mountains.png"), kPicture1, dpi()))
        << "the mountain picture";
    EXPECT_TRUE(image.crop(Device(kPicture2)) == Enlarged(Asset("coast.png"), kPicture2, dpi()))
        << "the coast picture";
    std::vector<Rect> allowed = {Device(kButton), Device(kPicture1), Device(kPicture2)};
    for (const Part& text : kTexts)
        allowed.push_back(Device(text.box));
    const auto stray = InkOutside(image, allowed);
    EXPECT_FALSE(stray) << "drawn outside the scaled labels, pictures and button: " << Str(*stray);
    // The button's frame lies on its device box: dark on it, white just outside.
    const Rect button = Device(kButton);
    EXPECT_EQ(Hex(image.at(button.x, button.y)), "#646464") << "button's top-left pixel";
    EXPECT_EQ(Hex(image.at(button.x + button.width - 1, button.y + button.height - 1)), "#646464")
        << "button's bottom-right pixel";
    EXPECT_EQ(Hex(image.at(button.x - 1, button.y)), Hex(kWhite)) << "left of the button";
    EXPECT_EQ(Hex(MostCommon(image, Inset(button, 3 * dpi() / 96))), Hex(kFace));
    if (dpi() % 96 != 0) return;
    // At a whole scale everything but the text is the designed window, each pixel a block.
    Image expected = Enlarged(refs.start, kClient, dpi()), shown = image;
    for (const Part& text : kTexts)
        expected = Whitened(expected, Device(text.box)), shown = Whitened(shown, Device(text.box));
    const auto diff = Difference(expected, shown);
    EXPECT_FALSE(diff) << "apart from the text, not the designed window enlarged: differs in "
                       << Str(*diff);
}

void DensityTest::ExpectTextRasterisedLarger(const Image& image, const References& refs) const {
    const double s = dpi() / 96.0;
    const auto small = Box(refs.start, kHeading, NotWhite);
    const auto large = Box(image, Device(kHeading), NotWhite);
    ASSERT_TRUE(small && large) << "no heading";
    EXPECT_NEAR(double(large->height) / small->height, s, 0.15 * s)
        << "heading ink " << Str(*large) << " at this scale, " << Str(*small) << " at 96 dpi";
    if (dpi() % 96 == 0 && dpi() > 96)
        for (const Part& text : kTexts) {
            const double share = MixedBlockShare(image, Device(text.box), dpi() / 96);
            EXPECT_GT(share, 0.2) << text.name << ": only " << share
                                  << " of its inked blocks hold more than one colour; enlarged "
                                     "from small text?";
        }
}

void DensityTest::ExpectStatusUnchanged(const Running& run, const std::string& after) const {
    const Rect status = Device(kStatus);
    const Image now = xenv::SettledCapture(d(), run.window);
    EXPECT_FALSE(Difference(now.crop(status), run.image.crop(status))) << after;
}

TEST_P(DensityTest, ShowsTheLayoutAtTheScreensScale) {
    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    Running run;
    ASSERT_TRUE(StartHere(run));
    Shot("start", run.image);
    const Rect client = xenv::ClientRect(d(), run.window);
    EXPECT_EQ(client.width, Dev(kWidth, dpi()));
    EXPECT_EQ(client.height, Dev(kHeight, dpi()));
    const Rect frame = xenv::FrameRect(d(), run.window);
    EXPECT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= how().screen_width &&
                frame.y + frame.height <= how().screen_height)
        << "frame " << Str(frame) << " on a screen of " << how().screen_width << "x"
        << how().screen_height;
    ExpectLooksAsDesigned(run.image, *refs);
    ExpectTextRasterisedLarger(run.image, *refs);
}

// Every device pixel of the button is the button's; the ones beside it are not.
TEST_P(DensityTest, TheButtonIsWhereItIsShown) {
    Running run;
    ASSERT_TRUE(StartHere(run));
    const Rect button = Device(kButton);
    const int right = button.x + button.width - 1, bottom = button.y + button.height - 1;
    for (auto [x, y] : {std::pair(right + 1, bottom), std::pair(right, bottom + 1),
                        std::pair(button.x - 1, button.y), std::pair(button.x, button.y - 1)}) {
        xenv::Click(d(), run.window, x, y);
        ExpectStatusUnchanged(run, "a click at " + std::to_string(x) + "," + std::to_string(y) +
                                       ", beside the button " + Str(button));
    }
    xenv::Click(d(), run.window, right, bottom);
    Image after;
    EXPECT_TRUE(WaitForChange(d(), run.window, Device(kStatus), run.image, after))
        << "a click on the button's bottom-right pixel";
    Shot("clicked", after);
}

TEST_P(DensityTest, SpaceAndEnterActivate) {
    for (const char* key : {"space", "Return"}) {
        SCOPED_TRACE(key);
        Running run;
        ASSERT_TRUE(StartHere(run));
        xenv::KeyDown(d(), key);
        if (key == std::string("space")) ExpectStatusUnchanged(run, "acted before the release");
        xenv::KeyUp(d(), key);
        Image after;
        EXPECT_TRUE(WaitForChange(d(), run.window, Device(kStatus), run.image, after));
    }
}

// Centred on its device size, and back at it after a maximise, looking as it started.
TEST_P(DensityTest, CentresMaximisesAndRestores) {
    Running run;
    ASSERT_TRUE(StartHere(run));
    const int screen_w = DisplayWidth(d(), 0), screen_h = DisplayHeight(d(), 0);
    auto off_centre = [&] {
        const Rect f = xenv::FrameRect(d(), run.window);
        return std::max(std::abs(f.x - (screen_w - f.width) / 2),
                        std::abs(f.y - (screen_h - f.height) / 2));
    };
    EXPECT_TRUE(xenv::WaitUntil([&] { return off_centre() <= 1; }, 2s))
        << "frame " << Str(xenv::FrameRect(d(), run.window));
    const Rect designed = xenv::ClientRect(d(), run.window);
    auto client_is = [&](int w, int h) {
        const Rect r = xenv::ClientRect(d(), run.window);
        return r.width == w && r.height == h;
    };
    xenv::SetMaximised(d(), run.window, true);
    ASSERT_TRUE(xenv::WaitUntil([&] { return !client_is(designed.width, designed.height); }))
        << "not maximised";
    const Image maximised = xenv::SettledCapture(d(), run.window);
    Shot("maximised", maximised);
    const auto grown = Difference(Padded(run.image, maximised.width, maximised.height), maximised);
    EXPECT_FALSE(grown) << "maximised, differs from the start padded with white in " << Str(*grown);
    xenv::SetMaximised(d(), run.window, false);
    ASSERT_TRUE(xenv::WaitUntil([&] { return client_is(designed.width, designed.height); }))
        << "not restored";
    const auto diff = Difference(run.image, xenv::SettledCapture(d(), run.window));
    EXPECT_FALSE(diff) << "restored, differs from the start in " << Str(*diff);
}

INSTANTIATE_TEST_SUITE_P(Program, DensityTest,
                         testing::Combine(testing::ValuesIn(Programs()),
                                          testing::ValuesIn(kDensities)),
                         CaseName<DensityCase>);

} // namespace
} // namespace e2e
