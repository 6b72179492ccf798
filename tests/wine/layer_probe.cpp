// A Windows console program for the Wine tests: drives the Win32 layer through the platform
// interface, as the class library does, in the ways the program itself never does, and
// prints what Windows then knows, one line of tab-separated key=value fields after "probe".
//
//   layer-probe font             the button's font, once the font it was handed is gone (as
//                                a form's font is replaced when its settings change)
//   layer-probe failed-creation  the system refuses the window; it is then invalidated
//   layer-probe posted-ncdestroy another program posts WM_NCDESTROY; the window is then
//                                invalidated
//   layer-probe destroyed        code in the program's thread, not the layer's, destroys the
//                                shown window while the loop runs
//   layer-probe references       another thread connects to the accessible objects again and
//                                again; the references they are left with, against before
//   layer-probe frame-none, frame-single, frame-sizeable, frame-dialog
//                                a window with that frame, a minimise box and no maximise box:
//                                the styles Windows gives it
//   layer-probe changed          a shown window's caption, size and background changed, and
//                                its button's caption: what Windows then shows
#include "platform.h"

#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The platform interface's own names, not the system's narrow/wide switches.
#undef CreateFont
#undef CreateWindow

#include <cstdio>
#include <memory>
#include <oleacc.h>
// (after oleacc.h, which brings the OLE types it needs)
#include "variant.h"

#include <string>
#include <string_view>

namespace {

using namespace pl;

constexpr const wchar_t* kClass = L"ProbeForm";
constexpr TRect kButton{10, 10, 120, 35};

void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Field(const char* key, const std::string& value) {
    return std::string("\t") + key + "=" + value;
}

std::string Failure() {
    return Field("failure", Failed() ? FailureMessage() : "");
}

class Events final : public WindowEvents {
public:
    explicit Events(a11y::Tree* tree = nullptr) : tree_(tree) {}
    void OnPaint(Canvas&, const TRect&) override {}
    void OnMouseDown(TPoint) override {}
    void OnMouseMove(TPoint) override {}
    void OnMouseUp(TPoint) override {}
    void OnKeyDown(Key, unsigned) override {}
    void OnKeyUp(Key, unsigned) override {}
    void OnActivate(bool) override {}
    void OnCloseRequest() override {}
    a11y::Tree* Accessible() override { return tree_; }

private:
    a11y::Tree* tree_;
};

class Clicks final : public ButtonEvents {
public:
    void OnNativeClick() override {}
};

// A frame holding one push button, which the line "Ready" describes.
class OneButton final : public a11y::Tree {
public:
    std::optional<a11y::Node> Describe(const a11y::Path& path) const override {
        using a11y::Role;
        if (path.empty())
            return a11y::Node{Role::Frame, "Probe", "", {}, {0, 0, 200, 100}, {}, 1, {}, {}, {}};
        if (path != a11y::Path{0}) return std::nullopt;
        a11y::Node button{Role::PushButton, "Go", "", {}, kButton, {a11y::kClick}, 0, {}, {}, {}};
        button.description.text = "Ready";
        return button;
    }
    std::vector<TRect> CharacterBoxes(const a11y::Path&) const override { return {}; }
    a11y::Error DoAction(const a11y::Path&, std::string_view) override { return {}; }
    a11y::Error Focus(const a11y::Path&) override { return {}; }
};

WindowParams Params() {
    WindowParams p;
    p.class_name = "ProbeForm";
    p.caption = "Probe";
    p.client_width = 200;
    p.client_height = 100;
    return p;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// A plain window of another kind, painted and valid: whether it is invalidated with ours.
class Witness {
public:
    Witness() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ProbeWitness";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowW(L"ProbeWitness", L"witness", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 0,
                              200, 100, nullptr, nullptr, wc.hInstance, nullptr);
        UpdateWindow(hwnd_);
        Pump();
        ValidateRect(hwnd_, nullptr);
    }
    ~Witness() { DestroyWindow(hwnd_); }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
    bool Invalidated() const { return GetUpdateRect(hwnd_, nullptr, FALSE); }

private:
    HWND hwnd_ = nullptr;
};

std::string Invalidated(const char* key, HWND hwnd) {
    return Field(key, hwnd && GetUpdateRect(hwnd, nullptr, FALSE) ? "1" : "0");
}

int Font(Platform& platform) {
    std::unique_ptr<pl::Font> font = platform.CreateFont({"Segoe UI", -13, false});
    Events events;
    Clicks clicks;
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    std::unique_ptr<NativeControl> button =
        window->CreateButton({kButton, "Go", font.get(), true, true}, clicks);
    window->Show();
    font.reset();
    const HWND control = FindWindowExW(FindWindowW(kClass, nullptr), nullptr, L"Button", nullptr);
    const auto handle = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    Line("probe" + Field("font", GetObjectType(handle) == OBJ_FONT ? "alive" : "deleted"));
    return 0;
}

