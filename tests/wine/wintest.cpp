// A Windows console helper for the Wine tests: starts a program with a show command and
// reports what Windows itself knows of its window, which the X side cannot tell (the window
// class, the show state, the focused control). Wine names an X window only after the exe file.
//
//   wintest start SHOWCMD EXE [ARGS...]  starts EXE; prints its window once it is up (with
//                                        the text of a message box), then "exit code=N"
//                                        when the process ends
//   wintest find CLASS                   prints the window of that class, or "none"
//   wintest close CLASS                  posts WM_CLOSE to it; prints "closed" or "none"
//
// A window is one line of tab-separated key=value fields, starting with "window".
#include <cstdio>
#include <cwchar>
#include <string>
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
    if (!f) return Field("focus", "");
    RECT r{};
    GetWindowRect(f, &r);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&r), 2);
    const LONG style = GetWindowLongW(f, GWL_STYLE);
    return Field("focus", ClassOf(f)) + Field("focus_text", TextOf(f)) +
           Field("focus_type", std::to_string(style & BS_TYPEMASK)) + Field("focus_rect", r);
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

// The visible top-level window of the process, once it has one.
HWND WaitForWindow(const PROCESS_INFORMATION& p, DWORD timeout_ms) {
    WaitForInputIdle(p.hProcess, timeout_ms);
    for (DWORD waited = 0; waited <= timeout_ms; waited += 20) {
        Search s{p.dwProcessId};
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        if (WaitForSingleObject(p.hProcess, 20) == WAIT_OBJECT_0) break;
    }
    return nullptr;
}

std::wstring CommandLine(int argc, wchar_t** argv, int first) {
    std::wstring line;
    for (int i = first; i < argc; ++i)
        line += std::wstring(i > first ? L" " : L"") + L"\"" + argv[i] + L"\"";
    return line;
}

int Start(int argc, wchar_t** argv) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(_wtoi(argv[2]));
    std::wstring line = CommandLine(argc, argv, 3);
    PROCESS_INFORMATION p{};
    if (!CreateProcessW(argv[3], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &p)) {
        Line("error cannot start: " + std::to_string(GetLastError()));
        return 1;
    }
    CloseHandle(p.hThread);
    if (HWND w = WaitForWindow(p, 6000)) {
        PrintWindow(w);
    } else {
        Line("nowindow");
        TerminateProcess(p.hProcess, 1); // a hidden program would outlive the test
    }
    WaitForSingleObject(p.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(p.hProcess, &code);
    CloseHandle(p.hProcess);
    Line("exit" + Field("code", std::to_string(code)));
    return 0;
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

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"start" && argc >= 4) return Start(argc, argv);
    if ((command == L"find" || command == L"close") && argc == 3)
        return Find(argv[2], command == L"close");
    std::fputs("usage: wintest start SHOWCMD EXE [ARGS...] | find CLASS | close CLASS\n", stderr);
    return 2;
}
