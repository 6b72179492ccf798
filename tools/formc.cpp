// Checks a window description against the form classes linked into this tool, and turns
// it into a C++ source that compiles the description into the program.
//
//   formc <description> <output.cpp> <root>
//
// `file "path"` values are read relative to <root> and stored as data.
// A fault is reported as "<file>:<line>: <message>" and no output is written.
#include "description.h"
#include "forms.h"
#include "null_platform.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

pl::DescriptionError Check(const pl::FormDescription& d) {
    const TMetaClass* meta = pl::FindClass(d.window.name);
    if (!meta) return {d.window.line, "no form class named " + d.window.name + " is linked in"};
    TApplication app;
    app.Initialize(std::make_unique<pl::null::NullPlatform>());
    TForm& form = *app.InsertComponent(meta->create(&app));
    return pl::ApplyDescription(d, *meta, form);
}

// A raw string literal cannot be used: the text may hold any delimiter.
std::string CppString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n\"\n    \"";
        else if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if (c == '?')
            out += "\\?"; // no trigraphs
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: formc <description> <output.cpp> <root>\n");
        return 2;
    }
    std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (!(text << in.rdbuf())) {
        std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
        return 1;
    }
    pl::FormDescription d;
    pl::DescriptionError e = pl::ReadDescription(text.str(), d);
    if (!e) e = pl::ResolveFiles(d, argv[3]);
    if (!e) e = Check(d);
    if (e) {
        std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), e.line, e.message.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Made by formc from " << BaseName(path) << "; do not edit.\n"
        << "#include \"resources.h\"\n\nnamespace {\nconstexpr char text[] =\n    "
        << CppString(pl::WriteDescription(d)) << ";\n"
        << "const pl::FormResource resource{\"" << d.window.name
        << "\", {text, sizeof text - 1}};\n} // namespace\n";
    if (!out.flush()) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
