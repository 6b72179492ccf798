// What the tests' helpers report (wintest.exe inside Wine, atspi-tree on the accessibility
// bus): lines of tab-separated key=value fields after a first word that says what the line
// tells of.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Facts {
    std::map<std::string, std::string> fields;
    std::string Get(const std::string& key) const;
    std::vector<int> Numbers(const std::string& key) const; // "1,2,3" -> {1, 2, 3}
    static std::optional<Facts> Parse(const std::string& line,
                                      const std::string& first_word = "window");
};

std::string FirstWord(const std::string& line);

} // namespace e2e
