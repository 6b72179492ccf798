// The Win32 backend, on the wide-character functions of user32 and gdi32.
//
// Does: one ordinary top-level window per form, its class registered under the form's class
// name with the system's default icon and the form's background; the client area sized
// exactly and the whole frame centred on the primary screen; a first show that follows the
// process's show command; painting through a memory bitmap copied in one BitBlt; the
// system's own push button (Space clicks it on release), with the dialog manager's keys
// (Enter for the default button, Tab) but not Enter with a modifier; a blocking GetMessage
// loop; accessible objects for the client area and for each button (win32_accessible.h).
// Does not: set an icon, use a manifest, resources or visual styles (the button is the
// classic one), declare DPI awareness, draw scroll bars or use timers. A mouse capture
// taken away in the middle of a drag is not reported.
#include "backends.h"
#include "win32_accessible.h"
#include "win32_gdi.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pl::win32 {
namespace {

class Win32Platform;
class Win32Button;

class Win32Window final : public Window, private AccessibleHost {
public:
    Win32Window(Win32Platform& platform, const WindowParams& params, WindowEvents& events);
    ~Win32Window() override;

    void Show() override;
    void Change(const WindowParams& params) override;
    void Invalidate(const TRect& r) override;
    bool NativeButtons() const override { return true; }
    std::unique_ptr<NativeControl> CreateButton(const ButtonParams& params,
                                                ButtonEvents& events) override;
    void AccessibleChanged(const a11y::Event& event) override { accessible_.Changed(event); }

    HWND Handle() const override { return hwnd_; }
    void Forget(Win32Button* button);
    // WM_GETOBJECT sent to one of the window's buttons.
    std::optional<LRESULT> ButtonObject(HWND button, WPARAM wp, LPARAM lp);

private:
    using Handler = LRESULT (Win32Window::*)(UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
    static Handler HandlerFor(UINT message);
    LRESULT Default(UINT message, WPARAM wp, LPARAM lp) {
        return DefWindowProcW(hwnd_, message, wp, lp);
    }

    // Message handlers; each returns what the window procedure returns.
    LRESULT OnPaint(UINT, WPARAM, LPARAM);
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM) { return 1; } // the paint covers it all
    LRESULT OnMouse(UINT message, WPARAM wp, LPARAM lp);
    LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM);
    LRESULT OnKey(UINT message, WPARAM wp, LPARAM lp);
    LRESULT OnActivate(UINT message, WPARAM wp, LPARAM lp);
    LRESULT OnSetFocus(UINT message, WPARAM wp, LPARAM lp);
    LRESULT OnClose(UINT, WPARAM, LPARAM);
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM lp);
    LRESULT OnGetDefaultId(UINT, WPARAM, LPARAM);
    LRESULT OnGetObject(UINT message, WPARAM wp, LPARAM lp);
    LRESULT OnNcDestroy(UINT message, WPARAM wp, LPARAM lp);
    bool Destroying() const;
    void FocusButton();

    a11y::Tree* AccessibleTree() const override {
        return events_ ? events_->Accessible() : nullptr;
    }
    HWND NativeControlAt(const TRect& extents) const override;

    Win32Platform& platform_;
    WindowParams params_;
    WindowEvents* events_; // null once the window is going: the form may be half gone
    std::wstring class_name_;
    HWND hwnd_ = nullptr;
    bool shown_ = false, mouse_held_ = false;
    std::vector<Win32Button*> buttons_;
    HWND focus_button_ = nullptr; // takes the keyboard whenever the window is activated
    int default_id_ = 0;          // the button Enter clicks; 0: none
    int next_id_ = 100;           // clear of IDOK and IDCANCEL, which the dialog manager sends
    AccessibleClient accessible_{*this};
};

