// A Windows console helper for the Wine tests: starts a program with a show command and
// reports what Windows itself knows of its window, which the X side cannot tell (the window
// class, the show state, the focused control). Wine names an X window only after the exe file.
//
//   wintest start SHOWCMD EXE [ARGS...]  starts EXE; prints its window once it is up (with
//                                        the text of a message box), then "exit code=N"
//                                        when the process ends
//   wintest reader SHOWCMD EXE [ARGS...] the same, with a screen reader's event hook on the
//                                        process from its first instruction: prints each
//                                        focus, name and description change as the reader
//                                        resolves it, as it comes
//   wintest find CLASS                   prints the window of that class, or "none"
//   wintest close CLASS                  posts WM_CLOSE to it; prints "closed" or "none"
//   wintest post CLASS MESSAGE...        posts each in turn (ncdestroy, popupsystemmenu,
//                                        close); prints "posted" or "none"
//   wintest a11y CLASS                   prints the accessible object of its client area, as
//                                        a screen reader finds it, and then each child (with
//                                        system_ fields from a child's own object)
//   wintest a11y-act CLASS ID parent|system [ID...]
//                                        does child ID's default action, through the client
//                                        area's object or the child's own (the system's);
//                                        prints its result, the name-change events that
//                                        follow within a second, and the named children
//   wintest a11y-hold CLASS              takes the object, prints "holding", and once the
//                                        window is gone asks it again and prints the answer
//   wintest a11y-connect CLASS N         connects to the object and lets it go N times; prints
//                                        the process's memory before and after
//   wintest serve                        a plain window of class WintestPlain whose client
//                                        area answers with an object that does nothing: the
//                                        yardstick for a11y-connect; ends on WM_CLOSE
//
// A window is one line of tab-separated key=value fields, starting with "window"; an
// accessible object one starting with "object" or "child".
#include <cstdio>
#include <cwchar>
#include <memory>
#include <oleacc.h>
// (after oleacc.h, which brings the OLE types it needs)
#include "variant.h"

#include <psapi.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout); // read while this process still runs
}

std::string Field(const char* key, const std::string& value) {
    return std::string("\t") + key + "=" + value;
}

std::string Field(const char* key, long a, long b) {
    return Field(key, std::to_string(a) + "," + std::to_string(b));
}

std::string Field(const char* key, RECT r) {
    return Field(key, std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                          std::to_string(r.right - r.left) + "," +
                          std::to_string(r.bottom - r.top));
}

std::string ClassOf(HWND w) {
    wchar_t name[256] = {};
    GetClassNameW(w, name, 256);
    return Utf8(name);
}

std::string TextOf(HWND w) {
    std::wstring text(GetWindowTextLengthW(w) + 1, L'\0');
    text.resize(GetWindowTextW(w, text.data(), int(text.size())));
    return Utf8(text);
}

// The control with the keyboard focus, as its own thread sees it; rect in client coordinates.
std::string Focus(HWND top) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    const HWND f =
        GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info) ? info.hwndFocus : nullptr;
    const std::string menu = Field("menu", std::to_string((info.flags & GUI_INMENUMODE) != 0));
    if (!f) return Field("focus", "") + menu;
    RECT r{};
    GetWindowRect(f, &r);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&r), 2);
    const LONG style = GetWindowLongW(f, GWL_STYLE);
    return Field("focus", ClassOf(f)) + Field("focus_text", TextOf(f)) +
           Field("focus_type", std::to_string(style & BS_TYPEMASK)) + Field("focus_rect", r) + menu;
}

// A message box's text, which its static control holds.
std::string Message(HWND w) {
    if (ClassOf(w) != "#32770") return "";
    const HWND text = GetDlgItem(w, 0xFFFF);
    return text ? Field("message", TextOf(text)) : "";
}

void PrintWindow(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    RECT client{}, frame{};
    GetClientRect(w, &client);
    GetWindowRect(w, &frame);
    Line("window" + Field("pid", std::to_string(pid)) + Field("class", ClassOf(w)) +
         Field("caption", TextOf(w)) + Field("client", client.right, client.bottom) +
         Field("rect", frame) +
         Field("screen", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)) +
         Field("zoomed", std::to_string(IsZoomed(w) != 0)) +
         Field("iconic", std::to_string(IsIconic(w) != 0)) +
         Field("foreground", std::to_string(GetForegroundWindow() == w)) + Focus(w) + Message(w));
}

