// Runs every behaviour table on the driver linked in, for each program file it was given.
#include "driver.h"

#include <algorithm>
#include <cstdio>

namespace behaviour {
namespace {

std::unique_ptr<Driver>& Storage() {
    static std::unique_ptr<Driver> driver;
    return driver;
}

} // namespace

Driver& TheDriver() {
    return *Storage();
}

bool TakeDriver(int& argc, char** argv) {
    Storage() = MakeDriver(argc, argv);
    return Storage() != nullptr;
}

void StopDriver() {
    Storage().reset();
}

} // namespace behaviour

namespace {

// The driver's sessions end with the run, not at static destruction.
class Sessions : public testing::Environment {
public:
    void TearDown() override { behaviour::StopDriver(); }
};

// Exit code for ctest's SKIP_RETURN_CODE.
constexpr int kSkipped = 77;

} // namespace

int main(int argc, char** argv) {
    // The programs must be known before the framework expands the parameterised tests.
    if (!behaviour::TakeDriver(argc, argv)) return 2;
    testing::InitGoogleTest(&argc, argv);
    const behaviour::Driver& driver = behaviour::TheDriver();
    const auto& programs = driver.programs();
    if (std::all_of(programs.begin(), programs.end(),
                    [&](const auto& p) { return !driver.Missing(p).empty(); })) {
        std::fprintf(stderr, "%s\n", driver.Missing(programs.front()).c_str());
        return kSkipped;
    }
    testing::AddGlobalTestEnvironment(new Sessions); // the framework owns it
    return RUN_ALL_TESTS();
}