// The system's push button, with our answer to WM_GETOBJECT put in front of its own, and a
// font of its own: the one it is handed may be replaced, and so deleted, while it lives.
class Win32Button final : public NativeControl {
public:
    Win32Button(Win32Window& window, HWND hwnd, ButtonEvents& events, const GdiFont* font);
    ~Win32Button() override {
        window_.Forget(this);
        DestroyWindow(hwnd_); // before the font it draws with
    }
    Win32Button(const Win32Button&) = delete;
    Win32Button& operator=(const Win32Button&) = delete;

    HWND Handle() const { return hwnd_; }
    void SetCaption(std::string_view utf8) override { SetWindowTextW(hwnd_, Wide(utf8).c_str()); }
    void Click() { events_.OnNativeClick(); }

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);

    Win32Window& window_;
    HWND hwnd_;
    ButtonEvents& events_;
    GdiObject<HFONT> font_;
    WNDPROC system_ = nullptr; // the button class's own procedure
};

class Win32Platform final : public Platform {
public:
    Win32Platform();

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) override {
        return std::make_unique<GdiFont>(spec, measure_.get());
    }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    void Run() override;
    void Quit() override;

    HINSTANCE Instance() const { return instance_; }
    ComApartment& Com() { return com_; }
    void Forget(Win32Window* w) { std::erase(windows_, w); }

private:
    bool IsOurs(HWND root) const;

    HINSTANCE instance_;
    MemoryDc measure_;
    ComApartment com_; // left after every window, whose accessible objects need it
    std::vector<Win32Window*> windows_;
};

// ---- the platform ----------------------------------------------------------------------

Win32Platform::Win32Platform()
    : instance_(GetModuleHandleW(nullptr)), measure_(CreateCompatibleDC(nullptr)) {
    if (!measure_) Fail("cannot create a device context for measuring text");
}

std::unique_ptr<Window> Win32Platform::CreateWindow(const WindowParams& params,
                                                    WindowEvents& events) {
    auto w = std::make_unique<Win32Window>(*this, params, events);
    windows_.push_back(w.get());
    return w;
}

bool Win32Platform::IsOurs(HWND root) const {
    return std::any_of(windows_.begin(), windows_.end(),
                       [&](const Win32Window* w) { return w->Handle() == root; });
}

bool Held(int virtual_key) {
    return GetKeyState(virtual_key) < 0;
}

