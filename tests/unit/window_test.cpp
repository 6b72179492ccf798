// The catalogue window on the null backend: its settings, where every control lies, what
// it draws, and how the button answers the mouse and the keyboard.
#include "catalogue.h"

#include <functional>

using pl::null::DrawOp;

namespace {

// Calls on the null window stand in for a person and a window manager, and the checks read back
// what they left behind: the window's parameters, recorded draw operations, the dirty rectangle
// and the form's own state. The fixture supplies the form, window, application and platform.
// StartUp tests keep the window hidden until they call Run themselves. Input sequences are tables
// of named lambdas, each run by a parameterised test on a fixture of its own. Tests that look at
// repainting clear or paint the window first, since dirty areas and change counts build up across
// calls.
TEST_F(Catalogue, WindowSettings) {
    const pl::WindowParams& p = window_->Params();
    EXPECT_EQ(p.class_name, "TfrmLumenvaldora");
    EXPECT_EQ(p.caption, "Lumenvaldora");
    EXPECT_EQ(p.client_width, 540);
    EXPECT_EQ(p.client_height, 294);
    EXPECT_EQ(p.background, clWhite);
    EXPECT_TRUE(p.screen_center);
    EXPECT_TRUE(p.Sizeable() && p.system_menu && p.minimize_box && p.maximize_box);
    EXPECT_EQ(p.state, wsNormal);
    EXPECT_TRUE(window_->Shown());
    EXPECT_EQ(app_.MainForm(), form_);
    EXPECT_EQ(form_->Font.Name, "Segoe UI");
    EXPECT_EQ(form_->Font.Height, -13);
    EXPECT_EQ(form_->Font.Color, clWindowText);
    EXPECT_EQ(form_->Font.Charset, DEFAULT_CHARSET);
    EXPECT_EQ(form_->Font.Style, TFontStyles{});
}

TEST_F(Catalogue, ControlsInDescriptionOrderAtTheirPlaces) {
    // Null-backend text: 15 rows at 13 px, 28 at 24 px; 8 px a character, 17 in bold 24 px.
    struct Place {
        // Compared by pointer, so the table fixes which control stands at each index as well as
        // where it lies.
        TControl* control;
        TRect bounds;
    };
    // Bounds takes left, top, width and height, unlike TRect's four edges. A label's width follows
    // from its text: "Lumenvaldora" has 12 characters at 17 px, so its box is 204 wide and ends at
    // x = 224.
    const Place places[] = {
        {form_->lblTitle, Bounds(20, 16, 12 * 17, 28)},
        {form_->lblDescription, Bounds(20, 54, 20 * 8, 15)},
        {form_->imgMountains, Bounds(20, 82, 240, 144)},
        {form_->imgCoast, Bounds(280, 82, 240, 144)},
        {form_->lblMountains, Bounds(20, 232, 14 * 8, 15)},
        {form_->lblCoast, Bounds(280, 232, 13 * 8, 15)},
        {form_->lblStatus, Bounds(20, 264, 5 * 8, 15)},
        {form_->btnShowDetails, Bounds(406, 260, 114, 25)},
    };
    // Stops the test on a mismatch, because the loop indexes both lists by the table's length.
    ASSERT_EQ(form_->Controls().size(), std::size(places));
    for (std::size_t i = 0; i < std::size(places); ++i) {
        EXPECT_EQ(form_->Controls()[i], places[i].control) << i;
        EXPECT_EQ(places[i].control->BoundsRect(), places[i].bounds) << places[i].control->Name;
    }
}

// Fonts are what start-up waits on most: they are made only once the window is shown, so
// that a window manager frames it meanwhile.
TEST_F(Catalogue, MakesItsFontsOnlyOnceTheWindowIsShown) {
    EXPECT_EQ(platform_->fonts_before_show, 0);
    EXPECT_GT(platform_->fonts_made, 0);
}

// The catalogue loaded, its window not yet shown.
class StartUp : public Catalogue {
protected:
    // The tests of this class reach the window through the platform's LastWindow() and show it
    // with app_.Run().
    bool ShowAtSetUp() const override { return false; }
};

// A program that asks a label's size before showing the window gets the laid-out size.
TEST_F(StartUp, ALabelAskedBeforeTheWindowIsShownHasItsTextsSize) {
    // With no font made so far, the sizes asked for next cannot be left over from an earlier
    // layout.
    EXPECT_EQ(platform_->fonts_made, 0);
    EXPECT_EQ(form_->lblTitle->BoundsRect(), Bounds(20, 16, 12 * 17, 28));
    EXPECT_EQ(form_->lblStatus->Width(), 5 * 8);
    app_.Run();
    // Showing the window must not move or resize what was already measured.
    EXPECT_EQ(form_->lblTitle->BoundsRect(), Bounds(20, 16, 12 * 17, 28));
}

// The window is made as soon as the form's own settings are loaded; settings a program
// changes before showing it still hold when it is shown.
TEST_F(StartUp, SettingsChangedBeforeTheWindowIsShownHold) {
    ASSERT_NE(platform_->LastWindow(), nullptr);
    EXPECT_FALSE(platform_->LastWindow()->Shown());
    form_->Caption = "Renamed";
    form_->ClientWidth = 600;
    app_.Run();
    // Asked for afresh after Run, so the checks apply to the latest window and not to one
    // remembered from before.
    pl::null::NullWindow* window = platform_->LastWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Shown());
    EXPECT_EQ(window->Params().caption, "Renamed");
    EXPECT_EQ(window->Params().client_width, 600);
}

