#include "controls.h"

#include "forms.h"
#include "utf8.h"

#include <algorithm>
#include <utility>

using pl::a11y::Role;
using pl::a11y::State;

TControl::TControl(TForm& parent) : TComponent(&parent), Font(parent.Font), parent_(parent) {
}

const TRect& TControl::BoundsRect() const {
    parent_.LayOut();
    return bounds_;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    TRect old = bounds_;
    bounds_ = Bounds(left, top, width, height);
    if (bounds_ == old) return;
    parent_.Invalidate(old);
    parent_.Invalidate(bounds_);
}

const TFont& TControl::EffectiveFont() const {
    return ParentFont ? parent_.Font : Font;
}

void TControl::Invalidate() {
    parent_.Invalidate(BoundsRect());
}

pl::Platform& TControl::Platform() const {
    return parent_.Platform();
}

pl::a11y::States TControl::CommonStates() const {
    pl::a11y::States states{State::Visible};
    if (parent_.Shown()) states.Include(State::Showing);
    return states;
}

pl::a11y::Error TControl::DoAction(std::string_view action) {
    return {Name + " has no action \"" + std::string(action) + "\""};
}

// ---- TLabel ----------------------------------------------------------------------------

void TLabel::SetCaption(std::string caption) {
    if (caption == caption_) return;
    std::string old = std::exchange(caption_, std::move(caption));
    AdjustBounds();
    Invalidate();
    Parent().AccessibleChanged(*this, pl::a11y::NameChanged());
    Parent().AccessibleChanged(*this, pl::a11y::TextChanged(std::move(old)));
}

pl::a11y::Node TLabel::Describe() const {
    return {Role::Label, caption_, caption_, CommonStates(), BoundsRect(), {}, 0, {}, {}, {}};
}

// Each character reaches from where the text before it ends to where the text with it ends,
// as the text is measured and drawn, over the height of a line.
std::vector<TRect> TLabel::CharacterBoxes() const {
    const pl::Font& font = FontHandle();
    const std::string_view text = caption_;
    const int height = font.Metrics().Height();
    std::vector<TRect> boxes;
    int left = 0;
    for (std::size_t i = 0; i < text.size();) {
        pl::utf8::Next(text, i);
        int right = std::max(left, font.TextWidth(text.substr(0, i)));
        boxes.push_back(Bounds(Left() + left, Top(), right - left, height));
        left = right;
    }
    return boxes;
}

void TLabel::AdjustBounds() {
    if (!AutoSize || !Parent().LaidOut()) return;
    const pl::Font& font = FontHandle();
    SetBounds(Left(), Top(), font.TextWidth(caption_), font.Metrics().Height());
}

void TLabel::Paint(pl::Canvas& canvas) {
    canvas.DrawText({Left(), Top()}, caption_, FontHandle(), EffectiveFont().Color);
}

// ---- TImage ----------------------------------------------------------------------------

void TImage::SetPicture(std::unique_ptr<TPngImage> picture) {
    picture_ = std::move(picture);
    Invalidate();
}

void TImage::Paint(pl::Canvas& canvas) {
    if (picture_) canvas.DrawPixels({Left(), Top()}, picture_->Pixels());
}

// A picture is named after its caption, so that a screen reader does not call it an anonymous
// icon. The window description holds no such link: the caption is the label whose box starts
// nearest below the picture and overlaps it horizontally; at a tie the first created.
const TLabel* TImage::CaptionLabel() const {
    const TLabel* caption = nullptr;
    for (const TControl* c : Parent().Controls()) {
        auto* label = dynamic_cast<const TLabel*>(c);
        if (!label || label->Top() < BoundsRect().Bottom) continue;
        if (label->BoundsRect().Right <= Left() || label->Left() >= BoundsRect().Right) continue;
        if (!caption || label->Top() < caption->Top()) caption = label;
    }
    return caption;
}

pl::a11y::Node TImage::Describe() const {
    const TLabel* caption = CaptionLabel();
    std::string name = caption ? caption->Caption() : std::string();
    return {Role::Image, std::move(name), "", CommonStates(), BoundsRect(), {}, 0, {}, {}, {}};
}

// ---- TButton ---------------------------------------------------------------------------

namespace {

using pl::Side;

void Frame(pl::Canvas& c, const TRect& box, int depth, TColor color) {
    for (Side side : {Side::Top, Side::Bottom, Side::Left, Side::Right})
        c.FillRingSide(box, depth, side, color);
}

// One ring of a 3D edge: the bottom-right colour wins at the two shared corners.
void Edge(pl::Canvas& c, const TRect& box, int depth, TColor top_left, TColor bottom_right) {
    c.FillRingSide(box, depth, Side::Top, top_left);
    c.FillRingSide(box, depth, Side::Left, top_left);
    c.FillRingSide(box, depth, Side::Bottom, bottom_right);
    c.FillRingSide(box, depth, Side::Right, bottom_right);
}

} // namespace

