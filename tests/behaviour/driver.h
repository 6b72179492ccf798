// The program as a person meets it on one backend: started in a session, pointed at, clicked
// and typed at, looked at, resized, closed, and read by a screen reader. The behaviour tables
// beside this file (*_test.cpp) know nothing else, so that every backend runs one checklist;
// each backend has a driver that implements this (x11_driver.cpp, wine_driver.cpp,
// wayland_driver.cpp).
#pragma once

#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "image.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace behaviour {

using namespace std::chrono_literals;
using xenv::Image;
using xenv::Rect;

// A point in the client area, in the window's units from its top-left corner. The drivers'
// sessions show the window at 96 dpi, where a unit is a pixel of the captures.
struct Point {
    int x = 0, y = 0;
};

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// A program file under test, as named on the command line.
struct Program {
    std::string path;
    std::string id; // the file's base name as a test-name suffix and a folder name
};
void PrintTo(const Program& p, std::ostream* os);

enum class Shown { kNormal, kMaximised, kMinimised };

// A way a person has on one system to start the program, and how its window must open then.
// The default is a plain start.
struct Launch {
    std::string name = "Plain";
    Shown shown = Shown::kNormal;
    std::string how; // in the driver's own words (a window manager's rule, a show command)
};
void PrintTo(const Launch& l, std::ostream* os);

// An object of the accessibility tree as a screen reader finds it, in no system's own words.
struct Accessible {
    std::string role; // "window", "label", "picture", "button"; else the system's own word
    std::string name;
    Rect where; // in the client area
    bool focused = false, focusable = false;
    std::vector<Accessible> children;
};

// One run of the program: its window, as a person sees and uses it. The program is ended
// with its owner if it still runs.
class Window {
public:
    virtual ~Window() = default;

    // Input as a person's pointer and keyboard give it. Keys go by their X keysym names
    // ("space", "Return", "Alt_L"), whatever the system: the names a reader of the tables
    // knows.
    virtual void MoveTo(Point p) = 0;
    virtual void ButtonDown() = 0;
    virtual void ButtonUp() = 0;
    virtual void KeyDown(const std::string& key) = 0;
    virtual void KeyUp(const std::string& key) = 0;
    void Click(Point p);
    void KeyChord(const std::vector<std::string>& keys); // pressed in order, let go in reverse

    // The client area as the screen shows it now, and once it has stopped changing.
    virtual Image Capture() = 0;
    Image SettledCapture(std::chrono::milliseconds timeout = 3s);
    // The settled capture taken once the window was ready; empty for a minimised start.
    const Image& start() const { return start_; }

    // The window as its window manager keeps it.
    virtual Size ClientSize() = 0;
    virtual void Resize(Size size) = 0; // as a dragged frame asks for it
    virtual bool Maximised() = 0;
    virtual bool Minimised() = 0;
    virtual bool Active() = 0;               // the active window, with the keyboard
    virtual void CloseByWindowManager() = 0; // its close box

    // The tree from the window down, as a screen reader reads it now.
    virtual testing::AssertionResult ReadAccessible(Accessible& out) = 0;

    // The program's exit status; nothing while it runs on after `timeout`.
    virtual std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s) = 0;

protected:
    Image start_;
};

// A way to close the window, with whatever it must check on the way.
struct Closing {
    std::string name;
    std::function<void(Window&)> close;
};
void PrintTo(const Closing& c, std::ostream* os);

class Driver {
public:
    virtual ~Driver() = default;

    virtual const std::vector<Program>& programs() const = 0;
    // Why `program` cannot be tested here (its file is missing, say), for a skip; empty when
    // it can.
    virtual std::string Missing(const Program& program) const;
    // Every way to start the program that this system gives a person.
    virtual std::vector<Launch> Launches() const = 0;
    // Why a case of the tables (a launch or a way to close, by name) cannot apply on this
    // system, for a skip: it gives a person no such thing. Empty where it can.
    virtual std::string Inapplicable(const std::string& table_case) const;
    // The system's own ways to close the window, besides the close box and Alt+F4.
    virtual std::vector<Closing> Closings() const = 0;

    // Starts the program and waits until its window has opened as `launch` says, by every
    // account the system gives: viewable, active and painted, with Window::start() its capture;
    // or, minimised, taken on by the window manager. With `reader`, in a session where a
    // screen reader is about.
    virtual testing::AssertionResult Start(const Program& program, const Launch& launch,
                                           bool reader, std::unique_ptr<Window>& out) = 0;
    // Lets go of every key and button still held, so that one failed test cannot leave the
    // next one with a pressed button.
    virtual void ReleaseInput() = 0;
};

// Defined once, in the driver's own file: the driver of this test program, which takes its
// options and program files out of argv. Prints one message and returns null when they are
// incomplete.
std::unique_ptr<Driver> MakeDriver(int& argc, char** argv);

// The driver of the run, made by TakeDriver before the framework starts and ended, with its
// sessions, by StopDriver when the tests are done.
Driver& TheDriver();
bool TakeDriver(int& argc, char** argv);
void StopDriver();

} // namespace behaviour
