// Window descriptions compiled into the program, found by the name of the class they
// describe, as a Windows program finds its resources.
#pragma once

#include <string_view>

namespace pl {

struct FormResource {
    FormResource(std::string_view class_name, std::string_view text);
    std::string_view class_name, text;
    const FormResource* next;
};

// The description of a form class; empty when the program holds none.
std::string_view FindFormResource(std::string_view class_name);

// The program's id as its desktop entry is named ("io.github.lumenvaldora.Lumenvaldora"),
// which the build gives each program file, and by which a desktop matches its windows to the
// entry; empty where the build gave none.
struct ProgramIdentity {
    explicit ProgramIdentity(std::string_view id);
};
std::string_view ProgramId();

} // namespace pl
