#include "forms.h"

#include "description.h"
#include "resources.h"

#include <optional>
#include <utility>

namespace {
TApplication application;
}
TApplication* Application = &application;

// ---- TForm -----------------------------------------------------------------------------

static TApplication& OwningApplication(TComponent* owner) {
    auto* app = dynamic_cast<TApplication*>(owner);
    if (app) return *app;
    pl::Fail("a form must be owned by the application");
    return *Application;
}

TForm::TForm(TComponent* owner) : TComponent(owner), application_(OwningApplication(owner)) {
}

// The controls go first: a native one lives inside the window. Whatever the window still
// reports on its way out then finds no control to reach.
TForm::~TForm() {
    active_control_ = mouse_capture_ = nullptr;
    controls_.clear();
    DestroyComponents();
}

TControl* TForm::AddControl(std::unique_ptr<TControl> control) {
    TControl* raw = InsertComponent(std::move(control));
    controls_.push_back(raw);
    return raw;
}

void TForm::Focus(TControl& control) {
    if (&control == active_control_ || !control.CanFocus()) return;
    TControl* old = std::exchange(active_control_, &control);
    for (TControl* c : {old, &control}) {
        if (!c) continue;
        c->FocusChanged();
        if (active_)
            AccessibleChanged(*c, pl::a11y::StateChanged(pl::a11y::State::Focused, c == &control));
    }
}

void TForm::Loaded() {
    for (TControl* c : controls_)
        c->Loaded();
    for (TControl* c : controls_)
        if (!active_control_ && c->CanFocus()) active_control_ = c;
    loaded_ = true;
}

void TForm::LayOut() {
    if (!loaded_ || laid_out_) return;
    laid_out_ = true;
    for (TControl* c : controls_)
        c->LayOut();
}

pl::Platform& TForm::Platform() const {
    return application_.Platform();
}

pl::WindowParams TForm::Params() const {
    pl::WindowParams p;
    p.class_name = meta_ ? std::string(meta_->name) : std::string("TForm");
    p.caption = Caption;
    p.client_width = ClientWidth;
    p.client_height = ClientHeight;
    p.background = Color;
    p.screen_center = Position == poScreenCenter;
    p.border = BorderStyle;
    p.system_menu = BorderIcons.Contains(biSystemMenu);
    p.minimize_box = BorderIcons.Contains(biMinimize);
    p.maximize_box = BorderIcons.Contains(biMaximize);
    p.state = WindowState;
    return p;
}

// Before Show, a window made with other settings is made again (Show).
void TForm::SettingChanged() {
    if (!shown_) return;
    const bool renamed = made_with_.caption != Caption.get();
    made_with_ = Params();
    window_->Change(made_with_);
    if (renamed) Announce(pl::a11y::NameChanged());
}

void TForm::SettingsLoaded() {
    if (window_) return;
    made_with_ = Params();
    window_ = Platform().CreateWindow(made_with_, *this);
}

void TForm::Show() {
    if (!shown_) {
        if (window_ && Params() != made_with_) window_.reset();
        SettingsLoaded();
        shown_ = true;
        for (TControl* c : controls_)
            c->WindowCreated(*window_);
    }
    window_->Show();
    LayOut();
}

// The main form's close ends the application.
void TForm::Close() {
    if (application_.MainForm() == this) application_.Terminate();
}

void TForm::Invalidate(const TRect& r) {
    if (shown_ && !r.IsEmpty()) window_->Invalidate(r);
}

pl::a11y::Node TForm::Describe() const {
    pl::a11y::Node node;
    node.role = pl::a11y::Role::Frame;
    node.name = Caption;
    node.children = controls_.size();
    // The designed client area; the backend knows where the window is and how large it is now.
    node.extents = {0, 0, ClientWidth, ClientHeight};
    if (Shown()) node.states = {pl::a11y::State::Showing, pl::a11y::State::Visible};
    if (active_) node.states.Include(pl::a11y::State::Active);
    return node;
}

void TForm::AccessibleChanged(const TControl& control, pl::a11y::Event event) {
    if (!shown_) return;
    using Type = pl::a11y::Event::Type;
    Type type = event.type;
    if (type == Type::TextChanged && clicking_) clicking_->Reported(control);
    Announce(control, std::move(event));
    for (TControl* c : controls_) {
        if (type == Type::NameChanged && c->NamedAfter(control))
            Announce(*c, pl::a11y::NameChanged());
        if (type == Type::TextChanged && c->DescribedBy(control))
            Announce(*c, pl::a11y::DescriptionChanged());
    }
}

