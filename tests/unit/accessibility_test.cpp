// The catalogue window as a screen reader sees it: the tree reached as a backend reaches it,
// the pictures named after their captions, the button's focus and its "click", and the
// events that let a reader announce the status line.
#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace pl::a11y {
void PrintTo(const Event& e, std::ostream* os) {
    const char* const types[] = {"name-changed", "text-changed", "state-changed",
                                 "description-changed"};
    *os << types[int(e.type)] << " {";
    for (std::size_t i : e.node)
        *os << ' ' << i;
    *os << " } state " << int(e.state) << ' ' << e.set << " old \"" << e.old_text << '"';
}
} // namespace pl::a11y

namespace {

using pl::a11y::DescriptionChanged;
using pl::a11y::Event;
using pl::a11y::NameChanged;
using pl::a11y::Path;
using pl::a11y::Role;
using pl::a11y::State;
using pl::a11y::StateChanged;
using pl::a11y::TextChanged;

std::string StateNames(pl::a11y::States states) {
    const std::pair<State, const char*> names[] = {{State::Showing, "showing"},
                                                   {State::Visible, "visible"},
                                                   {State::Focusable, "focusable"},
                                                   {State::Focused, "focused"},
                                                   {State::Active, "active"}};
    std::string text;
    for (auto [state, name] : names)
        if (states.Contains(state)) text.append(text.empty() ? "" : " ").append(name);
    return text;
}

class Accessibility : public Catalogue {
protected:
    pl::a11y::Tree& Tree() { return *window_->Accessible(); }
    pl::a11y::Node Node(const Path& path) {
        std::optional<pl::a11y::Node> node = Tree().Describe(path);
        EXPECT_TRUE(node) << "no node";
        return node.value_or(pl::a11y::Node{});
    }
    Path PathOf(const TControl* control) {
        return form_->AccessibleTree().PathOf(*control).value_or(Path{99});
    }
};

TEST_F(Accessibility, EveryControlIsANodeOfTheFrame) {
    // Null-backend text: 15 rows at 13 px, 28 at 24 px; 8 px a character, 17 in bold 24 px.
    struct Expected {
        Path path;
        Role role;
        const char* name;
        const char* text;
        TRect extents;
        const char* states;
        std::vector<std::string_view> actions = {};
    };
    using enum Role;
    const char* const sv = "showing visible";
    const char* const focused = "showing visible focusable focused";
    const Expected nodes[] = {
        {{}, Frame, "Lumenvaldora", "", {0, 0, 540, 294}, "showing visible active"},
        {{0}, Label, "Lumenvaldora", "Lumenvaldora", Bounds(20, 16, 204, 28), sv},
        {{1}, Label, "Landscape collection", "Landscape collection", Bounds(20, 54, 160, 15), sv},
        {{2}, Image, "Mountain Ridge", "", Bounds(20, 82, 240, 144), sv},
        {{3}, Image, "Morning Coast", "", Bounds(280, 82, 240, 144), sv},
        {{4}, Label, "Mountain Ridge", "Mountain Ridge", Bounds(20, 232, 112, 15), sv},
        {{5}, Label, "Morning Coast", "Morning Coast", Bounds(280, 232, 104, 15), sv},
        {{6}, Label, "Ready", "Ready", Bounds(20, 264, 40, 15), sv},
        {{7}, PushButton, "Show details", "", Bounds(406, 260, 114, 25), focused, {"click"}},
    };
    ASSERT_EQ(Node({}).children, std::size(nodes) - 1);
    for (const Expected& e : nodes) {
        pl::a11y::Node n = Node(e.path);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(n.role, e.role);
        EXPECT_EQ(n.name, e.name);
        EXPECT_EQ(n.text, e.text);
        EXPECT_EQ(n.extents, e.extents);
        EXPECT_EQ(StateNames(n.states), e.states);
        EXPECT_EQ(n.actions, e.actions);
        if (!e.path.empty()) {
            EXPECT_EQ(n.children, 0u);
        }
    }
    // A control's path is its place among the form's controls, and no path leads elsewhere.
    for (std::size_t i = 0; i < form_->Controls().size(); ++i)
        EXPECT_EQ(PathOf(form_->Controls()[i]), Path{i});
    for (const Path& nowhere : {Path{8}, Path{7, 0}, Path{0, 0}})
        EXPECT_FALSE(Tree().Describe(nowhere)) << nowhere.size();
}

// The caption is found from where the labels lie, so moving them changes it.
struct CaptionCase {
    const char* name;
    TLabel* TfrmLumenvaldora::*label;
    TPoint moved_to;
    const char* mountains;
    const char* coast;
};

void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureCaption : public Accessibility, public testing::WithParamInterface<CaptionCase> {};

// The caption names its picture and says so from both ends, so that a reader that has read
// it with the picture need not read it again.
TEST_P(PictureCaption, IsTheNearestOverlappingLabelBelow) {
    TLabel* label = form_->*GetParam().label;
    label->SetBounds(GetParam().moved_to.X, GetParam().moved_to.Y, label->Width(), label->Height());
    const std::pair<TImage*, std::string> pictures[] = {{form_->imgMountains, GetParam().mountains},
                                                        {form_->imgCoast, GetParam().coast}};
    for (const auto& [picture, caption] : pictures) {
        SCOPED_TRACE(picture->Name);
        const Path path = PathOf(picture);
        std::vector<Path> captions; // the label that reads `caption`: the labels' texts differ
        for (TControl* c : form_->Controls())
            if (Node(PathOf(c)).role == Role::Label && !caption.empty() &&
                Node(PathOf(c)).name == caption)
                captions.push_back(PathOf(c));
        EXPECT_EQ(Node(path).name, caption);
        EXPECT_EQ(Node(path).labelled_by, captions);
        for (TControl* c : form_->Controls()) {
            std::vector<Path> named = Node(PathOf(c)).label_for;
            bool names = std::find(named.begin(), named.end(), path) != named.end();
            EXPECT_EQ(names, !captions.empty() && PathOf(c) == captions[0]) << c->Name;
        }
    }
}

constexpr auto kRidge = &TfrmLumenvaldora::lblMountains;
constexpr auto kCoast = &TfrmLumenvaldora::lblCoast;
const CaptionCase kCaptions[] = {
    {"as designed", kRidge, {20, 232}, "Mountain Ridge", "Morning Coast"},
    {"caption below the status line", kRidge, {20, 270}, "Ready", "Morning Coast"},
    {"caption starting inside the picture", kRidge, {20, 200}, "Ready", "Morning Coast"},
    {"caption beside the picture", kCoast, {530, 232}, "Mountain Ridge", ""},
    // Touching the picture's right edge is no overlap; at equal distance the first created wins.
    {"caption moved right, level with the other", kRidge, {260, 232}, "Ready", "Mountain Ridge"},
    {"caption at the picture's very bottom", kCoast, {280, 226}, "Mountain Ridge", "Morning Coast"},
};

std::string CaptionName(const testing::TestParamInfo<CaptionCase>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Table, PictureCaption, testing::ValuesIn(kCaptions), CaptionName);

TEST_F(Accessibility, ButtonIsFocusedOnlyWhileTheWindowIsActive) {
    const Path button = PathOf(form_->btnShowDetails);
    // Shown, the window became active: loading the description before that told nothing.
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{StateChanged(State::Active, true),
                                  StateChanged(State::Focused, true, button)}));
    window_->ClearAccessibleEvents();

    window_->Activate(false);
    EXPECT_EQ(StateNames(Node(button).states), "showing visible focusable");
    EXPECT_EQ(StateNames(Node({}).states), "showing visible");
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{StateChanged(State::Active, false),
                                  StateChanged(State::Focused, false, button)}));

    window_->ClearAccessibleEvents();
    window_->Activate(false);
    EXPECT_TRUE(window_->AccessibleEvents().empty());
    window_->Activate(true);
    EXPECT_EQ(StateNames(Node(button).states), "showing visible focusable focused");
    EXPECT_EQ(window_->AccessibleEvents().size(), 2u);
}