struct Search {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND w, LPARAM param) {
    auto& s = *reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != s.pid || !IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
    s.found = w;
    return FALSE;
}

int Find(const wchar_t* window_class, bool close) {
    const HWND w = FindWindowW(window_class, nullptr);
    if (!w)
        Line("none");
    else if (close)
        Line(PostMessageW(w, WM_CLOSE, 0, 0) ? "closed" : "error cannot post");
    else
        PrintWindow(w);
    return 0;
}

// ---- accessibility, as a screen reader sees it -----------------------------------------

struct Released {
    void operator()(IUnknown* object) const { object->Release(); }
};
using Accessible = std::unique_ptr<IAccessible, Released>;

std::string Hex(long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

// A BSTR property as UTF-8; "!" and the failure code when the call fails.
template <class Get> std::string String(Get get) {
    BSTR text = nullptr;
    const HRESULT hr = get(&text);
    if (FAILED(hr)) return "!" + Hex(hr);
    std::string out = text ? Utf8(text) : "";
    SysFreeString(text);
    return out;
}

std::string Number(IAccessible* object, long id, bool role) {
    VARIANT v;
    VariantInit(&v);
    const HRESULT hr = role ? object->get_accRole(Id(id), &v) : object->get_accState(Id(id), &v);
    std::string out = FAILED(hr) ? "!" + Hex(hr) : v.vt == VT_I4 ? Hex(v.lVal) : "?";
    VariantClear(&v);
    return out;
}

std::string Describe(IAccessible* object, long id) {
    long x = 0, y = 0, w = 0, h = 0;
    const HRESULT where = object->accLocation(&x, &y, &w, &h, Id(id));
    return Field("role", Number(object, id, true)) +
           Field("name", String([&](BSTR* b) { return object->get_accName(Id(id), b); })) +
           Field("state", Number(object, id, false)) +
           Field("action",
                 String([&](BSTR* b) { return object->get_accDefaultAction(Id(id), b); })) +
           Field("location", FAILED(where) ? "!" + Hex(where)
                                           : std::to_string(x) + "," + std::to_string(y) + "," +
                                                 std::to_string(w) + "," + std::to_string(h));
}

// A child the parent hands out as an object of its own; null for a simple element.
Accessible ChildObject(IAccessible* parent, long id) {
    IDispatch* dispatch = nullptr;
    if (parent->get_accChild(Id(id), &dispatch) != S_OK || !dispatch) return nullptr;
    void* child = nullptr;
    dispatch->QueryInterface(__uuidof(IAccessible), &child);
    dispatch->Release();
    return Accessible(static_cast<IAccessible*>(child));
}

// What a VARIANT result names: a child id, "object" for an object of its own, or "none".
std::string Named(HRESULT hr, VARIANT& v) {
    std::string out = FAILED(hr)            ? "!" + Hex(hr)
                      : v.vt == VT_I4       ? std::to_string(v.lVal)
                      : v.vt == VT_DISPATCH ? std::string("object")
                                            : std::string("none");
    VariantClear(&v);
    return out;
}

std::string HitAt(IAccessible* parent, long id) {
    long x = 0, y = 0, w = 0, h = 0;
    if (FAILED(parent->accLocation(&x, &y, &w, &h, Id(id)))) return "";
    VARIANT v;
    VariantInit(&v);
    return Field("hit", Named(parent->accHitTest(x + w / 2, y + h / 2, &v), v));
}

std::string NextOf(IAccessible* parent, long id) {
    VARIANT v;
    VariantInit(&v);
    return Field("next", Named(parent->accNavigate(NAVDIR_NEXT, Id(id), &v), v));
}

// The fields of Describe, each prefixed: what the child's own object says of itself.
std::string Prefixed(const std::string& fields, const std::string& prefix) {
    std::string out;
    for (std::size_t at = 0; at < fields.size(); ++at) {
        out += fields[at];
        if (fields[at] == '\t') out += prefix;
    }
    return out;
}

// As the parent tells of the child, and as the child's own object does where it has one.
void PrintChild(IAccessible* parent, long id) {
    Accessible own = ChildObject(parent, id);
    std::string line = "child" + Field("id", std::to_string(id)) +
                       Field("object", own ? "system" : "simple") + Describe(parent, id) +
                       HitAt(parent, id) + NextOf(parent, id);
    if (own) line += Prefixed(Describe(own.get(), CHILDID_SELF), "system_");
    Line(line);
}

void PrintAccessible(IAccessible* object) {
    long count = -1;
    const HRESULT counted = object->get_accChildCount(&count);
    VARIANT focus;
    VariantInit(&focus);
    const std::string focused = Named(object->get_accFocus(&focus), focus);
    Line("object" + Describe(object, CHILDID_SELF) +
         Field("children", FAILED(counted) ? "!" + Hex(counted) : std::to_string(count)) +
         Field("focus", focused));
    for (long id = 1; id <= count; ++id)
        PrintChild(object, id);
}

Accessible ClientObject(const wchar_t* window_class, HWND* found = nullptr) {
    const HWND w = FindWindowW(window_class, nullptr);
    if (found) *found = w;
    void* object = nullptr;
    if (!w) {
        Line("none");
        return nullptr;
    }
    const HRESULT hr = AccessibleObjectFromWindow(w, OBJID_CLIENT, __uuidof(IAccessible), &object);
    if (FAILED(hr)) Line("error AccessibleObjectFromWindow " + Hex(hr));
    return Accessible(static_cast<IAccessible*>(object));
}

int Print(const wchar_t* window_class) {
    if (Accessible object = ClientObject(window_class)) PrintAccessible(object.get());
    return 0;
}

std::vector<std::string> events;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
    events.push_back("event" + Field("kind", Hex(long(event))) +
                     Field("object", std::to_string(object)) +
                     Field("child", std::to_string(child)));
}