// Settings a program changes once the window is shown reach it: the window takes them on and
// paints again, and a reader hears of a new name.
struct ShownChange {
    // Labels the failure trace, and "Caption" is also the key by which the test expects an
    // accessible event.
    const char* name;
    // Has to set a fixed value: the test calls it twice and expects the second call to change
    // nothing.
    void (*change)(TfrmLumenvaldora&);
    bool (*taken)(const pl::WindowParams&);
};

// Each value must differ from the one the form is loaded with, or the first call would not count
// as a change. The rows share one window and add up: by the time ClientHeight is set, the client
// area is 600 by 100. The colour set here is also the one the paint after the loop expects.
const ShownChange kShownChanges[] = {
    {"Caption", [](TfrmLumenvaldora& f) { f.Caption = "Renamed"; },
     [](const pl::WindowParams& p) { return p.caption == "Renamed"; }},
    {"ClientWidth", [](TfrmLumenvaldora& f) { f.ClientWidth = 600; },
     [](const pl::WindowParams& p) { return p.client_width == 600; }},
    {"ClientHeight", [](TfrmLumenvaldora& f) { f.ClientHeight = 100; },
     [](const pl::WindowParams& p) { return p.client_height == 100; }},
    {"Color", [](TfrmLumenvaldora& f) { f.Color = clBtnFace; },
     [](const pl::WindowParams& p) { return p.background == clBtnFace; }},
};

TEST_F(Catalogue, SettingsChangedOnceTheWindowIsShownReachIt) {
    for (const ShownChange& c : kShownChanges) {
        SCOPED_TRACE(c.name);
        // Read anew for each row, since the count keeps growing through the loop.
        const int before = window_->Changes();
        window_->ClearDirty();
        window_->ClearAccessibleEvents();
        c.change(*form_);
        EXPECT_EQ(window_->Changes(), before + 1);
        EXPECT_TRUE(c.taken(window_->Params()));
        // The whole client area at its new size: 600 by 294 after the ClientWidth row, not the 540
        // it had before.
        EXPECT_EQ(window_->Dirty(), (TRect{0, 0, window_->Params().client_width,
                                           window_->Params().client_height}));
        // The std::string makes this compare characters; two const char pointers would compare
        // addresses.
        const bool renamed = c.name == std::string("Caption");
        EXPECT_EQ(window_->AccessibleEvents().size(), renamed ? 1u : 0u);
        c.change(*form_); // the same value again changes nothing
        EXPECT_EQ(window_->Changes(), before + 1);
    }
    const std::vector<DrawOp> ops = window_->PaintAll();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].color, clBtnFace) << "the background, painted in the new colour";
}

