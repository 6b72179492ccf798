// Window descriptions: the text format a form and its controls are laid down in.
//
//   # a comment
//   window TfrmExample          the form's class, then its settings
//       Caption = "Example"     a string, in UTF-8
//       ClientWidth = 540       a whole number
//       Color = clWhite         a named value
//       BorderIcons = [biSystemMenu, biMinimize]
//   TLabel lblName              each control: its kind and name, then its settings
//       Left = 20
//   TImage imgName
//       Picture = file "assets/picture.png"   a file's bytes, read by the build, which
//                                              stores them as data: {89504E47...}
//
// Settings are indented; headers are not. Reading checks the syntax; applying checks kinds,
// settings, values and names against the form class, and the first fault found is reported
// with its line. A value that some backend would not honour is such a fault too.
#pragma once

#include "published.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TForm;

namespace pl {

struct Value {
    enum class Type { Integer, String, Name, Set, Bytes, File } type = Type::Integer;
    long long integer = 0;
    std::string text;                // a string's content, a name, or a file's path
    std::vector<std::string> items;  // a set's names
    std::vector<std::uint8_t> bytes; // data, written {89504E47...}
};

struct Setting {
    int line = 0;
    std::string name;
    Value value;
};

struct ObjectDescription {
    int line = 0;
    std::string kind; // "window" for the form itself
    std::string name; // the form's class, or the control's name
    std::vector<Setting> settings;
};

struct FormDescription {
    ObjectDescription window;
    std::vector<ObjectDescription> controls;
};

struct DescriptionError {
    int line = 0;
    std::string message;
    explicit operator bool() const { return !message.empty(); }
};

DescriptionError ReadDescription(std::string_view text, FormDescription& out);

// The same description without comments or spare spacing, as it is compiled in.
std::string WriteDescription(const FormDescription& description);

// Replaces every `file "path"` value by the bytes of that file, the path taken relative to
// `root`. Build tools do this; a program holds only data.
DescriptionError ResolveFiles(FormDescription& description, const std::string& root);

// Builds the form's controls and binds them and their handlers to the class's members.
DescriptionError ApplyDescription(const FormDescription& description, const TMetaClass& meta,
                                  TForm& form);

} // namespace pl
