#include "controls.h"

#include "forms.h"

#include <utility>

using pl::a11y::Role;
using pl::a11y::State;

TControl::TControl(TForm& parent) : TComponent(&parent), Font(parent.Font), parent_(parent) {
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
    parent_.Invalidate(bounds_);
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
    return {Role::Label, caption_, caption_, CommonStates(), BoundsRect(), {}, 0};
}

void TLabel::AdjustBounds() {
    if (!AutoSize) return;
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
    return {Role::Image, std::move(name), "", CommonStates(), BoundsRect(), {}, 0};
}

// ---- TButton ---------------------------------------------------------------------------

namespace {

void Frame(pl::Canvas& c, const TRect& r, TColor color) {
    c.FillRect({r.Left, r.Top, r.Right, r.Top + 1}, color);
    c.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, color);
    c.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom}, color);
    c.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, color);
}

// One ring of a 3D edge: the bottom-right colour wins at the two shared corners.
void Edge(pl::Canvas& c, const TRect& r, TColor top_left, TColor bottom_right) {
    c.FillRect({r.Left, r.Top, r.Right - 1, r.Top + 1}, top_left);
    c.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom - 1}, top_left);
    c.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottom_right);
    c.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, bottom_right);
}

// Every other pixel of the border, inverted against the button face, as a focus
// rectangle is drawn on Windows.
void FocusFrame(pl::Canvas& c, const TRect& r) {
    constexpr TColor dot = clBtnFace ^ 0xFFFFFF;
    auto dot_at = [&](int x, int y) {
        if ((x + y) % 2 == 0) c.FillRect({x, y, x + 1, y + 1}, dot);
    };
    for (int x = r.Left; x < r.Right; ++x)
        dot_at(x, r.Top), dot_at(x, r.Bottom - 1);
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
        dot_at(r.Left, y), dot_at(r.Right - 1, y);
}

} // namespace

bool TButton::Focused() const {
    return Parent().Active() && Parent().ActiveControl() == this;
}

bool TButton::IsDefault() const {
    return Parent().ActiveControl() == this;
}

void TButton::WindowCreated(pl::Window& window) {
    native_ = window.CreateButton(
        {BoundsRect(), Caption, &FontHandle(), IsDefault(), Parent().ActiveControl() == this},
        *this);
}

pl::a11y::Node TButton::Describe() const {
    pl::a11y::States states = CommonStates();
    states.Include(State::Focusable);
    if (Focused()) states.Include(State::Focused);
    return {Role::PushButton, Caption, "", states, BoundsRect(), {pl::a11y::kClick}, 0};
}

// The same click as the mouse's: it ends a push the space bar began, as a mouse release does.
pl::a11y::Error TButton::DoAction(std::string_view action) {
    if (action != pl::a11y::kClick) return TControl::DoAction(action);
    SetState(false, false, false);
    Click();
    return {};
}

void TButton::Paint(pl::Canvas& canvas) {
    if (native_) return; // the system draws its own
    TRect r = BoundsRect();
    if (IsDefault()) {
        Frame(canvas, r, clWindowFrame);
        r = r.Inflate(-1);
    }
    if (Pushed()) {
        Frame(canvas, r, clBtnShadow);
        canvas.FillRect(r.Inflate(-1), clBtnFace);
    } else {
        Edge(canvas, r, clBtnHighlight, cl3DDkShadow);
        Edge(canvas, r.Inflate(-1), cl3DLight, clBtnShadow);
        canvas.FillRect(r.Inflate(-2), clBtnFace);
    }
    const pl::Font& font = FontHandle();
    int shift = Pushed() ? 1 : 0;
    TPoint origin{Left() + (Width() - font.TextWidth(Caption)) / 2 + shift,
                  Top() + (Height() - font.Metrics().Height()) / 2 + shift};
    canvas.DrawText(origin, Caption, font, clBtnText);
    if (Focused()) FocusFrame(canvas, BoundsRect().Inflate(-4));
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
    if (OnClick) OnClick(this);
}
