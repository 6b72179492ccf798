/*
 * Takes one program start from raw marks to rows, and many starts to a printed table of medians. A
 * start uses its Pipe in a fixed order: Environment(), the fork, Started(), then Read() after the
 * exit. Analyse() groups the marks by name in Times, and its helpers add rows to one shared Rows
 * object. PrintTable() merges rows by label and sorts the lines by median. Marks are matched by
 * text alone, so the names here must equal those the library writes.
 */
#include "phases.h"

#include "stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace phases {

// ---- The pipe.

Pipe::Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

Pipe::~Pipe() {
    if (read_fd_ >= 0) close(read_fd_);
    // Started() leaves -1 here, which keeps a descriptor number that may since belong to something
    // else from being closed.
    if (write_fd_ >= 0) close(write_fd_);
}

xenv::Environment Pipe::Environment(const std::string& library) {
    // Zero clears FD_CLOEXEC, so the descriptor survives the exec under the same number, which
    // LV_PHASES_FD then passes on.
    if (fcntl(write_fd_, F_SETFD, 0) != 0) throw std::runtime_error("cannot pass on a pipe");
    exec_time_ = xenv::Clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        exec_time_.time_since_epoch()); // steady_clock is CLOCK_MONOTONIC, as the library reads
    return {{"LD_PRELOAD", library},
            {"LV_PHASES_FD", std::to_string(write_fd_)},
            {"LV_PHASES_EXEC_NS", std::to_string(ns.count())}};
}

void Pipe::Started() {
    // The program keeps its inherited copy; closing ours lets Read() meet the end of the data
    // after the exit. It leaves nothing to inherit, so a Pipe serves one start.
    close(write_fd_);
    write_fd_ = -1;
}

namespace {

Marks Parse(const std::string& text) {
    Marks marks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Mark m;
        // A line that lacks a name or a number is skipped; "main 5200000" becomes a mark at 5.2
        // ms.
        if (fields >> m.name >> m.value) marks.push_back(m);
    }
    return marks;
}

} // namespace

Marks Pipe::Read() {
    // With no data and the write end still open, read() now fails with EAGAIN and ends the loop
    // instead of blocking. The library writes only at the exit, so an earlier call finds no marks.
    // Its text buffer of 24640 bytes (512 * 48 + 64) fits Linux's default pipe of 64 KiB, so the
    // program need not wait for a reader.
    fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(read_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the end, or nothing more written
        text.append(buf, std::size_t(n));
    }
    return Parse(text);
}

// ---- One start's rows.

namespace {

using Ns = long long;

// The values of each mark, in the order they were made.
class Times {
public:
    explicit Times(const Marks& marks) {
        for (const Mark& m : marks)
            by_name_[m.name].push_back(m.value);
    }
    const std::vector<Ns>& All(const std::string& name) const {
        static const std::vector<Ns> none;
        const auto it = by_name_.find(name);
        return it == by_name_.end() ? none : it->second;
    }
    std::optional<Ns> First(const std::string& name) const {
        const auto& all = All(name);
        if (all.empty()) return std::nullopt;
        return all.front();
    }

private:
    std::map<std::string, std::vector<Ns>> by_name_;
};

// Collects one start's rows, turning nanoseconds from the exec into milliseconds less the offset.
// An absent moment or end adds no row, so a start that never got that far has no value there.
class Rows {
public:
    explicit Rows(double offset_ms) : offset_ms_(offset_ms) {}

    void Moment(const std::string& label, std::optional<Ns> at) {
        if (at) rows_.push_back({label, Ms(*at), std::nullopt});
    }
    // A moment that ends a phase which began at `begin`.
    void Phase(const std::string& label, std::optional<Ns> begin, std::optional<Ns> end) {
        if (!end) return;
        std::optional<double> took;
        // A difference needs no offset. With a begin of 2000000, an end of 5500000 and an offset
        // of 1 ms, the row is at 4.5 ms and took 3.5 ms; without a begin the took stays blank.
        if (begin) took = double(*end - *begin) / 1e6;
        rows_.push_back({label, Ms(*end), took});
    }
    // Phases of a kind that can come several times, numbered in order.
    void Numbered(const std::string& label, const std::vector<Ns>& begins,
                  const std::vector<Ns>& ends) {
        // A program that exits inside a call leaves a begin without its end; the shorter list
        // bounds the pairs.
        for (std::size_t i = 0; i < std::min(begins.size(), ends.size()); ++i)
            Phase(label + " " + std::to_string(i + 1), begins[i], ends[i]);
    }
    void Add(Row row) { rows_.push_back(std::move(row)); }
    std::vector<Row> Take() { return std::move(rows_); }

private:
    double Ms(Ns ns) const { return double(ns) / 1e6 - offset_ms_; }