// The button's caption too: the system's button, or the one drawn here.
TEST_F(Catalogue, AButtonsCaptionChangedOnceShownIsShown) {
    window_->ClearDirty();
    form_->btnShowDetails->Caption = "Details";
    // Exact equality: the button's box has to repaint, and nothing beyond it.
    EXPECT_EQ(window_->Dirty(), form_->btnShowDetails->BoundsRect());
    bool drawn = false;
    for (const DrawOp& op : window_->PaintAll())
        drawn |= op.type == DrawOp::Type::Text && op.text == "Details";
    EXPECT_TRUE(drawn);
    const auto& tree = form_->AccessibleTree();
    EXPECT_EQ(tree.Describe(tree.PathOf(*form_->btnShowDetails).value())->name, "Details");
}

TEST_F(Catalogue, DrawsWhiteBackgroundAndEachLabelsText) {
    std::vector<DrawOp> ops = window_->PaintAll();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].type, DrawOp::Type::Fill);
    EXPECT_EQ(ops[0].rect, (TRect{0, 0, 540, 294}));
    EXPECT_EQ(ops[0].color, clWhite);

    struct Text {
        const char* text;
        TPoint origin;
        TColor color;
        pl::FontSpec font;
    };
    const pl::FontSpec body{"Segoe UI", -13, false};
    // Listed in drawing order, as the loop below compares by index. The button's text is centred:
    // 12 characters take 96 px of 114, leaving 9 on the left, so it starts at x = 415; 15 px of 25
    // leave 5 above, so y = 265.
    const Text texts[] = {
        {"Lumenvaldora", {20, 16}, clNavy, {"Segoe UI", -24, true}},
        {"Landscape collection", {20, 54}, clWindowText, body},
        {"Mountain Ridge", {20, 232}, clWindowText, body},
        {"Morning Coast", {280, 232}, clWindowText, body},
        {"Ready", {20, 264}, clWindowText, body},
        {"Show details", {406 + (114 - 12 * 8) / 2, 260 + (25 - 15) / 2}, clBtnText, body},
    };
    std::vector<DrawOp> drawn;
    for (const DrawOp& op : ops)
        if (op.type == DrawOp::Type::Text) drawn.push_back(op);
    ASSERT_EQ(drawn.size(), std::size(texts));
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].text, texts[i].text);
        EXPECT_EQ(drawn[i].origin, texts[i].origin) << texts[i].text;
        EXPECT_EQ(drawn[i].color, texts[i].color) << texts[i].text;
        EXPECT_EQ(drawn[i].font, texts[i].font) << texts[i].text;
    }
    // Each picture at its natural size from its box's top-left corner.
    std::vector<DrawOp> pictures;
    for (const DrawOp& op : ops)
        if (op.type == DrawOp::Type::Pixels) pictures.push_back(op);
    ASSERT_EQ(pictures.size(), 2u);
    for (const auto& [op, box] : {std::pair(pictures[0], form_->imgMountains->BoundsRect()),
                                  std::pair(pictures[1], form_->imgCoast->BoundsRect())}) {
        // The origin is where the picture's own top-left pixel falls, while the rect is the part
        // drawn. They agree here because the whole window is painted.
        EXPECT_EQ(op.origin, (TPoint{box.Left, box.Top}));
        EXPECT_EQ(op.rect, box);
        EXPECT_EQ(op.picture.width, 240);
        EXPECT_EQ(op.picture.height, 144);
        EXPECT_FALSE(op.picture.alpha);
    }
}

