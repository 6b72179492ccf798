/*
 * Creates a uniquely named directory and removes it with its contents when the owner goes.
 */
#include "testkit/testkit.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testkit {

TempDir::TempDir(std::string_view prefix, const std::string& base) {
    std::error_code error;
    const std::filesystem::path under =
        base.empty() ? std::filesystem::temp_directory_path(error) : std::filesystem::path(base);
    std::string pattern = (under / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so `pattern` then holds the real path.
    if (error || !mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a directory like " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failures without throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testkit