// A label's characters each have a box, as the label measures its text: a code point each,
// side by side from the label's left edge, over the height of a line. Nodes without text
// have none.
TEST_F(Accessibility, EachCharacterOfALabelHasItsBox) {
    struct Expected {
        TLabel* TfrmLumenvaldora::*label;
        const char* caption; // null: as designed
        std::size_t characters;
        TRect first;
    };
    const Expected labels[] = {
        {&TfrmLumenvaldora::lblMountains, nullptr, 14, Bounds(20, 232, 8, 15)},
        {&TfrmLumenvaldora::lblTitle, nullptr, 12, Bounds(20, 16, 17, 28)},
        {&TfrmLumenvaldora::lblStatus, "Caf\xC3\xA9 \xE2\x82\xAC", 6, Bounds(20, 264, 8, 15)},
        {&TfrmLumenvaldora::lblStatus, "", 0, {}},
    };
    for (const Expected& e : labels) {
        TLabel* label = form_->*e.label;
        if (e.caption) label->SetCaption(e.caption);
        SCOPED_TRACE(label->Caption());
        std::vector<TRect> boxes = Tree().CharacterBoxes(PathOf(label));
        ASSERT_EQ(boxes.size(), e.characters);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i], e.first.Offset(int(i) * e.first.Width(), 0)) << i;
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back().Right, Node(PathOf(label)).extents.Right);
        }
    }
    for (const Path& none :
         {Path{}, PathOf(form_->imgCoast), PathOf(form_->btnShowDetails), Path{8}, Path{4, 0}})
        EXPECT_TRUE(Tree().CharacterBoxes(none).empty()) << none.size();
}

