// The program files under test, taken from the command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// The window class a build of the program registers, by the program file's name without
// its extension ("Lumenvaldora", "Lumenvaldora-masked"); empty for an unknown build.
std::string KnownClass(const std::string& build);

// A name made fit for a test name: anything but letters and digits becomes '_'.
std::string Identifier(const std::string& name);

struct ProgramUnderTest {
    std::string path;
    std::string instance; // WM_CLASS instance: the file's base name
    std::string wm_class; // WM_CLASS class
    std::string id;       // the base name as a test-name suffix and a folder name
};

// Takes every argument that is not an option as a program file and removes it from argv, so
// that the test framework sees only its own flags. Prints one message and returns false when
// there is no program or one whose WM_CLASS class is unknown.
bool TakePrograms(int& argc, char** argv);
// Names the program in failure messages instead of a dump of its bytes.
void PrintTo(const ProgramUnderTest& p, std::ostream* os);
const std::vector<ProgramUnderTest>& Programs();

} // namespace e2e
