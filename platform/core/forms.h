// Forms and the application object that owns them.
#pragma once

#include "accessibility.h"
#include "component.h"
#include "controls.h"
#include "graphics.h"
#include "platform.h"
#include "property.h"
#include "published.h"

#include <memory>
#include <string>
#include <vector>

class TApplication;

class TForm : public TComponent, private pl::WindowEvents {
    void SettingChanged(); // tells a shown window what changed

public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Changed after Show, these reach the window.
    TProperty<std::string, TForm, &TForm::SettingChanged> Caption{this};
    TProperty<int, TForm, &TForm::SettingChanged> ClientWidth{this}, ClientHeight{this};
    TProperty<TColor, TForm, &TForm::SettingChanged> Color{this, clBtnFace};
    TFont Font;
    TPosition Position = poDefault;
    TFormBorderStyle BorderStyle = bsSizeable;
    TBorderIcons BorderIcons{biSystemMenu, biMinimize, biMaximize};
    TWindowState WindowState = wsNormal;
    bool AutoScroll = false;

    // The control that takes the keyboard; the first focusable one once loaded.
    TControl* ActiveControl() const { return active_control_; }
    bool Active() const { return active_; }
    // Controls in creation order, which is also their stacking order.
    const std::vector<TControl*>& Controls() const { return controls_; }
    TControl* AddControl(std::unique_ptr<TControl> control);
    // Gives the keyboard to a control that can take it, which it has while the window is
    // active; the window's own activation is the window manager's.
    void Focus(TControl& control);

    void Show();
    void Close();
    void Invalidate(const TRect& r);
    // Whether the window was shown.
    bool Shown() const { return shown_; }
    // The window's own settings are loaded, its controls not yet: the window is made now,
    // unseen, so that the system works on it (a window manager tells the frame it will add)
    // while the controls load. Settings changed before Show make it again.
    void SettingsLoaded();

    // What a screen reader is told about the window: a view over its controls.
    pl::a11y::FormTree& AccessibleTree() { return accessible_; }
    pl::a11y::Node Describe() const;
    // A control tells the window's reader what changed; its node is filled in here. A name
    // change also changes the names taken from that control, a text change the descriptions.
    void AccessibleChanged(const TControl& control, pl::a11y::Event event);
    // Runs a push button's click handler. A text the handler changes reports what the button
    // did, and from then on describes the button to a reader, who hears it on every change
    // while the button has the focus: a status line changed by a click is read out.
    void RunClick(TButton& button, const TNotifyEvent& handler);

    TApplication& Application() const { return application_; }
    pl::Platform& Platform() const;

    void Loaded() override;
    // Lays the controls out once they are all loaded, when first asked: measuring text is what
    // starts the fonts, and the window is shown before, so that the window manager's work and
    // theirs overlap. Until then a label's text waits to be measured.
    void LayOut();
    bool LaidOut() const { return laid_out_; }

private:
    pl::WindowParams Params() const;
    TControl* ControlAt(TPoint p) const;

    void OnPaint(pl::Canvas& canvas, const TRect& dirty) override;
    void OnMouseDown(TPoint p) override;
    void OnMouseMove(TPoint p) override;
    void OnMouseUp(TPoint p) override;
    void OnKeyDown(pl::Key key, unsigned modifiers) override;
    void OnKeyUp(pl::Key key, unsigned modifiers) override;
    void OnActivate(bool active) override;
    void OnCloseRequest() override { Close(); }
    pl::a11y::Tree* Accessible() override { return &accessible_; }
    void Announce(const TControl& control, pl::a11y::Event event);
    void Announce(const pl::a11y::Event& event);

    friend class TApplication;
    TApplication& application_;
    const TMetaClass* meta_ = nullptr; // set by TApplication::CreateForm
    std::vector<TControl*> controls_;
    TControl* active_control_ = nullptr;
    TControl* mouse_capture_ = nullptr;
    TButton* clicking_ = nullptr;
    bool active_ = false;
    pl::a11y::FormTree accessible_{*this};
    std::unique_ptr<pl::Window> window_;
    pl::WindowParams made_with_;
    bool shown_ = false;
    bool loaded_ = false, laid_out_ = false;
};

namespace pl {
struct TaskBarOwner {
    consteval TaskBarOwner(bool main_form) : main_form(main_form) {
        if (!main_form) throw "MainFormOnTaskBar: only true is honoured";
    }
    bool main_form;
};
} // namespace pl

class TApplication : public TComponent {
public:
    TApplication() : TComponent(nullptr) {}
    ~TApplication() override;

    // Starts the platform backend the program is linked with.
    void Initialize();
    // Starts a given backend instead; tests use the null one.
    void Initialize(std::unique_ptr<pl::Platform> platform);

    // The main window owns the taskbar button, on every backend: there is no hidden
    // application window to own it instead. Anything but true does not build.
    pl::TaskBarOwner MainFormOnTaskBar = true;

    // Creates the form, builds it from its stored description and stores it in `reference`;
    // the first form created becomes the main form.
    template <class T> void CreateForm(T*& reference) {
        reference = static_cast<T*>(&CreateForm(T::ClassInfo()));
    }
    TForm& CreateForm(const TMetaClass& meta);

    // Shows the main form and delivers events until it is closed.
    void Run();
    void Terminate();

    TForm* MainForm() const { return main_form_; }
    pl::Platform& Platform() const { return *platform_; }

private:
    void AbandonOnFailure();

    std::unique_ptr<pl::Platform> platform_;
    TForm* main_form_ = nullptr;
};

extern TApplication* Application;