    double offset_ms_;
    std::vector<Row> rows_;
};

// The image puts until the program first waits after its first Expose: the first paint.
void FirstPaint(const Times& t, Rows& rows, Run& run) {
    const auto wait = t.First("wait");
    const auto& begins = t.All("put_begin");
    const auto& ends = t.All("put_end");
    std::optional<Ns> first, last;
    Ns inside = 0;
    for (std::size_t i = 0; i < std::min(begins.size(), ends.size()); ++i) {
        if (wait && begins[i] > *wait) break;
        if (!first) first = begins[i];
        last = ends[i];
        inside += ends[i] - begins[i];
        ++run.image_puts;
    }
    rows.Moment("first XPutImage", first);
    // The begin is made up so that the phase's length is the time inside the puts, without the
    // gaps: puts from 10 to 12 ms and 15 to 18 ms give 18 - 5 = 13 ms as the begin, and the row
    // took 5 ms.
    if (last) rows.Phase("XPutImage until the first wait (took: inside)", *last - inside, last);
}

void Fonts(const Times& t, Rows& rows) {
    rows.Moment("first fontconfig call", t.First("fc_first"));
    rows.Phase("fontconfig set up (loading call or calls)", t.First("fc_init_begin"),
               t.First("fc_init_end"));
    rows.Numbered("FcFontMatch", t.All("match_begin"), t.All("match_end"));
    rows.Numbered("FcFontSort", t.All("sort_begin"), t.All("sort_end"));
    rows.Moment("first glyph loaded (FT_Load_Glyph, _Char)", t.First("glyph_load"));
    rows.Moment("first glyph rendered (FT_Render_Glyph)", t.First("glyph_render"));
    // glyph_last is when the last counted call returned and glyph_ns the sum spent inside, so the
    // subtraction yields that sum as the took, as in FirstPaint().
    if (const auto last = t.First("glyph_last"))
        rows.Phase("glyphs until the first wait (took: inside)",
                   *last - t.First("glyph_ns").value_or(0), last);
}

void Window(const Times& t, Rows& rows) {
    const auto request = t.First("extents_request");
    rows.Moment("_NET_REQUEST_FRAME_EXTENTS sent", request);
    rows.Phase("_NET_FRAME_EXTENTS arrived", request, t.First("extents_answer"));
    const auto map = t.First("map");
    rows.Moment("XMapWindow", map);
    rows.Phase("first Expose (took: since the map)", map, t.First("expose"));
    rows.Moment("waits for input after the first Expose", t.First("wait"));
}

} // namespace

Run Analyse(const Marks& marks, const Seen& seen) {
    // Marks count from seen.exec; taking this off makes rows count from seen.started. The painted
    // and delete times are used as they come, so they must already count from there.
    const double offset_ms =
        std::chrono::duration<double, std::milli>(seen.started - seen.exec).count();
    const Times t(marks);
    Run run;
    Rows rows(offset_ms);
    rows.Moment("libraries loaded (preload constructor)", t.First("loaded"));
    rows.Moment("main() entered", t.First("main"));
    rows.Phase("XOpenDisplay returned", t.First("xopen_begin"), t.First("xopen_end"));
    Fonts(t, rows);
    rows.Numbered("zlib stream inflated,", t.All("inflate_begin"), t.All("inflate_end"));
    Window(t, rows);
    FirstPaint(t, rows, run);
    if (seen.painted_ms) rows.Add({"painted, as the screen shows (grabs)", *seen.painted_ms, {}});
    if (const auto exit = t.First("exit")) {
        Row row{"exit() (took: since WM_DELETE_WINDOW)", double(*exit) / 1e6 - offset_ms, {}};
        // An exit mark at 950 ms, an offset of 2 ms and a delete sent at 940 ms give a row at 948
        // ms that took 8 ms.
        if (seen.delete_sent_ms) row.took_ms = row.at_ms - *seen.delete_sent_ms;
        rows.Add(row);
    }
    run.rows = rows.Take();
    run.glyph_calls = long(t.First("glyph_calls").value_or(0));
    run.dropped = long(t.First("dropped").value_or(0));
    return run;
}

