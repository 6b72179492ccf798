// Runs every test for each Windows program file named on the command line.
#include "wine.h"

#include <cstdio>

namespace {

// The Wine prefix and the X session end with the run, not at static destruction.
class SharedSession : public testing::Environment {
public:
    void TearDown() override { wine::StopSharedSession(); }
};

// Exit code for ctest's SKIP_RETURN_CODE.
constexpr int kSkipped = 77;

} // namespace

int main(int argc, char** argv) {
    // The programs must be known before the framework expands the parameterised tests.
    if (!wine::TakeFiles(argc, argv)) return 2;
    testing::InitGoogleTest(&argc, argv);
    bool any = false;
    for (const wine::Exe& exe : wine::TheFiles().programs)
        any = any || exe.Exists();
    if (!any) {
        std::fprintf(stderr, "none of the Windows programs exists: scripts/build-windows\n");
        return kSkipped;
    }
    testing::AddGlobalTestEnvironment(new SharedSession); // the framework owns it
    return RUN_ALL_TESTS();
}
