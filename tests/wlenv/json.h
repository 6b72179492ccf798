// Just enough JSON for sway's IPC replies: the whole grammar is read, nothing is kept but
// values. Internal to wlenv (and its test).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wlenv::json {

struct Value {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::vector<std::pair<std::string, Value>> object; // in the text's order

    // The member named `key` of an object; nullptr when absent or not an object.
    const Value* Find(std::string_view key) const;
    // A member's number or string, or the fallback when it is absent or of another kind.
    double Number(std::string_view key, double fallback = 0) const;
    std::string String(std::string_view key) const;
    bool Bool(std::string_view key) const;
};

// Throws std::runtime_error naming the offset of the first fault.
Value Parse(std::string_view text);

} // namespace wlenv::json