void Pump(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    for (DWORD now = GetTickCount(); now < end; now = GetTickCount()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

int Act(int argc, wchar_t** argv) {
    HWND w = nullptr;
    Accessible object = ClientObject(argv[2], &w);
    if (!object) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE,
                                               nullptr, OnWinEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
    const long id = _wtol(argv[3]);
    HRESULT hr = E_FAIL;
    if (std::wstring(argv[4]) == L"system") {
        Accessible own = ChildObject(object.get(), id);
        hr = own ? own->accDoDefaultAction(Id(CHILDID_SELF)) : E_NOINTERFACE;
    } else {
        hr = object->accDoDefaultAction(Id(id));
    }
    Line("done" + Field("hook", hook ? "1" : "0") + Field("result", Hex(hr)));
    Pump(1000);
    if (hook) UnhookWinEvent(hook);
    for (const std::string& e : events)
        Line(e);
    for (int i = 5; i < argc; ++i)
        PrintChild(object.get(), _wtol(argv[i]));
    return 0;
}

int Hold(const wchar_t* window_class) {
    HWND w = nullptr;
    Accessible object = ClientObject(window_class, &w);
    if (!object) return 0;
    Line("holding");
    for (int waited = 0; IsWindow(w) && waited < 15000; waited += 50)
        Sleep(50);
    long count = -1;
    const HRESULT hr = object->get_accChildCount(&count);
    Line("after" + Field("gone", IsWindow(w) ? "0" : "1") + Field("result", Hex(hr)));
    return 0;
}

// ---- a screen reader that follows the focus ---------------------------------------------

// The events a reader that follows the focus speaks from.
struct Heard {
    DWORD event;
    HWND window;
    LONG object, child;
};
std::vector<Heard> heard;

const char* KindOf(DWORD event) {
    switch (event) {
    case EVENT_OBJECT_FOCUS:
        return "focus";
    case EVENT_OBJECT_NAMECHANGE:
        return "name";
    case EVENT_OBJECT_DESCRIPTIONCHANGE:
        return "description";
    default:
        return nullptr;
    }
}

// Only noted here: resolving means calling the program, which waits until the hook returns.
void CALLBACK OnReaderEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                            DWORD) {
    if (KindOf(event)) heard.push_back({event, window, object, child});
}

HWINEVENTHOOK HookReader(DWORD pid) {
    return SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_DESCRIPTIONCHANGE, nullptr,
                           OnReaderEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus
                                                                              : nullptr;
}

std::string DescriptionOf(IAccessible* object, long id) {
    return String([&](BSTR* b) { return object->get_accDescription(Id(id), b); });
}

// The description of the window that has the keyboard, as the reader's focus object says it.
std::string FocusDescription(HWND window) {
    const HWND focus = FocusOf(window);
    void* object = nullptr;
    if (!focus ||
        FAILED(AccessibleObjectFromWindow(focus, OBJID_CLIENT, __uuidof(IAccessible), &object)))
        return "!";
    Accessible own(static_cast<IAccessible*>(object));
    return DescriptionOf(own.get(), CHILDID_SELF);
}

// What the event names, as AccessibleObjectFromEvent resolves it: the object a reader speaks.
std::string Resolved(const Heard& h) {
    std::string line =
        "event" + Field("kind", KindOf(h.event)) + Field("window", ClassOf(h.window)) +
        Field("focused", std::to_string(h.window && h.window == FocusOf(h.window))) +
        Field("object", std::to_string(h.object)) + Field("child", std::to_string(h.child));
    IAccessible* found = nullptr;
    VARIANT child;
    VariantInit(&child);
    const HRESULT hr = AccessibleObjectFromEvent(h.window, h.object, h.child, &found, &child);
    if (FAILED(hr) || !found) return line + Field("resolved", "!" + Hex(hr));
    Accessible object(found);
    const long id = child.vt == VT_I4 ? child.lVal : CHILDID_SELF;
    VariantClear(&child);
    return line + Field("resolved", id == CHILDID_SELF ? "self" : std::to_string(id)) +
           Field("role", Number(object.get(), id, true)) +
           Field("name", String([&](BSTR* b) { return object->get_accName(Id(id), b); })) +
           Field("description", DescriptionOf(object.get(), id)) +
           Field("focus_description", FocusDescription(h.window));
}

void ReportEvents() {
    std::vector<Heard> now;
    now.swap(heard);
    for (const Heard& h : now)
        Line(Resolved(h));
}

// ---- messages from another program --------------------------------------------------------

// WM_POPUPSYSTEMMENU, as the system sends it for a right click on the caption.
constexpr UINT kPopupSystemMenu = 0x0313;

UINT MessageNamed(const std::wstring& name) {
    if (name == L"ncdestroy") return WM_NCDESTROY;
    if (name == L"popupsystemmenu") return kPopupSystemMenu;
    if (name == L"close") return WM_CLOSE;
    return 0;
}

int Post(int argc, wchar_t** argv) {
    const HWND w = FindWindowW(argv[2], nullptr);
    if (!w) {
        Line("none");
        return 0;
    }
    RECT frame{};
    GetWindowRect(w, &frame);
    for (int i = 3; i < argc; ++i) {
        const UINT message = MessageNamed(argv[i]);
        if (!message) return 2;
        // The system menu pops up at the point it is given, in screen coordinates.
        const LPARAM where = message == kPopupSystemMenu ? MAKELPARAM(frame.left, frame.top) : 0;
        if (!PostMessageW(w, message, 0, where)) {
            Line("error cannot post");
            return 0;
        }
    }
    Line("posted");
    return 0;
}

// ---- what connections cost ----------------------------------------------------------------

// The process's private bytes and working set, in KiB.
std::string MemoryOf(HANDLE process, const char* key) {
    PROCESS_MEMORY_COUNTERS m{};
    m.cb = sizeof m;
    if (!GetProcessMemoryInfo(process, &m, sizeof m)) return Field(key, "!");
    return Field(key, long(m.PagefileUsage / 1024), long(m.WorkingSetSize / 1024));
}

int Connect(const wchar_t* window_class, long times) {
    HWND w = nullptr;
    Accessible first = ClientObject(window_class, &w);
    if (!first) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    first.reset(); // the first connection sets COM up on both sides: counted before
    const std::string before = MemoryOf(process, "before");
    long failed = 0;
    for (long i = 0; i < times; ++i) {
        void* object = nullptr;
        if (FAILED(AccessibleObjectFromWindow(w, OBJID_CLIENT, __uuidof(IAccessible), &object)))
            ++failed;
        else
            static_cast<IAccessible*>(object)->Release();
    }
    Line("connected" + Field("times", std::to_string(times)) +
         Field("failed", std::to_string(failed)) + before + MemoryOf(process, "after"));
    CloseHandle(process);
    return 0;
}

// An accessible object that answers nothing: all that a connection to it costs is the
// system's.
class Plain final : public IAccessible {
public:
    ULONG Refs() const { return refs_; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != __uuidof(IUnknown) && iid != __uuidof(IDispatch) && iid != __uuidof(IAccessible))
            return E_NOINTERFACE;
        *out = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives as long as wmain
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR*, VARIANT, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accSelect(long, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accLocation(long*, long*, long*, long*, VARIANT) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long, VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accHitTest(long, long, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ULONG refs_ = 1;
};

Plain plain;

LRESULT CALLBACK PlainProcedure(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_GETOBJECT && DWORD(lp) == DWORD(OBJID_CLIENT))
        return LresultFromObject(__uuidof(IAccessible), wp, &plain);
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(w, message, wp, lp);
}

int Serve() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProcedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"WintestPlain";
    RegisterClassW(&wc);
    CreateWindowW(L"WintestPlain", L"plain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                  nullptr, nullptr, wc.hInstance, nullptr);
    Line("serving");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    Line("served" + Field("refs", std::to_string(plain.Refs())));
    return 0;
}

// ---- starting a program ----------------------------------------------------------------

// Waits for the handle, or for the time, delivering this thread's messages and the reader's
// events meanwhile; true once the handle is signalled.
bool Wait(HANDLE handle, DWORD timeout_ms) {
    const DWORD end = GetTickCount() + timeout_ms;
    for (;;) {
        const DWORD now = GetTickCount(), left = timeout_ms == INFINITE   ? INFINITE
                                                 : end - now > timeout_ms ? 0
                                                                          : end - now;
        // Resolving an event calls the program, and COM's wait for its answer takes in the
        // messages that came meanwhile, events among them: those are reported in this turn,
        // and a message that wait only peeked at still wakes the next one.
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        while (!heard.empty())
            ReportEvents();
        if (woke == WAIT_OBJECT_0) return true;
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return false;
    }
}

// The visible top-level window of the process, once it has one.
HWND WaitForWindow(const PROCESS_INFORMATION& p, DWORD timeout_ms, bool reader) {
    if (!reader) WaitForInputIdle(p.hProcess, timeout_ms); // a reader must go on listening
    for (DWORD waited = 0; waited <= timeout_ms; waited += 20) {
        Search s{p.dwProcessId};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        if (Wait(p.hProcess, 20)) break;
    }
    return nullptr;
}

std::wstring CommandLine(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i)
        line += std::wstring(i > first ? L" " : L"") + L"\"" + argv[i] + L"\"";
    return line;
}

// A reader listens from the program's first instruction: it starts suspended until the hook
// is in place.
int Start(int argc, wchar_t** argv, bool reader) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(_wtoi(argv[2]));
    std::wstring line = CommandLine(argc, argv, 3);
    PROCESS_INFORMATION p{};
    if (!CreateProcessW(argv[3], line.data(), nullptr, nullptr, FALSE,
                        reader ? CREATE_SUSPENDED : 0, nullptr, nullptr, &si, &p)) {
        Line("error cannot start: " + std::to_string(GetLastError()));
        return 1;
    }
    const HWINEVENTHOOK hook = reader ? HookReader(p.dwProcessId) : nullptr;
    if (reader) {
        Line("reader" + Field("hook", hook ? "1" : "0"));
        ResumeThread(p.hThread);
    }
    CloseHandle(p.hThread);
    if (HWND w = WaitForWindow(p, 6000, reader)) {
        PrintWindow(w);
    } else {
        Line("nowindow");
        TerminateProcess(p.hProcess, 1); // a hidden program would outlive the test
    }
    Wait(p.hProcess, INFINITE);
    if (hook) UnhookWinEvent(hook);
    DWORD code = 0;
    GetExitCodeProcess(p.hProcess, &code);
    CloseHandle(p.hProcess);
    Line("exit" + Field("code", std::to_string(code)));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if ((command == L"start" || command == L"reader") && argc >= 4) {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        return Start(argc, argv, command == L"reader");
    }
    if ((command == L"find" || command == L"close") && argc == 3)
        return Find(argv[2], command == L"close");
    if (command == L"post" && argc >= 4 && Post(argc, argv) == 0) return 0;
    if (command.starts_with(L"a11y") || command == L"serve") {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (command == L"a11y" && argc == 3) return Print(argv[2]);
        if (command == L"a11y-act" && argc >= 5) return Act(argc, argv);
        if (command == L"a11y-hold" && argc == 3) return Hold(argv[2]);
        if (command == L"a11y-connect" && argc == 4) return Connect(argv[2], _wtol(argv[3]));
        if (command == L"serve" && argc == 2) return Serve();
    }
    std::fputs("usage: wintest start|reader SHOWCMD EXE [ARGS...] | find CLASS | close CLASS"
               " | post CLASS ncdestroy|popupsystemmenu|close... | a11y CLASS"
               " | a11y-act CLASS ID parent|system [ID...] | a11y-hold CLASS"
               " | a11y-connect CLASS N | serve\n",
               stderr);
    return 2;
}