// The keyboard goes to a node that can take it, which has it while the window is active;
// a reader is told of the move as of any other.
TEST_F(Accessibility, FocusGoesOnlyWhereTheKeyboardCanGo) {
    const Path button = PathOf(form_->btnShowDetails);
    window_->ClearAccessibleEvents();
    EXPECT_FALSE(Tree().Focus(button));
    EXPECT_TRUE(window_->AccessibleEvents().empty());
    struct Refused {
        Path path;
        const char* message;
    };
    const Refused refused[] = {
        {{6}, "lblStatus cannot take the keyboard"},
        {{2}, "imgMountains cannot take the keyboard"},
        {{}, "the window takes the focus from the window manager"},
        {{8}, "no such accessible object"},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Tree().Focus(r.path).message, r.message);

    auto* other = static_cast<TButton*>(form_->AddControl(std::make_unique<TButton>(*form_)));
    const Path second = PathOf(other);
    EXPECT_FALSE(Tree().Focus(second));
    EXPECT_EQ(form_->ActiveControl(), other);
    EXPECT_EQ(StateNames(Node(second).states), "showing visible focusable focused");
    EXPECT_EQ(StateNames(Node(button).states), "showing visible focusable");
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{StateChanged(State::Focused, false, button),
                                  StateChanged(State::Focused, true, second)}));

    // While the window is inactive the move is made, and shows once it is active again.
    window_->Activate(false);
    window_->ClearAccessibleEvents();
    EXPECT_FALSE(Tree().Focus(button));
    EXPECT_TRUE(window_->AccessibleEvents().empty());
    EXPECT_EQ(StateNames(Node(button).states), "showing visible focusable");
    window_->Activate(true);
    EXPECT_EQ(StateNames(Node(button).states), "showing visible focusable focused");
}

int clicks = 0;
void CountedClick(TObject* form, TObject* sender) {
    ++clicks;
    static_cast<TfrmLumenvaldora*>(form)->btnShowDetailsClick(sender);
}