// Enter with Shift, Ctrl or Alt is some other command's key, as in the library's own button;
// the dialog manager would click the default button with it all the same.
bool IsChordedEnter(const MSG& msg) {
    return (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && msg.wParam == VK_RETURN &&
           (Held(VK_SHIFT) || Held(VK_CONTROL) || Held(VK_MENU));
}

// The dialog manager gives our windows the keys users know from dialog boxes. A failure met
// while a message was handled (a window destroyed under us) ends the loop.
void Win32Platform::Run() {
    MSG msg;
    while (!Failed() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsChordedEnter(msg)) continue;
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && IsOurs(root) && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A modal loop of the system's (the system menu's, a move or a resize) may take the quit
// message off the queue for itself and drop it: it is ended first, as a dialog box does.
// HACK: Wine 8: its menu loop dispatches WM_QUIT like any other message, so a close that
// arrives while the system menu is open would be lost.
void Win32Platform::Quit() {
    for (const Win32Window* w : windows_)
        if (w->Handle()) SendMessageW(w->Handle(), WM_CANCELMODE, 0, 0);
    PostQuitMessage(0);
}

// ---- a window --------------------------------------------------------------------------

// The frame as Windows draws each: none (a popup), a fixed one, a resizable one, a dialog's,
// which has neither box.
DWORD StyleOf(const WindowParams& p) {
    DWORD style = WS_CLIPCHILDREN | (p.border == bsNone ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION);
    if (p.system_menu) style |= WS_SYSMENU;
    if (p.border == bsSizeable) style |= WS_THICKFRAME;
    if (p.border != bsDialog) {
        if (p.minimize_box) style |= WS_MINIMIZEBOX;
        if (p.maximize_box) style |= WS_MAXIMIZEBOX;
    }
    return style;
}

DWORD ExtendedStyleOf(const WindowParams& p) {
    return p.border == bsDialog ? WS_EX_DLGMODALFRAME : 0;
}

// The window's outer size for a client area of the params' size.
SIZE FrameSize(const WindowParams& p) {
    RECT frame{0, 0, p.client_width, p.client_height};
    AdjustWindowRectEx(&frame, StyleOf(p), FALSE, ExtendedStyleOf(p));
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The class brush stays with the class; it is deleted when the class goes.
void RegisterFormClass(HINSTANCE instance, const std::wstring& name, TColor background,
                       WNDPROC procedure) {
    GdiObject<HBRUSH> brush(CreateSolidBrush(ColorRef(background)));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure; // no CS_HREDRAW/CS_VREDRAW: growing paints only what is new
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = brush.get();
    wc.lpszClassName = name.c_str();
    if (RegisterClassExW(&wc))
        brush.release();
    else if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        Fail("cannot register the window class");
}

Win32Window::Win32Window(Win32Platform& platform, const WindowParams& params, WindowEvents& events)
    : platform_(platform), params_(params), events_(&events), class_name_(Wide(params.class_name)) {
    RegisterFormClass(platform.Instance(), class_name_, params.background, &Procedure);
    const auto [width, height] = FrameSize(params);
    int x = CW_USEDEFAULT, y = 0; // y goes unread beside a default x
    if (params.screen_center) {
        x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    CreateWindowExW(ExtendedStyleOf(params), class_name_.c_str(), Wide(params.caption).c_str(),
                    StyleOf(params), x, y, width, height, nullptr, nullptr, platform.Instance(),
                    this);
    if (!hwnd_) Fail("cannot create the window");
}

Win32Window::~Win32Window() {
    events_ = nullptr;
    platform_.Forget(this);
    HGDIOBJ brush = nullptr;
    if (hwnd_) {
        brush = reinterpret_cast<HGDIOBJ>(GetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND));
        DestroyWindow(hwnd_);
    }
    // Fails while another window of the class lives; the last one takes the class away.
    if (UnregisterClassW(class_name_.c_str(), platform_.Instance()) && brush) DeleteObject(brush);
}

// The process's show command, reduced to the three a program honours.
int StartupShowCommand() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    if (!(si.dwFlags & STARTF_USESHOWWINDOW)) return SW_SHOWNORMAL;
    switch (si.wShowWindow) {
    case SW_SHOWMAXIMIZED:
    case SW_SHOWMINNOACTIVE:
        return si.wShowWindow;
    default:
        return SW_SHOWNORMAL;
    }
}

// The form's own start state wins over a normal show command.
int FirstShowCommand(TWindowState state) {
    int command = StartupShowCommand();
    if (command != SW_SHOWNORMAL) return command;
    switch (state) {
    case wsMaximized:
        return SW_SHOWMAXIMIZED;
    case wsMinimized:
        return SW_SHOWMINNOACTIVE;
    default:
        return SW_SHOWNORMAL;
    }
}

void Win32Window::Show() {
    if (!hwnd_) return;
    int command = shown_ ? SW_SHOW : FirstShowCommand(params_.state);
    bool first = !shown_;
    shown_ = true;
    ShowWindow(hwnd_, command);
    // The system may put the startup show command in place of the first one given; "normal"
    // here means normal.
    if (first && command == SW_SHOWNORMAL &&
        (!IsWindowVisible(hwnd_) || IsIconic(hwnd_) || IsZoomed(hwnd_)))
        ShowWindow(hwnd_, SW_SHOWNORMAL);
    if (focus_button_ && GetActiveWindow() == hwnd_) FocusButton();
    UpdateWindow(hwnd_);
}

// HACK: Wine 8: focus that comes to a thread which had none raises no EVENT_OBJECT_FOCUS (as
// at the first show, or on coming back from another program), and a reader that follows the
// focus says nothing; it is raised here then. Windows raises its own as well, which readers
// take as the same focus again.
void Win32Window::FocusButton() {
    if (!SetFocus(focus_button_) && GetFocus() == focus_button_)
        NotifyWinEvent(EVENT_OBJECT_FOCUS, focus_button_, OBJID_CLIENT, CHILDID_SELF);
}

// What differs is set as the window would have been made with it; the whole client area is
// painted again, in the new background.
void Win32Window::Change(const WindowParams& params) {
    const WindowParams old = std::exchange(params_, params);
    if (!hwnd_) return;
    if (params.caption != old.caption) SetWindowTextW(hwnd_, Wide(params.caption).c_str());
    UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    if (StyleOf(params) != StyleOf(old) || ExtendedStyleOf(params) != ExtendedStyleOf(old)) {
        SetWindowLongPtrW(
            hwnd_, GWL_STYLE,
            LONG_PTR(StyleOf(params) | (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_VISIBLE)));
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, LONG_PTR(ExtendedStyleOf(params)));
        flags |= SWP_FRAMECHANGED;
    }
    const auto [width, height] = FrameSize(params);
    if (!IsZoomed(hwnd_) && !IsIconic(hwnd_))
        SetWindowPos(hwnd_, nullptr, 0, 0, width, height, flags);
    else if (flags & SWP_FRAMECHANGED)
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE);
    InvalidateRect(hwnd_, nullptr, FALSE);
}

