// The phase table of startup_bench --phases: each start gets the phase-marks library preloaded
// and a pipe to write its marks into; the marks become rows (a moment's time from the exec, and
// how long the phase that ends there took), and the rows of all starts a table of medians.
#pragma once

#include "xenv.h"

#include <optional>
#include <string>
#include <vector>

namespace phases {

struct Mark {
    std::string name;
    long long value = 0; // ns since the exec, or a count
};
using Marks = std::vector<Mark>;

// One start's pipe. Its write end is inherited by the program started between Environment()
// and Started(), and by nothing else.
class Pipe {
public:
    Pipe(); // throws std::runtime_error
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // LD_PRELOAD, the inherited descriptor and the exec time (now, just before the fork).
    xenv::Environment Environment(const std::string& library);
    void Started(); // the program runs: the write end is its own now
    // What the program wrote before it exited; never waits.
    Marks Read();
    xenv::Clock::time_point exec_time() const { return exec_time_; }

private:
    int read_fd_ = -1, write_fd_ = -1;
    xenv::Clock::time_point exec_time_{};
};

struct Row {
    std::string label;
    double at_ms = 0;              // from the exec
    std::optional<double> took_ms; // the phase that ends at this moment
};

struct Run {
    std::vector<Row> rows;
    long glyph_calls = 0, image_puts = 0, dropped = 0;
};

// What the benchmark itself saw of a start, on the same clock as the marks.
struct Seen {
    xenv::Clock::time_point exec, started; // the pipe's exec time, the program's start time
    std::optional<double> painted_ms;      // the screen showed the painted window
    std::optional<double> delete_sent_ms;  // WM_DELETE_WINDOW went out
};

Run Analyse(const Marks& marks, const Seen& seen);

// The starts of one program in the table, under its column's label.
struct Program {
    std::string label;
    std::vector<Run> runs;
};

// Medians per row over the starts, the programs side by side, rows in the order of the first
// program that has them.
void PrintTable(const std::vector<Program>& programs, int starts);

} // namespace phases