bool TButton::Focused() const {
    return Parent().Active() && Parent().ActiveControl() == this;
}

bool TButton::IsDefault() const {
    return Parent().ActiveControl() == this;
}

void TButton::CaptionChanged() {
    if (native_) native_->SetCaption(Caption.get());
    Invalidate();
    Parent().AccessibleChanged(*this, pl::a11y::NameChanged());
}

void TButton::WindowCreated(pl::Window& window) {
    if (!window.NativeButtons()) return;
    native_ = window.CreateButton(
        {BoundsRect(), Caption, &FontHandle(), IsDefault(), Parent().ActiveControl() == this},
        *this);
}

pl::a11y::Node TButton::Describe() const {
    pl::a11y::States states = CommonStates();
    states.Include(State::Focusable);
    if (Focused()) states.Include(State::Focused);
    return {Role::PushButton, Caption, "", states, BoundsRect(), {pl::a11y::kClick}, 0, {}, {}, {}};
}

// The same click as the mouse's: it ends a push the space bar began, as a mouse release does.
pl::a11y::Error TButton::DoAction(std::string_view action) {
    if (action != pl::a11y::kClick) return TControl::DoAction(action);
    SetState(false, false, false);
    Click();
    return {};
}

// The focus rectangle is dotted, inverted against the button face, as on Windows.
void TButton::Paint(pl::Canvas& canvas) {
    if (native_) return; // the system draws its own
    const TRect box = BoundsRect();
    int depth = 0;
    if (IsDefault()) Frame(canvas, box, depth++, clWindowFrame);
    if (Pushed()) {
        Frame(canvas, box, depth, clBtnShadow);
        canvas.FillInsideRing(box, depth + 1, clBtnFace);
    } else {
        Edge(canvas, box, depth, clBtnHighlight, cl3DDkShadow);
        Edge(canvas, box, depth + 1, cl3DLight, clBtnShadow);
        canvas.FillInsideRing(box, depth + 2, clBtnFace);
    }
    const pl::Font& font = FontHandle();
    int shift = Pushed() ? 1 : 0;
    TPoint origin{Left() + (Width() - font.TextWidth(Caption.get())) / 2 + shift,
                  Top() + (Height() - font.Metrics().Height()) / 2 + shift};
    canvas.DrawText(origin, Caption.get(), font, clBtnText);
    if (Focused()) canvas.DotRing(box, 4, clBtnFace ^ 0xFFFFFF);
}

void TButton::SetState(bool mouse_held, bool mouse_inside, bool space_held) {
    if (mouse_held == mouse_held_ && mouse_inside == mouse_inside_ && space_held == space_held_)
        return;
    mouse_held_ = mouse_held, mouse_inside_ = mouse_inside, space_held_ = space_held;
    Invalidate();
}

void TButton::MouseDown(TPoint p) {
    SetState(true, BoundsRect().Contains(p), space_held_);
}

void TButton::MouseMove(TPoint p) {
    if (mouse_held_) SetState(true, BoundsRect().Contains(p), space_held_);
}

// A click is a press and a release over the button; released elsewhere, nothing happens.
// The release ends a push the space bar began too, so that its own release clicks no more.
void TButton::MouseUp(TPoint p) {
    if (!mouse_held_) return;
    bool inside = BoundsRect().Contains(p);
    SetState(false, false, false);
    if (inside) Click();
}

// Space pushes the button and clicks it on release; Enter clicks at once, but only alone:
// with Shift, Ctrl or Alt it is some other command's key.
void TButton::KeyDown(pl::Key key, unsigned modifiers) {
    if (key == pl::Key::Space && !(modifiers & pl::Alt))
        SetState(mouse_held_, mouse_inside_, true);
    else if (key == pl::Key::Enter && modifiers == pl::None)
        Click();
}

void TButton::KeyUp(pl::Key key, unsigned) {
    if (key != pl::Key::Space || !space_held_) return;
    SetState(false, false, false);
    Click();
}

// Losing the keyboard cancels a press in progress, as on Windows.
void TButton::FocusChanged() {
    if (!Focused()) SetState(false, false, false);
    Invalidate();
}

void TButton::Click() {
    if (OnClick) Parent().RunClick(*this, OnClick);
}

bool TButton::DescribedBy(const TControl& other) const {
    return std::find(reports_.begin(), reports_.end(), &other) != reports_.end();
}

void TButton::Reported(const TControl& control) {
    if (&control != this && !DescribedBy(control)) reports_.push_back(&control);
}