// Null, InvalidateRect would invalidate every window on the desktop.
void Win32Window::Invalidate(const TRect& r) {
    if (!hwnd_) return;
    RECT rc = Rect(r);
    InvalidateRect(hwnd_, &rc, FALSE);
}

std::unique_ptr<NativeControl> Win32Window::CreateButton(const ButtonParams& params,
                                                         ButtonEvents& events) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                  DWORD(params.default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    const TRect& b = params.bounds;
    int id = next_id_++;
    HWND hwnd = CreateWindowExW(
        0, L"BUTTON", Wide(params.caption).c_str(), style, b.Left, b.Top, b.Width(), b.Height(),
        hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), platform_.Instance(), nullptr);
    if (!hwnd) {
        Fail("cannot create a push button");
        return nullptr;
    }
    if (params.default_button) default_id_ = id;
    if (params.focused) focus_button_ = hwnd;
    auto button = std::make_unique<Win32Button>(*this, hwnd, events,
                                                static_cast<const GdiFont*>(params.font));
    buttons_.push_back(button.get());
    return button;
}

void Win32Window::Forget(Win32Button* button) {
    accessible_.Forget(button->Handle());
    std::erase(buttons_, button);
    if (focus_button_ == button->Handle()) focus_button_ = nullptr;
    if (default_id_ == GetDlgCtrlID(button->Handle())) default_id_ = 0;
}

// ---- messages --------------------------------------------------------------------------

LRESULT CALLBACK Win32Window::Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (Handler h = self ? HandlerFor(message) : nullptr) return (self->*h)(message, wp, lp);
    return DefWindowProcW(hwnd, message, wp, lp);
}

Win32Window::Handler Win32Window::HandlerFor(UINT message) {
    struct Route {
        UINT message;
        Handler handler;
    };
    static constexpr Route routes[] = {
        {WM_PAINT, &Win32Window::OnPaint},
        {WM_ERASEBKGND, &Win32Window::OnEraseBackground},
        {WM_LBUTTONDOWN, &Win32Window::OnMouse},
        {WM_LBUTTONUP, &Win32Window::OnMouse},
        {WM_MOUSEMOVE, &Win32Window::OnMouse},
        {WM_CAPTURECHANGED, &Win32Window::OnCaptureChanged},
        {WM_KEYDOWN, &Win32Window::OnKey},
        {WM_KEYUP, &Win32Window::OnKey},
        {WM_SYSKEYDOWN, &Win32Window::OnKey},
        {WM_SYSKEYUP, &Win32Window::OnKey},
        {WM_ACTIVATE, &Win32Window::OnActivate},
        {WM_SETFOCUS, &Win32Window::OnSetFocus},
        {WM_CLOSE, &Win32Window::OnClose},
        {WM_COMMAND, &Win32Window::OnCommand},
        {DM_GETDEFID, &Win32Window::OnGetDefaultId},
        {WM_GETOBJECT, &Win32Window::OnGetObject},
        {WM_NCDESTROY, &Win32Window::OnNcDestroy},
    };
    for (const Route& r : routes)
        if (r.message == message) return r.handler;
    return nullptr;
}

