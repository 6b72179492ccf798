// Seeded random input on the program for a while: clicks, drags in and out of the button, keys
// with and without modifiers, resizes from one pixel to beyond the screen, focus changes,
// maximising, minimising and restoring. The program must live through it and, back at its
// designed size, look as at the start or as after an activation.
//
// LV_MONKEY_SEED replays a run (the seed is printed on failure); LV_MONKEY_SECONDS sets how
// long it plays.
#include "robust.h"

#include <cstdlib>
#include <deque>
#include <random>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using namespace layout;

constexpr unsigned kDefaultSeed = 1;
constexpr int kDefaultSeconds = 60;
constexpr std::size_t kLogLength = 40;

long FromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end ? fallback : value;
}

class Monkey {
public:
    Monkey(Display* dpy, Running& run, const xenv::OtherWindow& other, unsigned seed)
        : dpy_(dpy), run_(run), other_(other), random_(seed) {}

    // One random action; what it did, for the log.
    std::string Act();

private:
    int Uniform(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
    template <class T, std::size_t N> const T& Pick(const T (&items)[N]) {
        return items[Uniform(0, int(N) - 1)];
    }
    Rect Client() const { return xenv::ClientRect(dpy_, run_.window); }
    std::pair<int, int> PointInClient();
    std::pair<int, int> PointOnButtonOrNot();

    std::string Click();
    std::string Drag();
    std::string Key();
    std::string HoldKeyAcrossFocus();
    std::string ResizeAnyhow();
    std::string Focus();
    std::string Maximise();
    std::string MinimiseAndRestore();
    std::string Pause();

    Display* dpy_;
    Running& run_;
    const xenv::OtherWindow& other_;
    std::mt19937 random_;
};

std::string Point(std::pair<int, int> p) {
    return std::to_string(p.first) + "," + std::to_string(p.second);
}

std::pair<int, int> Monkey::PointInClient() {
    const Rect r = Client();
    return {Uniform(0, std::max(0, r.width - 1)), Uniform(0, std::max(0, r.height - 1))};
}

std::pair<int, int> Monkey::PointOnButtonOrNot() {
    if (Chance(0.5)) return PointInClient();
    return {Uniform(kButton.x, kButton.x + kButton.width - 1),
            Uniform(kButton.y, kButton.y + kButton.height - 1)};
}

// Inside the client area only: the frame's close box would end the program as it should.
std::string Monkey::Click() {
    const auto p = PointInClient();
    xenv::Click(dpy_, run_.window, p.first, p.second);
    return "click at " + Point(p);
}

// Pressed inside, then in and out of the button, possibly outside the window, and let go.
std::string Monkey::Drag() {
    const auto start = PointOnButtonOrNot();
    std::string log = "drag from " + Point(start);
    xenv::MoveTo(dpy_, run_.window, start.first, start.second);
    xenv::ButtonDown(dpy_);
    for (int i = Uniform(1, 4); i > 0; --i) {
        const auto p = Chance(0.2)
                           ? std::pair(Uniform(-60, kWidth + 60), Uniform(-60, kHeight + 60))
                           : PointOnButtonOrNot();
        xenv::MoveTo(dpy_, run_.window, p.first, p.second);
        log += " to " + Point(p);
    }
    xenv::ButtonUp(dpy_);
    return log;
}

const char* const kKeys[] = {"space", "Return", "KP_Enter", "Escape", "Tab", "a", "F1", "Up"};
// Alt with F4 would close the window, which is right; F4 is not among the keys.
const char* const kModifiers[] = {"", "", "", "Shift_L", "Control_L", "Alt_L"};

std::string Monkey::Key() {
    const std::string key = Pick(kKeys), modifier = Pick(kModifiers);
    if (modifier.empty()) {
        xenv::KeyChord(dpy_, {key});
        return "key " + key;
    }
    xenv::KeyChord(dpy_, {modifier, key});
    return "key " + modifier + "+" + key;
}

// The focus goes while a key is down: the button must let go of its pushed state.
std::string Monkey::HoldKeyAcrossFocus() {
    const std::string key = Chance(0.5) ? "space" : "Return";
    xenv::KeyDown(dpy_, key);
    const bool back = FocusAwayAndBack(dpy_, run_.window, other_);
    xenv::KeyUp(dpy_, key);
    return "hold " + key + " while the focus goes away and back" + (back ? "" : " (not granted)");
}

std::string Monkey::ResizeAnyhow() {
    const int w = Uniform(1, DisplayWidth(dpy_, 0) + 400);
    const int h = Uniform(1, DisplayHeight(dpy_, 0) + 300);
    xenv::Resize(dpy_, run_.window, w, h);
    return "resize to " + Str(Size{w, h});
}

std::string Monkey::Focus() {
    const bool back = FocusAwayAndBack(dpy_, run_.window, other_);
    return std::string("focus away and back") + (back ? "" : " (not granted)");
}

std::string Monkey::Maximise() {
    const bool on = Chance(0.5);
    xenv::SetMaximised(dpy_, run_.window, on);
    return on ? "maximise" : "unmaximise";
}

std::string Monkey::MinimiseAndRestore() {
    xenv::Minimise(dpy_, run_.window);
    std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(0, 200)));
    xenv::Activate(dpy_, run_.window);
    return "minimise and restore";
}