LRESULT CALLBACK RefuseOurs(int code, WPARAM wp, LPARAM lp) {
    wchar_t name[64] = L"";
    if (code == HCBT_CREATEWND) GetClassNameW(reinterpret_cast<HWND>(wp), name, 64);
    return std::wstring_view(name) == kClass ? 1 : CallNextHookEx(nullptr, code, wp, lp);
}

int FailedCreation(Platform& platform) {
    Witness witness;
    Events events;
    const HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseOurs, nullptr, GetCurrentThreadId());
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    UnhookWindowsHookEx(hook);
    window->Invalidate({0, 0, 50, 50});
    Line("probe" + Failure() + Field("others_invalidated", witness.Invalidated() ? "1" : "0"));
    return 0;
}

int PostedNcDestroy(Platform& platform) {
    Events events;
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    window->Show();
    const HWND hwnd = FindWindowW(kClass, nullptr);
    Pump();
    Witness witness;
    ValidateRect(hwnd, nullptr);
    PostMessageW(hwnd, WM_NCDESTROY, 0, 0);
    Pump();
    window->Invalidate({0, 0, 50, 50});
    Line("probe" + Failure() + Field("others_invalidated", witness.Invalidated() ? "1" : "0") +
         Invalidated("own_invalidated", hwnd));
    return 0;
}

// Code of another program's, as a hook would run it in this thread: it destroys the window
// whose message it sees; a later message to the thread tells that the loop went on after it.
UINT destroy_message = 0, give_up_message = 0;
const char* ended = "failure";

LRESULT CALLBACK DestroyOnCue(int code, WPARAM wp, LPARAM lp) {
    const MSG& msg = *reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && wp == PM_REMOVE && msg.message == destroy_message)
        DestroyWindow(msg.hwnd);
    if (code == HC_ACTION && wp == PM_REMOVE && msg.message == give_up_message) {
        ended = "still running";
        PostQuitMessage(0);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

int Destroyed(Platform& platform) {
    Events events;
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    window->Show();
    destroy_message = RegisterWindowMessageW(L"ProbeDestroy");
    give_up_message = RegisterWindowMessageW(L"ProbeGiveUp");
    const HHOOK hook =
        SetWindowsHookExW(WH_GETMESSAGE, DestroyOnCue, nullptr, GetCurrentThreadId());
    PostMessageW(FindWindowW(kClass, nullptr), destroy_message, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), give_up_message, 0, 0);
    platform.Run();
    UnhookWindowsHookEx(hook);
    Line("probe" + Failure() + Field("ended", ended));
    return 0;
}

// ---- references ------------------------------------------------------------------------

struct Released {
    void operator()(IUnknown* object) const { object->Release(); }
};
using Accessible = std::unique_ptr<IAccessible, Released>;

Accessible ObjectOf(HWND hwnd) {
    void* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, __uuidof(IAccessible), &object)))
        return nullptr;
    return Accessible(static_cast<IAccessible*>(object));
}

// A proxy of COM's answers IMultiQI; the layer's objects do not.
bool Direct(IAccessible* object) {
    void* proxy = nullptr;
    if (FAILED(object->QueryInterface(IID_IMultiQI, &proxy))) return true;
    static_cast<IUnknown*>(proxy)->Release();
    return false;
}

// The object's reference count besides the caller's, from this thread, where the object
// itself is handed out; -1 where it is not.
long Held(HWND hwnd) {
    Accessible object = ObjectOf(hwnd);
    if (!object || !Direct(object.get())) return -1;
    object->AddRef();
    return long(object->Release()) - 1;
}

struct Targets {
    HWND window, button;
    long failed = 0;
};

// Each way a reader comes to the button's own object from the client area's: as its child,
// by navigation and by hit testing; a call that does not hand it out counts as failed.
void AskOnce(Targets& t, IAccessible* client) {
    IDispatch* child = nullptr;
    if (client->get_accChild(Id(1), &child) == S_OK && child)
        child->Release();
    else
        ++t.failed;
    RECT r{};
    GetWindowRect(t.button, &r);
    for (int way = 0; way < 2; ++way) {
        VARIANT v;
        VariantInit(&v);
        const HRESULT hr = way == 0 ? client->accNavigate(NAVDIR_FIRSTCHILD, Id(CHILDID_SELF), &v)
                                    : client->accHitTest(r.left + 5, r.top + 5, &v);
        if (hr != S_OK || v.vt != VT_DISPATCH) ++t.failed;
        VariantClear(&v);
    }
}

// As a reader connects: to the client area and to the focused button, each time afresh.
void ConnectOnce(Targets& t) {
    Accessible client = ObjectOf(t.window), own = ObjectOf(t.button);
    if (!client || !own) return void(++t.failed);
    AskOnce(t, client.get());
    BSTR text = nullptr;
    if (own->get_accDescription(Id(CHILDID_SELF), &text) != S_OK) ++t.failed;
    SysFreeString(text);
}

