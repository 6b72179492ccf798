// The controls a window description can hold. All positions are client coordinates of the
// form; every control stays anchored to the form's top-left corner.
#pragma once

#include "accessibility.h"
#include "component.h"
#include "graphics.h"
#include "property.h"
#include "published.h"

#include <string>
#include <string_view>
#include <vector>

class TForm;

class TControl : public TComponent {
public:
    explicit TControl(TForm& parent);

    TForm& Parent() const { return parent_; }
    // Where the control is once the form has laid it out: asking is what lays it out.
    const TRect& BoundsRect() const;
    int Left() const { return BoundsRect().Left; }
    int Top() const { return BoundsRect().Top; }
    int Width() const { return BoundsRect().Width(); }
    int Height() const { return BoundsRect().Height(); }
    void SetBounds(int left, int top, int width, int height);

    TFont Font; // used when ParentFont is false
    bool ParentFont = true;
    const TFont& EffectiveFont() const;

    virtual bool CanFocus() const { return false; }
    virtual void Paint(pl::Canvas& canvas) = 0;
    virtual void MouseDown(TPoint) {}
    virtual void MouseMove(TPoint) {}
    virtual void MouseUp(TPoint) {}
    virtual void KeyDown(pl::Key, unsigned) {}
    virtual void KeyUp(pl::Key, unsigned) {}
    virtual void FocusChanged() {}
    // A mouse press went to another place of the form: whatever the keyboard started here
    // is called off, as Windows does with WM_CANCELMODE.
    virtual void CancelMode() {}
    // The form's window exists now.
    virtual void WindowCreated(pl::Window&) {}
    // Takes the size that depends on fonts, e.g. a label's for its text; once loaded.
    virtual void LayOut() {}

    // What a screen reader is told about the control as it is now: each kind says itself.
    virtual pl::a11y::Node Describe() const = 0;
    // Each character's box, in form coordinates; none for a control without text.
    virtual std::vector<TRect> CharacterBoxes() const { return {}; }
    virtual pl::a11y::Error DoAction(std::string_view action);
    // Whether the control's accessible name is another control's text.
    virtual bool NamedAfter(const TControl&) const { return false; }
    // Whether another control's text describes this one to a reader.
    virtual bool DescribedBy(const TControl&) const { return false; }

    void Invalidate();

protected:
    // The states every control shares: those that follow from the form's window.
    pl::a11y::States CommonStates() const;
    pl::Platform& Platform() const;
    const pl::Font& FontHandle() const { return EffectiveFont().Handle(Platform()); }

private:
    TForm& parent_;
    TRect bounds_;
};

// Text on the form's background; with AutoSize its box follows the text, growing to the
// right from its left edge.
class TLabel : public TControl {
public:
    PL_CLASS_NAME(TLabel);
    using TControl::TControl;

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);
    bool AutoSize = true;

    void LayOut() override { AdjustBounds(); }
    void Paint(pl::Canvas& canvas) override;
    pl::a11y::Node Describe() const override;
    std::vector<TRect> CharacterBoxes() const override;

private:
    void AdjustBounds();
    std::string caption_;
};

// A picture box: its picture at natural size from the top-left corner, clipped to the box;
// without one it shows the form's background.
class TImage : public TControl {
public:
    PL_CLASS_NAME(TImage);
    using TControl::TControl;

    const TPngImage* Picture() const { return picture_.get(); }
    void SetPicture(std::unique_ptr<TPngImage> picture);
    void Paint(pl::Canvas& canvas) override;
    pl::a11y::Node Describe() const override;
    bool NamedAfter(const TControl& other) const override { return &other == CaptionLabel(); }
    // The label that captions the picture, if any.
    const TLabel* CaptionLabel() const;

private:
    std::unique_ptr<TPngImage> picture_;
};

// A push button: the system's own where the platform has one, else drawn here in the
// classic raised style of a program without a theme.
class TButton : public TControl, private pl::ButtonEvents {
    void CaptionChanged();

public:
    PL_CLASS_NAME(TButton);
    using TControl::TControl;

    TProperty<std::string, TButton, &TButton::CaptionChanged> Caption{this};
    int TabOrder = 0;
    TNotifyEvent OnClick;

    bool CanFocus() const override { return true; }
    void Paint(pl::Canvas& canvas) override;
    void MouseDown(TPoint p) override;
    void MouseMove(TPoint p) override;
    void MouseUp(TPoint p) override;
    void KeyDown(pl::Key key, unsigned modifiers) override;
    void KeyUp(pl::Key key, unsigned modifiers) override;
    void FocusChanged() override;
    void CancelMode() override { SetState(mouse_held_, mouse_inside_, false); }
    void WindowCreated(pl::Window& window) override;
    pl::a11y::Node Describe() const override;
    pl::a11y::Error DoAction(std::string_view action) override;
    bool DescribedBy(const TControl& other) const override;
    // A control whose text this button's click changed: it reports what the button did.
    void Reported(const TControl& control);

    // Pressed by the mouse (while over the button) or by a held space bar; either way it is
    // one push, which the first release ends.
    bool Pushed() const { return (mouse_held_ && mouse_inside_) || space_held_; }
    bool Focused() const;
    bool IsDefault() const;

private:
    void Click();
    void OnNativeClick() override { Click(); }
    void SetState(bool mouse_held, bool mouse_inside, bool space_held);

    bool mouse_held_ = false, mouse_inside_ = false, space_held_ = false;
    std::unique_ptr<pl::NativeControl> native_;
    std::vector<const TControl*> reports_; // the form's, which live as long as it does
};
