// Shows the window named by its argument: none, single, dialog or sizeable.
#include "fmProbe.h"

#include <cstdio>
#include <string_view>

// The window class must be known at compile time, so main picks one instance of this for each
// name.
template <class Form> int Run() {
    Form* form = nullptr;
    Application->Initialize();
    Application->CreateForm<Form>(form);
    Application->Run();
    return 0;
}

int main(int argc, char** argv) {
    // With no argument the name is empty, matches none of the four and ends in the usage text and
    // status 2.
    const std::string_view which = argc > 1 ? argv[1] : "";
    if (which == "none") return Run<TfrmNone>();
    if (which == "single") return Run<TfrmSingle>();
    if (which == "dialog") return Run<TfrmDialog>();
    if (which == "sizeable") return Run<TfrmSizeable>();
    std::fprintf(stderr, "usage: probe none|single|dialog|sizeable\n");
    return 2;
}
