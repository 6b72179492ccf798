// Runs every test for each program file named on the command line.
#include "programs.h"
#include "session.h"

#include <gtest/gtest.h>

namespace {

// The shared X session ends with the run, not at static destruction.
class SharedSession : public testing::Environment {
public:
    void TearDown() override { e2e::StopSharedServer(); }
};

} // namespace

int main(int argc, char** argv) {
    // The programs must be known before the framework expands the parameterised tests.
    if (!e2e::TakePrograms(argc, argv)) return 2;
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new SharedSession); // the framework owns it
    return RUN_ALL_TESTS();
}
