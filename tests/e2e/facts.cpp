/*
 * Parse cuts a line into a map of strings, which Get looks up and Numbers converts on demand.
 */
#include "facts.h"

#include <algorithm>
#include <cstdlib>

namespace e2e {

std::string FirstWord(const std::string& line) {
    return line.substr(0, line.find('\t'));
}

std::string Facts::Get(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

std::vector<int> Facts::Numbers(const std::string& key) const {
    std::vector<int> numbers;
    const std::string text = Get(key);
    for (std::size_t start = 0; start < text.size();) {
        // Without another comma, min turns npos into the text's size, which ends the loop; "1,,2"
        // gives 1, 0, 2.
        const std::size_t end = std::min(text.find(',', start), text.size());
        numbers.push_back(std::atoi(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return numbers;
}

std::optional<Facts> Facts::Parse(const std::string& line, const std::string& first_word) {
    if (FirstWord(line) != first_word) return std::nullopt;
    Facts facts;
    for (std::size_t start = line.find('\t'); start != std::string::npos;) {
        const std::size_t end = line.find('\t', start + 1);
        // For the last field end is npos, so the count is huge and substr stops at the line's end.
        const std::string field = line.substr(start + 1, end - start - 1);
        const std::size_t eq = field.find('=');
        // Only the first '=' splits: "a=b=c" stores "b=c" under "a"; a repeated key keeps its last
        // value.
        facts.fields[field.substr(0, eq)] = eq == std::string::npos ? "" : field.substr(eq + 1);
        start = end;
    }
    return facts;
}

} // namespace e2e
