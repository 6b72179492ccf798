// One start, click and close of the program under valgrind's leak checker.
#include "session.h"

#include <cstring>

namespace e2e {
namespace {

using namespace layout;

// main may replace this path before the tests run; the test reads it only when it starts.
std::string& Valgrind() {
    static std::string path = "valgrind";
    return path;
}

// Only definite and indirect leaks count as errors and so lead to exit status 99. main appends
// suppression files.
std::vector<std::string>& ValgrindOptions() {
    static std::vector<std::string> options = {
        "--leak-check=full", "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=99"};
    return options;
}

// Valgrind runs the program many times slower than natively.
constexpr Timeouts kSlow{60s, 30s};

TEST(UnderValgrind, StartClickCloseLeavesNoLeakOrError) {
    const ProgramUnderTest& program = Programs().front();
    // Valgrind takes the program's place as the file to launch, while the instance, class and id
    // stay those of the program.
    ProgramUnderTest valgrind{Valgrind(), program.instance, program.wm_class, program.id};
    std::vector<std::string> args = ValgrindOptions();
    // Must come last: valgrind takes what follows its first non-option argument as the program's
    // own arguments.
    args.push_back(program.path);
    // Declared before `run`, so it is destroyed after it and outlives the program.
    xenv::Server server;
    Running run;
    ASSERT_TRUE(Start(server, valgrind, run, args, kSlow));
    xenv::Click(server.display(), run.window, kButtonX, kButtonY);
    Image after;
    EXPECT_TRUE(
        WaitForChange(server.display(), run.window, kStatus, run.image, after, kSlow.window));
    xenv::SendDeleteWindow(server.display(), run.window);
    EXPECT_EQ(run.program->WaitForExit(120s), std::optional<int>(0))
        << "valgrind's report is above; 99 means it found an error or a leak";
}

} // namespace
} // namespace e2e

// Takes --valgrind=PATH and --suppressions=FILE, then the program files as window_e2e does.
int main(int argc, char** argv) {
    // Slot 0 keeps the executable's name. `kept` never passes `i`, so arguments are moved down in
    // place without overwriting unread ones.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--valgrind=", 11) == 0)
            e2e::Valgrind() = argv[i] + 11;
        else if (std::strncmp(argv[i], "--suppressions=", 15) == 0)
            e2e::ValgrindOptions().push_back(argv[i]);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (!e2e::TakePrograms(argc, argv)) return 2;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