DWORD WINAPI Reader(void* param) {
    auto& t = *static_cast<Targets*>(param);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (int i = 0; i < 200; ++i)
        ConnectOnce(t);
    CoUninitialize();
    return 0;
}

// Calls from the other thread arrive as messages.
void PumpUntil(HANDLE thread) {
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
        Pump();
}

int References(Platform& platform) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    OneButton tree;
    Events events(&tree);
    Clicks clicks;
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    std::unique_ptr<NativeControl> button =
        window->CreateButton({kButton, "Go", nullptr, true, true}, clicks);
    window->Show();
    Targets t{FindWindowW(kClass, nullptr), nullptr};
    t.button = FindWindowExW(t.window, nullptr, L"Button", nullptr);
    const long window_before = Held(t.window), button_before = Held(t.button);
    const HANDLE thread = CreateThread(nullptr, 0, Reader, &t, 0, nullptr);
    PumpUntil(thread);
    CloseHandle(thread);
    const long window_after = Held(t.window), button_after = Held(t.button);
    Line("probe" + Field("counted", window_before > 0 && button_before > 0 ? "1" : "0") +
         Field("client_refs_left", std::to_string(window_after - window_before)) +
         Field("button_refs_left", std::to_string(button_after - button_before)) +
         Field("calls_failed", std::to_string(t.failed)));
    return 0;
}

// ---- frames and changes ----------------------------------------------------------------

std::string Bit(const char* key, LONG_PTR styles, LONG_PTR bit) {
    return Field(key, (styles & bit) == bit ? "1" : "0");
}

template <TFormBorderStyle Border> int Frame(Platform& platform) {
    WindowParams p = Params();
    p.border = Border;
    p.maximize_box = false;
    Events events;
    std::unique_ptr<Window> window = platform.CreateWindow(p, events);
    window->Show();
    const HWND hwnd = FindWindowW(kClass, nullptr);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR extended = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    RECT client{};
    GetClientRect(hwnd, &client);
    Line("probe" + Bit("caption", style, WS_CAPTION) + Bit("popup", style, WS_POPUP) +
         Bit("thick", style, WS_THICKFRAME) + Bit("sysmenu", style, WS_SYSMENU) +
         Bit("minbox", style, WS_MINIMIZEBOX) + Bit("maxbox", style, WS_MAXIMIZEBOX) +
         Bit("dialog", extended, WS_EX_DLGMODALFRAME) +
         Field("client", std::to_string(client.right) + "x" + std::to_string(client.bottom)));
    return 0;
}

std::string Text(HWND hwnd) {
    wchar_t text[64] = L"";
    GetWindowTextW(hwnd, text, 64);
    std::string narrow;
    for (const wchar_t* c = text; *c; ++c)
        narrow += char(*c);
    return narrow;
}

int Changed(Platform& platform) {
    Events events;
    Clicks clicks;
    std::unique_ptr<Window> window = platform.CreateWindow(Params(), events);
    std::unique_ptr<NativeControl> button =
        window->CreateButton({kButton, "Go", nullptr, true, true}, clicks);
    window->Show();
    const HWND hwnd = FindWindowW(kClass, nullptr);
    Pump();
    ValidateRect(hwnd, nullptr);
    WindowParams p = Params();
    p.caption = "Changed";
    p.client_width = 300;
    p.background = clNavy;
    window->Change(p);
    button->SetCaption("Done");
    RECT client{};
    GetClientRect(hwnd, &client);
    Line("probe" + Field("caption", Text(hwnd)) +
         Field("client", std::to_string(client.right) + "x" + std::to_string(client.bottom)) +
         Invalidated("invalidated", hwnd) +
         Field("button", Text(FindWindowExW(hwnd, nullptr, L"Button", nullptr))));
    return 0;
}

struct Case {
    const char* name;
    int (*run)(Platform&);
};

const Case kCases[] = {
    {"font", Font},
    {"failed-creation", FailedCreation},
    {"posted-ncdestroy", PostedNcDestroy},
    {"destroyed", Destroyed},
    {"references", References},
    {"frame-none", Frame<bsNone>},
    {"frame-single", Frame<bsSingle>},
    {"frame-sizeable", Frame<bsSizeable>},
    {"frame-dialog", Frame<bsDialog>},
    {"changed", Changed},
};

} // namespace

int main(int argc, char** argv) {
    const std::string_view name = argc == 2 ? argv[1] : "";
    for (const Case& c : kCases)
        if (name == c.name) {
            std::unique_ptr<Platform> platform = CreatePlatform();
            return platform ? c.run(*platform) : 1;
        }
    std::fputs("usage: layer-probe font|failed-creation|posted-ncdestroy|destroyed|references|"
               "frame-none|frame-single|frame-sizeable|frame-dialog|changed\n",
               stderr);
    return 2;
}