// A repaint of part of a box draws only that part; the picture is not moved to fit it.
TEST_F(Catalogue, PicturesAreClippedNotMoved) {
    // The area is given as left, top, right, bottom. The mountains' box spans x 20 to 260, so x
    // 100 to 260 remains of it; the coast's starts at 280, so only 280 to 300 does.
    std::vector<DrawOp> ops = window_->Paint({100, 100, 300, 120});
    std::vector<DrawOp> pictures;
    for (const DrawOp& op : ops)
        if (op.type == DrawOp::Type::Pixels) pictures.push_back(op);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].rect, (TRect{100, 100, 260, 120}));
    // The origin stays at the box's corner, so the part drawn begins 80 px across and 18 px down
    // inside the picture.
    EXPECT_EQ(pictures[0].origin, (TPoint{20, 82}));
    EXPECT_EQ(pictures[1].rect, (TRect{280, 100, 300, 120}));
    EXPECT_EQ(pictures[1].origin, (TPoint{280, 82}));
}

// Outside the designed area a larger window shows only background, and nothing moves.
TEST_F(Catalogue, LargerWindowShowsMoreWhite) {
    // Starts at x = 540, just past the designed width, so no control meets the area and one fill
    // is all that is drawn.
    std::vector<DrawOp> ops = window_->Paint({540, 0, 1280, 1024});
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].color, clWhite);
    EXPECT_EQ(form_->btnShowDetails->BoundsRect(), Bounds(406, 260, 114, 25));
}

