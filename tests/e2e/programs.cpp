/*
 * Turns the command line into the list of programs the tests run against. TakePrograms sorts the
 * arguments, Add makes an entry of each program, and Programs hands out the same list by
 * reference. TakePrograms must therefore run before anything reads Programs, or the list is still
 * empty.
 */
#include "programs.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

namespace e2e {
namespace {

std::vector<ProgramUnderTest>& Storage() {
    static std::vector<ProgramUnderTest> programs;
    return programs;
}

// "PATH" takes the class from the table; "PATH=CLASS" names it.
bool Add(const std::string& arg) {
    // The first '=' splits: "out/app=TMain" gives the path "out/app" and the class "TMain".
    // Without one, npos makes substr take the whole argument.
    const auto eq = arg.find('=');
    ProgramUnderTest p;
    p.path = arg.substr(0, eq);
    p.instance = std::filesystem::path(p.path).filename().string();
    p.id = Identifier(p.instance);
    if (eq != std::string::npos) {
        p.wm_class = arg.substr(eq + 1);
    } else if (std::string known = KnownClass(p.instance); !known.empty()) {
        p.wm_class = known;
    } else {
        std::fprintf(stderr, "no expected WM_CLASS class for %s; pass it as %s=CLASS\n",
                     p.instance.c_str(), p.path.c_str());
        return false;
    }
    Storage().push_back(p);
    return true;
}

} // namespace

// The masked build carries an opaque class name so that nothing tells which product it is.
std::string KnownClass(const std::string& build) {
    static const std::map<std::string, std::string> classes = {
        {"Lumenvaldora", "TfrmLumenvaldora"},
        {"Lumenvaldora-masked", "a000000000000000"},
    };
    auto known = classes.find(build);
    return known == classes.end() ? std::string() : known->second;
}

// "Lumenvaldora-masked" becomes "Lumenvaldora_masked". The cast is needed because isalnum is
// undefined for a negative char.
std::string Identifier(const std::string& name) {
    std::string id;
    for (char c : name)
        id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

bool TakePrograms(int& argc, char** argv) {
    // Slot 0, the test binary's own name, stays. As kept never passes i, options move down without
    // overwriting an argument still to be read.
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty()) continue; // an optional build that does not exist
        if (arg[0] == '-')
            argv[kept++] = argv[i];
        else
            ok = Add(arg) && ok;
    }
    argc = kept;
    argv[argc] = nullptr;
    // An Add that failed has already printed its reason, so the usage text is for an empty list
    // alone.
    if (ok && Storage().empty())
        std::fprintf(stderr, "usage: %s [test flags] PROGRAM[=CLASS]...\n", argv[0]);
    return ok && !Storage().empty();
}

const std::vector<ProgramUnderTest>& Programs() {
    return Storage();
}

void PrintTo(const ProgramUnderTest& p, std::ostream* os) {
    *os << p.path;
}

} // namespace e2e