void TForm::RunClick(TButton& button, const TNotifyEvent& handler) {
    TButton* outer = std::exchange(clicking_, &button);
    handler(&button);
    clicking_ = outer;
}

void TForm::Announce(const TControl& control, pl::a11y::Event event) {
    std::optional<pl::a11y::Path> path = accessible_.PathOf(control);
    if (!path) return;
    event.node = std::move(*path);
    Announce(event);
}

void TForm::Announce(const pl::a11y::Event& event) {
    if (shown_) window_->AccessibleChanged(event);
}

TControl* TForm::ControlAt(TPoint p) const {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if ((*it)->BoundsRect().Contains(p)) return *it;
    return nullptr;
}

void TForm::OnPaint(pl::Canvas& canvas, const TRect& dirty) {
    canvas.SetClip(dirty);
    canvas.FillRect(dirty, Color);
    for (TControl* c : controls_) {
        TRect clip = c->BoundsRect().Intersect(dirty);
        if (clip.IsEmpty()) continue;
        canvas.SetClip(clip);
        c->Paint(canvas);
    }
}

// The control under a press gets every mouse event until the release, wherever it is.
void TForm::OnMouseDown(TPoint p) {
    if (!mouse_capture_) mouse_capture_ = ControlAt(p);
    if (active_control_ && active_control_ != mouse_capture_) active_control_->CancelMode();
    if (mouse_capture_) mouse_capture_->MouseDown(p);
}

void TForm::OnMouseMove(TPoint p) {
    if (mouse_capture_) mouse_capture_->MouseMove(p);
}

void TForm::OnMouseUp(TPoint p) {
    if (TControl* c = std::exchange(mouse_capture_, nullptr)) c->MouseUp(p);
}

void TForm::OnKeyDown(pl::Key key, unsigned modifiers) {
    if (active_control_) active_control_->KeyDown(key, modifiers);
}

void TForm::OnKeyUp(pl::Key key, unsigned modifiers) {
    if (active_control_) active_control_->KeyUp(key, modifiers);
}

void TForm::OnActivate(bool active) {
    if (active == active_) return;
    active_ = active;
    Announce(pl::a11y::StateChanged(pl::a11y::State::Active, active));
    if (!active_control_) return;
    active_control_->FocusChanged();
    AccessibleChanged(*active_control_, pl::a11y::StateChanged(pl::a11y::State::Focused, active));
}

// ---- TApplication ----------------------------------------------------------------------

// The forms go before the backend they were drawn with.
TApplication::~TApplication() {
    DestroyComponents();
}

void TApplication::Initialize() {
    if (!platform_) platform_ = pl::CreatePlatform();
    AbandonOnFailure();
}

void TApplication::Initialize(std::unique_ptr<pl::Platform> platform) {
    platform_ = std::move(platform);
}

TForm& TApplication::CreateForm(const TMetaClass& meta) {
    Initialize();
    TForm& form = *InsertComponent(meta.create(this));
    form.meta_ = &meta;
    if (!main_form_) main_form_ = &form;
    std::string_view text = pl::FindFormResource(meta.name);
    pl::FormDescription description;
    pl::DescriptionError e;
    if (text.empty())
        pl::Fail("no window description for " + std::string(meta.name));
    else if ((e = pl::ReadDescription(text, description)) ||
             (e = pl::ApplyDescription(description, meta, form)))
        pl::Fail("window description of " + std::string(meta.name) + ", line " +
                 std::to_string(e.line) + ": " + e.message);
    AbandonOnFailure();
    return form;
}

void TApplication::Run() {
    if (!main_form_) return;
    main_form_->Show();
    AbandonOnFailure();
    platform_->Run();
    AbandonOnFailure();
}

// Reported only once the windows and the backend are gone, so that nothing half built is
// left on the screen behind the message, and no method of a dead object runs afterwards.
void TApplication::AbandonOnFailure() {
    if (!pl::Failed()) return;
    main_form_ = nullptr;
    DestroyComponents();
    platform_.reset();
    pl::Abandon(pl::FailureMessage());
}

void TApplication::Terminate() {
    if (platform_) platform_->Quit();
}