// One input sequence, used both for those that must click the button and for those that must not.
// The point handed to act is the button's centre.
struct Activation {
    const char* name;
    std::function<void(pl::null::NullWindow&, TPoint button)> act;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// bytes.
void PrintTo(const Activation& a, std::ostream* os) {
    *os << a.name;
}

// "drag out and back" -> drag_out_and_back
std::string CaseName(const testing::TestParamInfo<Activation>& info) {
    // GoogleTest accepts only letters, digits and underscores in a case name and needs it unique
    // within its suite, so two entries must not differ in punctuation alone.
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// Enter has to click on the press alone, with no release sent, while the space bar's sequences
// include the release.
const Activation kActivations[] = {
    {"click", [](auto& w, TPoint b) { w.Click(b); }},
    {"space", [](auto& w, TPoint) { w.KeyDown(pl::Key::Space), w.KeyUp(pl::Key::Space); }},
    {"shift+space",
     [](auto& w, TPoint) {
         // Shift makes no difference to the space bar, though with Enter it stops the click, as
         // kInert shows.
         w.KeyDown(pl::Key::Space, pl::Shift), w.KeyUp(pl::Key::Space, pl::Shift);
     }},
    {"enter", [](auto& w, TPoint) { w.KeyDown(pl::Key::Enter); }},
    {"drag out and back",
     [](auto& w, TPoint b) {
         // Leaving the button while it is held does not call the push off; what counts is that the
         // release falls on it.
         w.MouseDown(b), w.MouseMove({0, 0}), w.MouseMove(b), w.MouseUp(b);
     }},
};

class Activates : public Catalogue, public testing::WithParamInterface<Activation> {};

TEST_P(Activates, StatusLineWidensAndStaysLeftOfTheButton) {
    const TRect before = form_->lblStatus->BoundsRect();
    window_->ClearDirty();
    GetParam().act(*window_, ButtonCentre());
    EXPECT_EQ(Status(), "Two landscape illustrations in the catalog.");
    const TRect after = form_->lblStatus->BoundsRect();
    EXPECT_EQ(after.Left, before.Left);
    EXPECT_EQ(after.Top, before.Top);
    EXPECT_GT(after.Right, before.Right);
    // The new text has 43 characters, 344 px, so the label ends at x = 364, clear of the button at
    // 406.
    EXPECT_LT(after.Right, form_->btnShowDetails->Left());
    // A union that leaves the dirty area unchanged means the label's new box lies wholly inside
    // it.
    EXPECT_EQ(window_->Dirty().Union(after), window_->Dirty()); // the new extent repaints

    // Every further activation leaves the window as it is.
    window_->PaintAll();
    GetParam().act(*window_, ButtonCentre());
    // Only the label's box is tested, because the push itself may repaint the button.
    EXPECT_TRUE(window_->Dirty().Intersect(after).IsEmpty());
    EXPECT_EQ(form_->lblStatus->BoundsRect(), after);
}

INSTANTIATE_TEST_SUITE_P(Table, Activates, testing::ValuesIn(kActivations), CaseName);

// Sequences that must neither click, move the focus nor leave the button pushed. Several differ
// from a row of kActivations by a single modifier or by where the mouse is released.
const Activation kInert[] = {
    {"escape", [](auto& w, TPoint) { w.KeyDown(pl::Key::Escape), w.KeyUp(pl::Key::Escape); }},
    {"ctrl+enter", [](auto& w, TPoint) { w.KeyDown(pl::Key::Enter, pl::Ctrl); }},
    {"alt+enter", [](auto& w, TPoint) { w.KeyDown(pl::Key::Enter, pl::Alt); }},
    {"shift+enter", [](auto& w, TPoint) { w.KeyDown(pl::Key::Enter, pl::Shift); }},
    {"alt+space",
     [](auto& w, TPoint) { w.KeyDown(pl::Key::Space, pl::Alt), w.KeyUp(pl::Key::Space, pl::Alt); }},
    {"tab", [](auto& w, TPoint) { w.KeyDown(pl::Key::Tab), w.KeyUp(pl::Key::Tab); }},
    {"release outside",
     [](auto& w, TPoint b) {
         // Same column as the button but at y = 10, far above its top edge at 260.
         w.MouseDown(b), w.MouseUp({b.X, 10});
     }},
    {"press outside, release inside",
     [](auto& w, TPoint b) {
         // At (10, 10) there is no control, as the nearest box starts at (20, 16).
         w.MouseDown({10, 10}), w.MouseUp(b);
     }},
    {"space released after focus loss",
     [](auto& w, TPoint) {
         // Losing activation drops the push, and regaining it must not bring it back for the late
         // release to finish.
         w.KeyDown(pl::Key::Space), w.Activate(false), w.Activate(true), w.KeyUp(pl::Key::Space);
     }},
    {"release of a space pressed elsewhere", [](auto& w, TPoint) { w.KeyUp(pl::Key::Space); }},
};

class Inert : public Catalogue, public testing::WithParamInterface<Activation> {};

TEST_P(Inert, LeavesStatusAndFocusAlone) {
    GetParam().act(*window_, ButtonCentre());
    EXPECT_EQ(Status(), "Ready");
    EXPECT_EQ(form_->ActiveControl(), form_->btnShowDetails);
    EXPECT_FALSE(form_->btnShowDetails->Pushed());
}

INSTANTIATE_TEST_SUITE_P(Table, Inert, testing::ValuesIn(kInert), CaseName);

// The space bar and the mouse share one push: a mouse release ends it, a press elsewhere on
// the form calls it off, and either way the space bar's release clicks no more.
struct Push {
    const char* name;
    std::function<void(pl::null::NullWindow&, TPoint button)> act;
    // How often OnClick must run over the whole sequence, not per input; 0 means the push was
    // called off.
    int clicks;
};

void PrintTo(const Push& p, std::ostream* os) {
    *os << p.name;
}

std::string PushName(const testing::TestParamInfo<Push>& info) {
    // Borrows CaseName's character replacement through a temporary Activation; its empty act is
    // harmless, since CaseName reads just the name.
    return CaseName({Activation{info.param.name, {}}, info.index});
}

using pl::Key;
const Push kPushes[] = {
    {"space held, click on the button",
     [](auto& w, TPoint b) { w.KeyDown(Key::Space), w.Click(b), w.KeyUp(Key::Space); }, 1},
    {"space held, press on the form",
     [](auto& w, TPoint) {
         // The point (30, 30) falls within the title label's box, which spans x 20 to 224 and y 16
         // to 44.
         w.KeyDown(Key::Space), w.Click({30, 30}), w.KeyUp(Key::Space);
     },
     0},
    {"space held, press on a picture",
     [](auto& w, TPoint) {
         // Inside the coast picture, whose box spans x 280 to 520 and y 82 to 226.
         w.KeyDown(Key::Space), w.Click({380, 152}), w.KeyUp(Key::Space);
     },
     0},
    {"space held, drag off the button",
     [](auto& w, TPoint b) {
         w.KeyDown(Key::Space), w.MouseDown(b), w.MouseMove({30, 30}), w.MouseUp({30, 30}),
             w.KeyUp(Key::Space);
     },
     0},
    {"space held, press on the button, release it after space",
     [](auto& w, TPoint b) {
         // The space bar's release comes while the mouse still holds the button, so the two
         // releases together must give one click, not two.
         w.KeyDown(Key::Space), w.MouseDown(b), w.KeyUp(Key::Space), w.MouseUp(b);
     },
     1},
    {"mouse held on the button, space pressed and released",
     [](auto& w, TPoint b) {
         w.MouseDown(b), w.KeyDown(Key::Space), w.KeyUp(Key::Space), w.MouseUp(b);
     },
     1},
};

class OnePush : public Catalogue, public testing::WithParamInterface<Push> {};

TEST_P(OnePush, ClicksAsOftenAsAPersonMeant) {
    // Static so that the handler can count without a capture; a capturing lambda would not convert
    // to a plain function pointer. It outlives each case, hence the reset that follows.
    static int clicks;
    clicks = 0;
    // Replaces the form's own handler for this test, so clicks are counted directly and not read
    // from the status text, which looks the same after one click or two.
    form_->btnShowDetails->OnClick = {nullptr, [](TObject*, TObject*) { ++clicks; }};
    GetParam().act(*window_, ButtonCentre());
    EXPECT_EQ(clicks, GetParam().clicks);
    EXPECT_FALSE(form_->btnShowDetails->Pushed());
}

INSTANTIATE_TEST_SUITE_P(Table, OnePush, testing::ValuesIn(kPushes), PushName);

TEST_F(Catalogue, ButtonHasTheFocusWhileTheWindowIsActive) {
    TButton* b = form_->btnShowDetails;
    EXPECT_EQ(form_->ActiveControl(), b);
    EXPECT_TRUE(b->Focused());
    window_->Activate(false);
    EXPECT_FALSE(b->Focused());
    // Being the default button does not depend on the window being active, unlike the focus.
    EXPECT_TRUE(b->IsDefault());
    window_->Activate(true);
    EXPECT_TRUE(b->Focused());
}

TEST_F(Catalogue, PushedLookFollowsThePointerWhileHeld) {
    TButton* b = form_->btnShowDetails;
    window_->MouseDown(ButtonCentre());
    EXPECT_TRUE(b->Pushed());
    window_->MouseMove({5, 5});
    EXPECT_FALSE(b->Pushed());
    window_->MouseMove(ButtonCentre());
    EXPECT_TRUE(b->Pushed());
    // No move comes before this release, so the release's own position must decide: the pointer
    // was last seen on the button, yet there is no click.
    window_->MouseUp({5, 5});
    EXPECT_FALSE(b->Pushed());
    EXPECT_EQ(Status(), "Ready");
}

TEST_F(Catalogue, CloseRequestEndsTheApplication) {
    // Checked first, so that the request seen afterwards can only come from closing the window.
    EXPECT_FALSE(platform_->QuitRequested());
    window_->RequestClose();
    EXPECT_TRUE(platform_->QuitRequested());
}

} // namespace