std::string Monkey::Pause() {
    const int ms = Uniform(0, 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "pause " + std::to_string(ms) + " ms";
}

std::string Monkey::Act() {
    struct Action {
        int weight;
        std::string (Monkey::*act)();
    };
    static const Action kActions[] = {
        {6, &Monkey::Click},        {4, &Monkey::Drag},
        {8, &Monkey::Key},          {1, &Monkey::HoldKeyAcrossFocus},
        {5, &Monkey::ResizeAnyhow}, {2, &Monkey::Focus},
        {1, &Monkey::Maximise},     {1, &Monkey::MinimiseAndRestore},
        {2, &Monkey::Pause},
    };
    int total = 0;
    for (const Action& a : kActions)
        total += a.weight;
    int roll = Uniform(0, total - 1);
    for (const Action& a : kActions) {
        if (roll < a.weight) return (this->*a.act)();
        roll -= a.weight;
    }
    return "nothing";
}

std::string Joined(const std::deque<std::string>& lines) {
    std::ostringstream out;
    for (const auto& line : lines)
        out << "\n  " << line;
    return out.str();
}

class MonkeyTest : public E2eTest<ProgramUnderTest> {};

TEST_P(MonkeyTest, LivesAndComesBackIntact) {
    const unsigned seed = unsigned(FromEnvironment("LV_MONKEY_SEED", kDefaultSeed));
    const auto duration =
        std::chrono::seconds(FromEnvironment("LV_MONKEY_SECONDS", kDefaultSeconds));
    const std::string replay = "seed " + std::to_string(seed) +
                               " (replay with LV_MONKEY_SEED=" + std::to_string(seed) + ")";
    SCOPED_TRACE(replay);
    std::printf("monkey: %s, %lld s\n", replay.c_str(), static_cast<long long>(duration.count()));

    const References* refs = nullptr;
    ASSERT_TRUE(GetReferences(program(), refs));
    const xenv::OtherWindow other(dpy(), {0, 0, 48, 48});
    Running run;
    ASSERT_TRUE(Start(SharedServer(), program(), run));
    Monkey monkey(dpy(), run, other, seed);
    std::deque<std::string> log;
    const auto end = xenv::Clock::now() + duration;
    for (int step = 1; xenv::Clock::now() < end; ++step) {
        log.push_back(std::to_string(step) + ": " + monkey.Act());
        if (log.size() > kLogLength) log.pop_front();
        ASSERT_TRUE(StillRunning(*run.program, 0ms)) << "the last actions:" << Joined(log);
    }
    xenv::ReleaseAll(dpy());
    ASSERT_TRUE(StillRunning(*run.program, 500ms)) << "the last actions:" << Joined(log);
    xenv::SetMaximised(dpy(), run.window, false);
    xenv::Activate(dpy(), run.window);
    ExpectIntactAtDesignedSize(dpy(), program(), run, *refs, Looks::AsEither, "end");
    EXPECT_TRUE(StillRunning(*run.program)) << "the last actions:" << Joined(log);
}

INSTANTIATE_TEST_SUITE_P(Program, MonkeyTest, testing::ValuesIn(Programs()), ProgramName);

} // namespace
} // namespace e2e