LRESULT Win32Window::OnPaint(UINT, WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    TRect dirty{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    if (dc && events_ && !dirty.IsEmpty()) {
        PaintBuffer buffer(dc, dirty);
        if (buffer.Ok()) {
            GdiCanvas canvas(buffer);
            events_->OnPaint(canvas, dirty);
            buffer.CopyTo(dc);
        }
    }
    EndPaint(hwnd_, &ps);
    return 0;
}

TPoint PointOf(LPARAM lp) {
    // Signed: a captured pointer left or above the window has negative coordinates.
    return {int(short(LOWORD(lp))), int(short(HIWORD(lp)))};
}

// The left button only, and movement only while it is held, as the library wants them.
LRESULT Win32Window::OnMouse(UINT message, WPARAM, LPARAM lp) {
    TPoint p = PointOf(lp);
    if (message == WM_LBUTTONDOWN) {
        SetCapture(hwnd_);
        mouse_held_ = true;
        if (events_) events_->OnMouseDown(p);
    } else if (message == WM_MOUSEMOVE && mouse_held_) {
        if (events_) events_->OnMouseMove(p);
    } else if (message == WM_LBUTTONUP && mouse_held_) {
        mouse_held_ = false;
        ReleaseCapture();
        if (events_) events_->OnMouseUp(p);
    }
    return 0;
}

LRESULT Win32Window::OnCaptureChanged(UINT, WPARAM, LPARAM) {
    mouse_held_ = false;
    return 0;
}

Key KeyOf(WPARAM virtual_key) {
    switch (virtual_key) {
    case VK_SPACE:
        return Key::Space;
    case VK_RETURN:
        return Key::Enter;
    case VK_ESCAPE:
        return Key::Escape;
    case VK_TAB:
        return Key::Tab;
    default:
        return Key::Other;
    }
}

unsigned Modifiers() {
    unsigned m = None;
    if (Held(VK_SHIFT)) m |= Shift;
    if (Held(VK_CONTROL)) m |= Ctrl;
    if (Held(VK_MENU)) m |= Alt;
    return m;
}

// Keys that reach the window itself, not a button; the system keys go on to the system
// (Alt+F4, Alt+Space).
LRESULT Win32Window::OnKey(UINT message, WPARAM wp, LPARAM lp) {
    if (events_) {
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
            events_->OnKeyDown(KeyOf(wp), Modifiers());
        else
            events_->OnKeyUp(KeyOf(wp), Modifiers());
    }
    return Default(message, wp, lp);
}

// The focused button takes the keyboard instead of the window, as in a dialog box.
LRESULT Win32Window::OnActivate(UINT message, WPARAM wp, LPARAM lp) {
    bool active = LOWORD(wp) != WA_INACTIVE, minimized = HIWORD(wp) != 0;
    if (events_) events_->OnActivate(active);
    if (!active || minimized || !focus_button_) return Default(message, wp, lp);
    FocusButton();
    return 0;
}

LRESULT Win32Window::OnSetFocus(UINT message, WPARAM wp, LPARAM lp) {
    if (!focus_button_) return Default(message, wp, lp);
    FocusButton();
    return 0;
}

// The library decides; its Quit ends the loop, and the window goes with its owner.
LRESULT Win32Window::OnClose(UINT, WPARAM, LPARAM) {
    if (events_) events_->OnCloseRequest();
    return 0;
}

// A button's click, from the button or from the dialog manager's Enter; Escape's IDCANCEL
// names no button and is let go.
LRESULT Win32Window::OnCommand(UINT, WPARAM wp, LPARAM lp) {
    if (HIWORD(wp) != BN_CLICKED || !lp || !events_) return 0;
    for (Win32Button* b : buttons_)
        if (b->Handle() == reinterpret_cast<HWND>(lp)) {
            b->Click();
            break;
        }
    return 0;
}

// Asked by the dialog manager for the button that Enter clicks.
LRESULT Win32Window::OnGetDefaultId(UINT, WPARAM, LPARAM) {
    return default_id_ ? MAKELRESULT(default_id_, DC_HASDEFID) : 0;
}

// Asked by screen readers and other accessibility clients; the system answers for the frame.
LRESULT Win32Window::OnGetObject(UINT message, WPARAM wp, LPARAM lp) {
    if (std::optional<LRESULT> answer = accessible_.Answer(platform_.Com(), hwnd_, wp, lp))
        return *answer;
    return Default(message, wp, lp);
}

std::optional<LRESULT> Win32Window::ButtonObject(HWND button, WPARAM wp, LPARAM lp) {
    return accessible_.Answer(platform_.Com(), button, wp, lp);
}

// The system's button that lies exactly where the tree places a node.
HWND Win32Window::NativeControlAt(const TRect& extents) const {
    for (const Win32Button* b : buttons_) {
        RECT r{};
        GetWindowRect(b->Handle(), &r);
        MapWindowPoints(HWND_DESKTOP, hwnd_, reinterpret_cast<POINT*>(&r), 2);
        if (TRect{r.left, r.top, r.right, r.bottom} == extents) return b->Handle();
    }
    return nullptr;
}

// Any program may post or send WM_NCDESTROY; the system sends it, from this thread, only to a
// window whose destruction has hidden it already. (Before the first show nothing posted is
// delivered yet: the loop has not started.)
bool Win32Window::Destroying() const {
    return !InSendMessage() && !IsWindowVisible(hwnd_);
}

// A shown window destroyed by other code than ours leaves nothing to show or to close: the
// program ends as on any failure. Before the show it is a failed creation, which says so.
LRESULT Win32Window::OnNcDestroy(UINT message, WPARAM wp, LPARAM lp) {
    if (events_ && !Destroying()) return 0; // not a destruction: passed on, it would be one
    if (events_ && shown_) Fail("the window was destroyed by another program");
    events_ = nullptr;
    accessible_.Disconnect();
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    LRESULT result = Default(message, wp, lp);
    hwnd_ = nullptr;
    return result;
}

// ---- a button --------------------------------------------------------------------------

Win32Button::Win32Button(Win32Window& window, HWND hwnd, ButtonEvents& events, const GdiFont* font)
    : window_(window), hwnd_(hwnd), events_(events) {
    LOGFONTW face{};
    if (font && GetObjectW(font->Handle(), sizeof face, &face))
        font_.reset(CreateFontIndirectW(&face));
    if (font_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    system_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Procedure)));
}

// A screen reader asks the button itself for its object, as for the focused window.
LRESULT CALLBACK Win32Button::Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Win32Button*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_GETOBJECT)
        if (std::optional<LRESULT> answer = self->window_.ButtonObject(hwnd, wp, lp))
            return *answer;
    return CallWindowProcW(self->system_, hwnd, message, wp, lp);
}

// A Windows program has no terminal: the message goes where its user looks.
void ReportInABox(std::string_view message) {
    std::wstring text = Wide(message);
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring title = path;
    title = title.substr(title.find_last_of(L"\\/") + 1);
    if (auto dot = title.rfind(L'.'); dot != std::wstring::npos) title.resize(dot);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
const ReporterRegistration in_a_box(ReportInABox);

// Windows itself is always there.
const Backend kWin32{
    "win32", 10, []() -> const char* { return nullptr; },
    []() -> std::unique_ptr<Platform> { return std::make_unique<Win32Platform>(); }};
const BackendRegistration registration(kWin32);

} // namespace
} // namespace pl::win32
