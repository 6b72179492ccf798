// Kept apart from the reader so that programs, which hold only data, do not link file
// streams: only build tools resolve files.
#include "description.h"

#include <fstream>
#include <iterator>

namespace pl {

DescriptionError ResolveFiles(FormDescription& d, const std::string& root) {
    auto resolve = [&](ObjectDescription& object) -> DescriptionError {
        for (Setting& s : object.settings) {
            if (s.value.type != Value::Type::File) continue;
            std::ifstream in(root + "/" + s.value.text, std::ios::binary);
            if (!in.is_open()) return {s.line, s.name + ": cannot read \"" + s.value.text + "\""};
            s.value.bytes.assign(std::istreambuf_iterator<char>(in), {});
            s.value.type = Value::Type::Bytes;
            s.value.text.clear();
        }
        return {};
    };
    if (DescriptionError e = resolve(d.window)) return e;
    for (ObjectDescription& c : d.controls)
        if (DescriptionError e = resolve(c)) return e;
    return {};
}

} // namespace pl