TEST_F(Accessibility, ClickActionDoesWhatAMouseClickDoes) {
    clicks = 0;
    form_->btnShowDetails->OnClick = {form_, CountedClick};
    const Path button = PathOf(form_->btnShowDetails);
    window_->ClearDirty();
    EXPECT_FALSE(Tree().DoAction(button, "click"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(Status(), "Two landscape illustrations in the catalog.");
    EXPECT_EQ(Node(PathOf(form_->lblStatus)).extents, Bounds(20, 264, 43 * 8, 15));
    EXPECT_EQ(window_->Dirty().Union(form_->lblStatus->BoundsRect()), window_->Dirty());

    // A push the space bar began ends there, as a mouse click ends it: its release is no click.
    window_->KeyDown(pl::Key::Space);
    EXPECT_FALSE(Tree().DoAction(button, "click"));
    EXPECT_FALSE(form_->btnShowDetails->Pushed());
    window_->KeyUp(pl::Key::Space);
    EXPECT_EQ(clicks, 2);
}

TEST_F(Accessibility, UnknownActionsAreRefused) {
    struct Refused {
        Path path;
        const char* action;
        const char* message;
    };
    const Refused cases[] = {
        {{7}, "press", "btnShowDetails has no action \"press\""},
        {{7}, "", "btnShowDetails has no action \"\""},
        {{6}, "click", "lblStatus has no action \"click\""},
        {{2}, "click", "imgMountains has no action \"click\""},
        {{}, "click", "the window has no action \"click\""},
        {{8}, "click", "no such accessible object"},
        {{7, 0}, "click", "no such accessible object"},
    };
    for (const Refused& c : cases) {
        pl::a11y::Error e = Tree().DoAction(c.path, c.action);
        EXPECT_TRUE(e) << c.message;
        EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(Status(), "Ready");
}

class NativeAccessibility : public Accessibility {
    bool NativeButtons() const override { return true; }
};

// Where the system draws the button, the action still runs the button's own click.
TEST_F(NativeAccessibility, ClickActionRunsTheSameHandler) {
    ASSERT_EQ(window_->Buttons().size(), 1u);
    EXPECT_FALSE(Tree().DoAction(PathOf(form_->btnShowDetails), "click"));
    EXPECT_EQ(Status(), "Two landscape illustrations in the catalog.");
}

// The line the click changed reports what the button did: it describes the button from then
// on, so that a reader whose user is on the button hears the new status line.
TEST_F(Accessibility, StatusChangeIsAnnouncedOncePerChange) {
    const Path status = PathOf(form_->lblStatus), button = PathOf(form_->btnShowDetails);
    window_->ClearAccessibleEvents();
    window_->Click(ButtonCentre());
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{NameChanged(status), TextChanged("Ready", status),
                                  DescriptionChanged(button)}));
    EXPECT_EQ(Node(button).description.text, Status());
    EXPECT_EQ(Node(button).description.by, std::vector<Path>{status});
    EXPECT_EQ(Node(status).description.of, std::vector<Path>{button});
    EXPECT_EQ(Node(status).name, Status());
    EXPECT_EQ(Node(status).text, Status());

    // The same text again is no change.
    window_->ClearAccessibleEvents();
    window_->Click(ButtonCentre());
    EXPECT_TRUE(Tree().DoAction(status, "click"));
    EXPECT_FALSE(Tree().DoAction(PathOf(form_->btnShowDetails), "click"));
    EXPECT_TRUE(window_->AccessibleEvents().empty());
}

// Only a click makes a report: a text the program changes by itself describes nothing, but a
// report stays one, and every later change of it is the button's description changing.
TEST_F(Accessibility, OnlyTheTextAClickChangedDescribesTheButton) {
    const char* const kAfterClick = "Two landscape illustrations in the catalog.";
    const Path status = PathOf(form_->lblStatus), button = PathOf(form_->btnShowDetails);
    const Path caption = PathOf(form_->lblCoast), picture = PathOf(form_->imgCoast);
    form_->lblStatus->SetCaption("Loading");
    form_->lblCoast->SetCaption("Evening Coast");
    for (const Path& path : {status, button, caption, picture}) {
        pl::a11y::Description d = Node(path).description;
        EXPECT_TRUE(d.text.empty() && d.by.empty() && d.of.empty()) << path[0];
    }
    window_->Click(ButtonCentre());
    window_->ClearAccessibleEvents();
    form_->lblStatus->SetCaption("Ready");
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{NameChanged(status), TextChanged(kAfterClick, status),
                                  DescriptionChanged(button)}));
    EXPECT_EQ(Node(button).description.text, "Ready");
    EXPECT_TRUE(Node(picture).description.by.empty());
}

// A picture's name is its caption's text: renaming the caption renames the picture.
TEST_F(Accessibility, RenamedCaptionRenamesItsPicture) {
    const Path caption = PathOf(form_->lblMountains), picture = PathOf(form_->imgMountains);
    window_->ClearAccessibleEvents();
    form_->lblMountains->SetCaption("Alpine Ridge");
    EXPECT_EQ(window_->AccessibleEvents(),
              (std::vector<Event>{NameChanged(caption), NameChanged(picture),
                                  TextChanged("Mountain Ridge", caption)}));
    EXPECT_EQ(Node(picture).name, "Alpine Ridge");
    EXPECT_EQ(Node(PathOf(form_->imgCoast)).name, "Morning Coast");
}

} // namespace