// ---- The table.

namespace {

std::string Format(std::optional<double> v, int decimals = 1) {
    if (!v) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, *v);
    return buf;
}

// One program's values of one row, over its starts.
struct Column {
    std::vector<double> at, took;
};

// A row's columns, one per program, in the order of the table's programs.
struct Line {
    std::vector<Column> columns;
    std::optional<double> Key() const {
        for (const Column& c : columns)
            if (auto m = Median(c.at)) return m;
        return std::nullopt;
    }
};

void Collect(const std::vector<Run>& runs, std::size_t column, std::size_t columns,
             std::map<std::string, Line>& lines) {
    for (const Run& run : runs)
        for (const Row& row : run.rows) {
            // Rows of different programs share a line only if their labels are identical; a label
            // used twice in one start would add two values to the column.
            Line& line = lines[row.label];
            // Gives a program without this row an empty column, since PrintTable() indexes every
            // column.
            line.columns.resize(columns);
            Column& c = line.columns[column];
            c.at.push_back(row.at_ms);
            if (row.took_ms) c.took.push_back(*row.took_ms);
        }
}

std::size_t WithMarks(const std::vector<Run>& runs) {
    return std::size_t(
        std::count_if(runs.begin(), runs.end(), [](const Run& r) { return !r.rows.empty(); }));
}

// A value from fewer starts than have marks is flagged with how many it came from.
std::string Cell(const std::vector<double>& v, std::size_t starts) {
    std::string s = Format(Median(v));
    // With 5 starts and values from 3 of them, a median of 12.34 prints as 12.3(3).
    if (!v.empty() && v.size() < starts) s.append("(").append(std::to_string(v.size())).append(")");
    return s;
}

template <class F> std::optional<double> MedianOf(const std::vector<Run>& runs, F value) {
    std::vector<double> v;
    for (const Run& r : runs)
        if (!r.rows.empty()) v.push_back(double(value(r)));
    return Median(v);
}

} // namespace

void PrintTable(const std::vector<Program>& programs, int starts) {
    std::map<std::string, Line> lines;
    for (std::size_t i = 0; i < programs.size(); ++i)
        Collect(programs[i].runs, i, programs.size(), lines);
    std::vector<std::pair<std::string, Line>> ordered(lines.begin(), lines.end());
    // Lines with equal keys stay in the map's order, by label.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.Key() < b.second.Key(); });
    std::vector<std::size_t> marked;
    std::string counts;
    for (const Program& p : programs) {
        marked.push_back(WithMarks(p.runs));
        counts += (counts.empty() ? "" : ", ") + std::to_string(marked.back());
    }
    std::printf("\nPhases, median ms from the exec (\"took\": the phase that ends there); marks "
                "from %s of %d starts\n",
                counts.c_str(), starts);
    std::printf("%-44s", "");
    for (const Program& p : programs)
        std::printf(" %20s", p.label.c_str());
    std::printf("\n%-44s", "");
    // Two columns of 11 and 8 with their spaces fill the same 21 characters as a program's label
    // above.
    for (std::size_t i = 0; i < programs.size(); ++i)
        std::printf(" %11s %8s", "from exec", "took");
    std::printf("\n");
    for (const auto& [label, line] : ordered) {
        std::printf("%-44s", label.c_str());
        for (std::size_t i = 0; i < programs.size(); ++i)
            std::printf(" %11s %8s", Cell(line.columns[i].at, marked[i]).c_str(),
                        Format(Median(line.columns[i].took), 2).c_str());
        std::printf("\n");
    }
    auto count = [&](const char* what, auto value) {
        std::printf("%-44s", what);
        for (const Program& p : programs)
            std::printf(" %11s %8s", Format(MedianOf(p.runs, value), 0).c_str(), "");
        std::printf("\n");
    };
    std::printf("Calls until the first wait, median\n");
    count("glyph loads and renders", [](const Run& r) { return r.glyph_calls; });
    count("XPutImage", [](const Run& r) { return r.image_puts; });
    long dropped = 0;
    for (const Program& p : programs)
        for (const Run& r : p.runs)
            dropped += r.dropped;
    if (dropped > 0)
        std::printf("%ld marks were dropped: the library keeps 512 a start\n", dropped);
    std::printf("A figure with (k) after it comes from only k of the starts with marks.\n");
}

} // namespace phases
