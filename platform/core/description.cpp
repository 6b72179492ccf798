/*
 * Turns a line-based window description into FormDescription data, writes such data back as text,
 * and applies it to a live form. Reading checks form but not meaning: a Cursor splits each line
 * into tokens, and a value keeps the type it was written in. Meaning is checked while applying,
 * where tables map setting names to functions that test a value and store it, and the class's
 * published members tie controls and click handlers to the form. Applying takes the window first
 * and then the controls as listed, and stops at the first error, which carries its line number.
 */
#include "description.h"

#include "forms.h"
#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <string_view>

namespace pl {
namespace {

// ---- reading ---------------------------------------------------------------------------

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Digits count from the second character on, so ReadValue can tell a number from a name by its
// first character.
bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// One line of the description, read left to right.
class Cursor {
public:
    explicit Cursor(std::string_view line) : s_(line) {}

    // The position returned is also the indentation when called on a fresh cursor; ReadDescription
    // relies on that to tell a setting from a header.
    std::size_t SkipSpaces() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
        return pos_;
    }
    // A '#' starts a comment only where a token could begin. One inside quotes is consumed by
    // String, so "a#b" keeps it.
    bool AtEnd() {
        SkipSpaces();
        return pos_ == s_.size() || s_[pos_] == '#';
    }
    // Leading blanks stay skipped even when the character is not there, which is harmless because
    // the other public methods skip them too.
    bool Take(char c) {
        SkipSpaces();
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    // A name, or a dotted path of names when `dotted`.
    bool Name(std::string& out, bool dotted = false) {
        SkipSpaces();
        std::size_t start = pos_;
        // Each round takes one name and, for a path, the dot after it: "Font.Height" takes
        // "Font.", then "Height". In "Font. x" the second round finds no name, so the text ends in
        // a dot and is refused below. A dot that ends the line is left unread for the caller to
        // stumble on.
        while (pos_ < s_.size() && IsNameStart(s_[pos_])) {
            while (pos_ < s_.size() && IsNameChar(s_[pos_]))
                ++pos_;
            if (!dotted || pos_ + 1 >= s_.size() || s_[pos_] != '.') break;
            ++pos_;
        }
        out.assign(s_.substr(start, pos_ - start));
        return !out.empty() && out.back() != '.';
    }
    std::string ReadValue(Value& v) {
        SkipSpaces();
        if (pos_ == s_.size()) return "expected a value after '='";
        // The first character alone selects the kind of value. Whatever is no quote, digit, minus
        // or bracket must be a name, so a comment in place of the value fails as a missing one.
        char c = s_[pos_];
        if (c == '"') return String(v);
        if (c == '-' || (c >= '0' && c <= '9')) return Integer(v);
        if (c == '[') return Set(v);
        if (c == '{') return Bytes(v);
        v.type = Value::Type::Name;
        if (!Name(v.text)) return "expected a value after '='";
        // The word file is special only when a quoted string follows; otherwise it stays an
        // ordinary name.
        if (v.text != "file" || !Take('"')) return {};
        // String begins by stepping over the opening quote, so the quote Take consumed is given
        // back. The text is cleared because String appends to it and it still holds the word
        // "file".
        --pos_;
        v.text.clear();
        std::string problem = String(v);
        v.type = Value::Type::File;
        return problem;
    }

private:
    // Expects the cursor on the opening quote and an empty v.text, and leaves the cursor just past
    // the closing quote.
    std::string String(Value& v) {
        v.type = Value::Type::String;
        for (++pos_; pos_ < s_.size(); ++pos_) {
            char c = s_[pos_];
            if (c == '"') return ++pos_, utf8::WellFormed(v.text) ? "" : "the string is not UTF-8";
            // Only a quote and a backslash can be escaped, the same two WriteValue escapes. A
            // backslash as the last character of the line leaves the string unterminated.
            if (c == '\\') {
                if (++pos_ == s_.size()) break;
                c = s_[pos_];
                if (c != '"' && c != '\\') return std::string("unknown escape '\\") + c + "'";
            }
            v.text += c;
        }
        return "unterminated string";
    }
    std::string Integer(Value& v) {
        v.type = Value::Type::Integer;
        // The digits are delimited by hand after an optional minus, then converted with the sign.
        // A lone "-" has no digits and fails, as does a number too large for the field, since
        // from_chars reports it in ec.
        std::size_t start = pos_ + (s_[pos_] == '-');
        std::size_t end = start;
        while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9')
            ++end;
        auto [ptr, ec] = std::from_chars(s_.data() + pos_, s_.data() + end, v.integer);
        if (end == start || ec != std::errc() || ptr != s_.data() + end)
            return "expected a whole number";
        pos_ = end;
        return {};
    }
    std::string Bytes(Value& v) {
        v.type = Value::Type::Bytes;
        auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        // The closing brace is found first, so the digit count is known before any is read.
        // Nothing but digit pairs may stand between the braces, not even blanks; "{}" gives no
        // bytes.
        std::size_t end = s_.find('}', ++pos_);
        if (end == std::string_view::npos) return "data without its closing '}'";
        if ((end - pos_) % 2) return "data needs two hexadecimal digits a byte";
        v.bytes.reserve((end - pos_) / 2);
        for (; pos_ < end; pos_ += 2) {
            // Two digits make a byte, high half first: "4E" gives 4 * 16 + 14 = 78. Lowercase
            // letters yield -1 and are refused.
            int hi = digit(s_[pos_]), lo = digit(s_[pos_ + 1]);
            if (hi < 0 || lo < 0) return "data holds something other than digits 0-9 and A-F";
            v.bytes.push_back(std::uint8_t(hi * 16 + lo));
        }
        ++pos_;
        return {};
    }
    std::string Set(Value& v) {
        v.type = Value::Type::Set;
        ++pos_;
        // The empty set is handled here because the loop below demands a name after the bracket
        // and after every comma, so "[a,]" is an error.
        if (Take(']')) return {};
        do {
            std::string item;
            if (!Name(item)) return "expected a name in the set";
            v.items.push_back(std::move(item));
        } while (Take(','));
        return Take(']') ? std::string() : "expected ',' or ']' in the set";
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// The window header must come first and appear once; every later header starts a new control, to
// which the settings after it belong. The kind is not looked up here: ApplyControl refuses unknown
// ones.
DescriptionError ReadHeader(Cursor& c, int line, FormDescription& out, bool& have_window) {
    ObjectDescription object{line, {}, {}, {}};
    if (!c.Name(object.kind) || !c.Name(object.name) || !c.AtEnd())
        return {line, "expected a header: 'window <class>' or '<kind> <name>'"};
    if (object.kind == "window") {
        if (have_window) return {line, "a second 'window' header"};
        have_window = true;
        out.window = std::move(object);
        return {};
    }
    if (!have_window) return {line, "the description must begin with 'window <class>'"};
    out.controls.push_back(std::move(object));
    return {};
}

DescriptionError ReadSetting(Cursor& c, int line, ObjectDescription& object) {
    Setting setting{line, {}, {}};
    if (!c.Name(setting.name, true) || !c.Take('='))
        return {line, "expected a setting: '<name> = <value>'"};
    if (std::string problem = c.ReadValue(setting.value); !problem.empty())
        return {line, setting.name + ": " + problem};
    // Catches what the value left unread: "10 20" and "10px" both stop after 10 and are refused,
    // while "10 # note" passes.
    if (!c.AtEnd()) return {line, setting.name + ": unexpected text after the value"};
    object.settings.push_back(std::move(setting));
    return {};
}

// ---- writing ---------------------------------------------------------------------------

void WriteValue(const Value& v, std::string& out) {
    switch (v.type) {
    case Value::Type::Integer:
        out += std::to_string(v.integer);
        break;
    case Value::Type::Name:
        out += v.text;
        break;
    case Value::Type::String:
        out += '"';
        for (char c : v.text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
        break;
    case Value::Type::File:
        out += "file ";
        // The path is wrapped as a String value to share the quoting and escaping above.
        WriteValue({Value::Type::String, 0, v.text, {}, {}}, out);
        break;
    case Value::Type::Bytes:
        out += '{';
        for (std::uint8_t b : v.bytes) {
            // The high half goes first, in capitals, as Bytes expects: 78 is 0x4E, written as '4'
            // and then 'E'.
            out += "0123456789ABCDEF"[b >> 4];
            out += "0123456789ABCDEF"[b & 15];
        }
        out += '}';
        break;
    case Value::Type::Set:
        out += '[';
        // Either branch of the conditional yields out itself, so the separator goes before every
        // item but the first: [a, b].
        for (std::size_t i = 0; i < v.items.size(); ++i)
            (i ? out += ", " : out) += v.items[i];
        out += ']';
        break;
    }
}

// The two leading spaces are syntax, not decoration: a line without indentation would be read back
// as a header.
void WriteObject(const ObjectDescription& object, std::string& out) {
    out += object.kind + ' ' + object.name + '\n';
    for (const Setting& s : object.settings) {
        out += "  " + s.name + " = ";
        WriteValue(s.value, out);
        out += '\n';
    }
}

// ---- applying --------------------------------------------------------------------------

struct Context {
    const TMetaClass& meta;
    TForm& form;
};

// Each returns what is wrong with the value, or nothing once it has been applied.
using Applier = std::string (*)(TComponent& target, const Value& v, const Context& context);
struct Property {
    std::string_view name;
    Applier apply;
};

template <class T> struct Named {
    std::string_view name;
    T value;
};
// The spelling in the description is taken from the identifier itself, so name and value cannot
// drift apart.
#define NAMED(x)                                                                                   \
    { #x, x }

const Named<TColor> kColors[] = {
    NAMED(clBlack),     NAMED(clWhite),      NAMED(clNavy),         NAMED(clWindowText),
    NAMED(clBtnFace),   NAMED(clBtnText),    NAMED(clBtnHighlight), NAMED(cl3DLight),
    NAMED(clBtnShadow), NAMED(cl3DDkShadow), NAMED(clWindowFrame),
};
const Named<TFontCharset> kCharsets[] = {NAMED(ANSI_CHARSET), NAMED(DEFAULT_CHARSET)};
const Named<TFontStyle> kFontStyles[] = {NAMED(fsBold), NAMED(fsItalic), NAMED(fsUnderline),
                                         NAMED(fsStrikeOut)};
const Named<TPosition> kPositions[] = {NAMED(poDesigned), NAMED(poDefault), NAMED(poScreenCenter)};
const Named<TFormBorderStyle> kBorderStyles[] = {NAMED(bsNone), NAMED(bsSingle), NAMED(bsSizeable),
                                                 NAMED(bsDialog)};
const Named<TBorderIcon> kBorderIcons[] = {NAMED(biSystemMenu), NAMED(biMinimize),
                                           NAMED(biMaximize)};
const Named<TWindowState> kWindowStates[] = {NAMED(wsNormal), NAMED(wsMinimized),
                                             NAMED(wsMaximized)};
const Named<bool> kBooleans[] = {{"false", false}, {"true", true}};
#undef NAMED

// `out` is an int, or a property of one.
template <class Out> std::string Integer(const Value& v, int lo, int hi, Out& out) {
    if (v.type != Value::Type::Integer) return "expected a whole number";
    // Both limits are included. The test is made on the value as read, before it is converted to
    // int, so an oversized number is reported rather than cut short.
    if (v.integer < lo || v.integer > hi)
        return "must lie between " + std::to_string(lo) + " and " + std::to_string(hi);
    out = int(v.integer);
    return {};
}
template <class Out> std::string Text(const Value& v, Out& out) {
    if (v.type != Value::Type::String) return "expected a string in double quotes";
    out = v.text;
    return {};
}
template <class T, class Out>
std::string OneOf(const Value& v, std::span<const Named<T>> names, Out& out) {
    // A value of another type falls through to the same message as an unknown name, which lists
    // what is allowed; out is left as it was.
    if (v.type == Value::Type::Name)
        for (const Named<T>& n : names)
            if (n.name == v.text) return out = n.value, std::string();
    std::string allowed;
    for (const Named<T>& n : names)
        allowed += (allowed.empty() ? "" : ", ") + std::string(n.name);
    return "expected one of " + allowed;
}
template <class T>
std::string SetOf(const Value& v, std::span<const Named<T>> names, TSet<T>& out) {
    if (v.type != Value::Type::Set)
        return "expected a set such as [" + std::string(names[0].name) + "]";
    // Names are gathered in a local set and stored only when all are known: [fsBold, fsBlink]
    // fails on fsBlink and leaves out unchanged. Each item is wrapped as a Name value so OneOf can
    // look it up.
    TSet<T> set;
    for (const std::string& item : v.items) {
        T e{};
        if (!OneOf(Value{Value::Type::Name, 0, item, {}, {}}, names, e).empty())
            return "'" + item + "' is not one of the set's names";
        set.Include(e);
    }
    out = set;
    return {};
}

constexpr int kMaxCoordinate = 32767;

// A value read, and kept only where every backend honours it; else what is honoured.
// `value` is read only once `problem`, the reading of it, has been made.
template <class T, class Honours>
std::string Honoured(std::string problem, const T& value, T& out, Honours honoured,
                     std::string_view instead) {
    // Callers fill their variable while computing the problem argument, and arguments are
    // evaluated in no fixed order. Taking value by reference makes that harmless; a copy could be
    // made before the variable is filled.
    if (!problem.empty()) return problem;
    if (!honoured(value)) return std::string(instead);
    out = value;
    return {};
}

// The target is the form or one of its controls. A control's own font began as a copy of the
// form's, so setting just its height keeps the form's face and colour.
TFont& FontOf(TComponent& target) {
    if (auto* form = dynamic_cast<TForm*>(&target)) return form->Font;
    auto& control = static_cast<TControl&>(target);
    control.ParentFont = false; // a font of its own no longer follows the form's
    return control.Font;
}

const Property kFontProperties[] = {
    {"Font.Name",
     [](TComponent& t, const Value& v, const Context&) {
         std::string problem = Text(v, FontOf(t).Name);
         // A value of the wrong type keeps its own message; only a string that was read and proved
         // empty gets this one.
         return problem.empty() && FontOf(t).Name.empty() ? "must not be empty" : problem;
     }},
    // A positive height would be the character cell's, which backends measure differently.
    {"Font.Height",
     [](TComponent& t, const Value& v, const Context&) {
         int height = 0;
         // The range admits positive numbers so that 12 gets the advice below rather than a
         // complaint about limits. -13 and 0 pass.
         return Honoured(
             Integer(v, -1000, 1000, height), height, FontOf(t).Height,
             [](int h) { return h <= 0; }, "give the character's height, as a negative number");
     }},
    {"Font.Color", [](TComponent& t, const Value& v,
                      const Context&) { return OneOf<TColor>(v, kColors, FontOf(t).Color); }},
    // Text is UTF-8, and the face is chosen for the text it shows.
    {"Font.Charset",
     [](TComponent& t, const Value& v, const Context&) {
         TFontCharset charset{};
         // ANSI_CHARSET is in the table and so is recognised, but then turned down with a reason
         // of its own; an unknown name gets the list instead.
         return Honoured(
             OneOf<TFontCharset>(v, kCharsets, charset), charset, FontOf(t).Charset,
             [](TFontCharset c) { return c == DEFAULT_CHARSET; },
             "only DEFAULT_CHARSET is honoured");
     }},
    {"Font.Style",
     [](TComponent& t, const Value& v, const Context&) {
         TFontStyles style;
         return Honoured(
             SetOf<TFontStyle>(v, kFontStyles, style), style, FontOf(t).Style,
             [](const TFontStyles& st) {
                 // What remains is [fsBold] or the empty set.
                 return !st.Contains(fsItalic) && !st.Contains(fsUnderline) &&
                        !st.Contains(fsStrikeOut);
             },
             "only fsBold is drawn");
     }},
};

// The cast holds because kFormProperties is searched only for the window's settings, whose target
// is the form.
TForm& AsForm(TComponent& t) {
    return static_cast<TForm&>(t);
}

const Property kFormProperties[] = {
    {"Caption",
     [](TComponent& t, const Value& v, const Context&) { return Text(v, AsForm(t).Caption); }},
    {"ClientWidth",
     [](TComponent& t, const Value& v, const Context&) {
         return Integer(v, 1, kMaxCoordinate, AsForm(t).ClientWidth);
     }},
    {"ClientHeight",
     [](TComponent& t, const Value& v, const Context&) {
         return Integer(v, 1, kMaxCoordinate, AsForm(t).ClientHeight);
     }},
    {"Color", [](TComponent& t, const Value& v,
                 const Context&) { return OneOf<TColor>(v, kColors, AsForm(t).Color); }},
    // A form has no place of its own in a description to be shown at.
    {"Position",
     [](TComponent& t, const Value& v, const Context&) {
         TPosition position{};
         return Honoured(
             OneOf<TPosition>(v, kPositions, position), position, AsForm(t).Position,
             [](TPosition p) { return p != poDesigned; }, "poDesigned has no place to keep");
     }},
    {"BorderStyle",
     [](TComponent& t, const Value& v, const Context&) {
         return OneOf<TFormBorderStyle>(v, kBorderStyles, AsForm(t).BorderStyle);
     }},
    // Every desktop gives a window a close box, which closes it, and Alt+F4.
    {"BorderIcons",
     [](TComponent& t, const Value& v, const Context&) {
         TBorderIcons icons;
         // The other two icons are optional: [biSystemMenu, biMinimize] passes, while [biMinimize]
         // or an empty set is refused.
         return Honoured(
             SetOf<TBorderIcon>(v, kBorderIcons, icons), icons, AsForm(t).BorderIcons,
             [](const TBorderIcons& i) { return i.Contains(biSystemMenu); },
             "biSystemMenu belongs in the set");
     }},
    {"WindowState",
     [](TComponent& t, const Value& v, const Context&) {
         return OneOf<TWindowState>(v, kWindowStates, AsForm(t).WindowState);
     }},
    {"AutoScroll",
     [](TComponent& t, const Value& v, const Context&) {
         bool scroll = false;
         return Honoured(
             OneOf<bool>(v, kBooleans, scroll), scroll, AsForm(t).AutoScroll,
             [](bool on) { return !on; }, "a window has no scroll bars");
     }},
};

// Left, Top, Width and Height each replace one side of the control's bounds.
template <int Side> std::string Bound(TComponent& t, const Value& v, const Context&) {
    auto& c = static_cast<TControl&>(t);
    // SetBounds takes all four numbers, so the current ones are read and one is replaced: from 0,
    // 0, 0, 0, "Left = 10" gives 10, 0, 0, 0 and "Width = 75" then gives 10, 0, 75, 0. Positions
    // may be negative, sizes may not.
    int b[4] = {c.Left(), c.Top(), c.Width(), c.Height()};
    std::string problem = Integer(v, Side < 2 ? -kMaxCoordinate : 0, kMaxCoordinate, b[Side]);
    if (problem.empty()) c.SetBounds(b[0], b[1], b[2], b[3]);
    return problem;
}
const Property kControlProperties[] = {
    {"Left", &Bound<0>},
    {"Top", &Bound<1>},
    {"Width", &Bound<2>},
    {"Height", &Bound<3>},
    {"ParentFont",
     [](TComponent& t, const Value& v, const Context&) {
         // Order matters: any Font setting turns ParentFont off, so "ParentFont = true" after one
         // makes the control show the form's font again, and before one has no lasting effect.
         return OneOf<bool>(v, kBooleans, static_cast<TControl&>(t).ParentFont);
     }},
};

const Property kLabelProperties[] = {
    {"Caption",
     [](TComponent& t, const Value& v, const Context&) {
         // The text goes through SetCaption rather than straight into a field, because that call
         // also fits the label's box and announces the change.
         std::string caption;
         std::string problem = Text(v, caption);
         if (problem.empty()) static_cast<TLabel&>(t).SetCaption(std::move(caption));
         return problem;
     }},
};

// A picture that does not decode is refused here, so a build never stores one.
const Property kImageProperties[] = {
    {"Picture",
     [](TComponent& t, const Value& v, const Context&) -> std::string {
         // File values are refused too: the picture's bytes must already stand in the description
         // when it is applied.
         if (v.type != Value::Type::Bytes) return "expected PNG data: {89504E47...}";
         auto picture = std::make_unique<TPngImage>();
         if (pl::png::Error e = picture->LoadFromStream(v.bytes); e != pl::png::Error::None)
             return pl::png::Describe(e);
         static_cast<TImage&>(t).SetPicture(std::move(picture));
         return {};
     }},
};

TButton& AsButton(TComponent& t) {
    return static_cast<TButton&>(t);
}
const Property kButtonProperties[] = {
    {"Caption",
     [](TComponent& t, const Value& v, const Context&) { return Text(v, AsButton(t).Caption); }},
    // The keyboard goes from control to control in the order of the description.
    {"TabOrder",
     [](TComponent& t, const Value& v, const Context& cx) {
         const auto& controls = cx.form.Controls();
         const auto self = std::find(controls.begin(), controls.end(), &t);
         // Counts the focusable controls ahead of this one. With a label, a button, a label and a
         // button, the second button's place is 1, and only "TabOrder = 1" is accepted for it.
         // ApplyControl adds the button to the form before applying its settings, so it can be
         // found here.
         const int place = int(std::count_if(controls.begin(), self,
                                             [](const TControl* c) { return c->CanFocus(); }));
         int order = 0;
         return Honoured(
             Integer(v, 0, kMaxCoordinate, order), order, AsButton(t).TabOrder,
             [place](int o) { return o == place; },
             "must be " + std::to_string(place) +
                 ", the button's place in the order of the description");
     }},
    {"OnClick",
     [](TComponent& t, const Value& v, const Context& cx) -> std::string {
         // The lookup is skipped for anything but a name, so m may be null for two reasons;
         // testing the type first gives each its own message.
         const TPublishedMember* m = v.type == Value::Type::Name ? cx.meta.Find(v.text) : nullptr;
         if (v.type != Value::Type::Name) return "expected the name of a method";
         if (!m || !m->IsMethod())
             return "'" + v.text + "' matches no published method of " + std::string(cx.meta.name);
         AsButton(t).OnClick = m->bind_method(cx.form);
         return {};
     }},
};

// Ties a kind's name in the description to the function that creates it and the settings it alone
// has. Settings shared by all controls come from the tables ApplyControl adds.
struct Kind {
    std::string_view name;
    std::unique_ptr<TControl> (*create)(TForm& parent);
    std::span<const Property> properties;
};
template <class T> std::unique_ptr<TControl> Create(TForm& parent) {
    return std::make_unique<T>(parent);
}
const Kind kKinds[] = {
    {TLabel::ClassName, &Create<TLabel>, kLabelProperties},
    {TImage::ClassName, &Create<TImage>, kImageProperties},
    {TButton::ClassName, &Create<TButton>, kButtonProperties},
};

const Property* FindIn(std::span<const Property> properties, std::string_view name) {
    for (const Property& p : properties)
        if (p.name == name) return &p;
    return nullptr;
}

// Settings take effect one by one in the order written, and those before a faulty one stay
// applied. A repeated name is caught before its second value is applied, and the message points to
// both lines.
DescriptionError ApplySettings(const ObjectDescription& object, TComponent& target,
                               std::span<const std::span<const Property>> tables,
                               const Context& context) {
    for (std::size_t i = 0; i < object.settings.size(); ++i) {
        const Setting& s = object.settings[i];
        for (std::size_t j = 0; j < i; ++j)
            if (object.settings[j].name == s.name)
                return {s.line, s.name + " is set twice (first on line " +
                                    std::to_string(object.settings[j].line) + ")"};
        const Property* p = nullptr;
        // The first table that knows the name wins, so a kind's own settings take precedence over
        // the shared ones.
        for (auto table : tables)
            if (!p) p = FindIn(table, s.name);
        if (!p) return {s.line, object.kind + " has no setting '" + s.name + "'"};
        if (std::string problem = p->apply(target, s.value, context); !problem.empty())
            return {s.line, s.name + ": " + problem};
    }
    return {};
}

DescriptionError ApplyControl(const ObjectDescription& object, const Context& cx) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (k.name == object.kind) kind = &k;
    if (!kind) return {object.line, "unknown kind '" + object.kind + "'"};
    // Kind and field are both checked before anything is created, so a misspelt name adds no
    // control to the form.
    const TPublishedMember* field = cx.meta.Find(object.name);
    if (!field || field->IsMethod())
        return {object.line,
                "'" + object.name + "' matches no published field of " + std::string(cx.meta.name)};
    // Ownership passes to the form here; the raw pointer serves for naming, binding and the
    // settings.
    TControl* control = cx.form.AddControl(kind->create(cx.form));
    control->Name = object.name;
    if (!field->bind_field(cx.form, *control))
        return {object.line, "'" + object.name + "' is a " + object.kind + " here but a " +
                                 std::string(field->field_class) + " in " +
                                 std::string(cx.meta.name)};
    // Searched in this order: the kind's own settings, then position and size, then the font.
    const std::span<const Property> tables[] = {kind->properties, kControlProperties,
                                                kFontProperties};
    return ApplySettings(object, *control, tables, cx);
}

// Compares control i with those before it, so the error falls on the later line. It runs before
// that control is applied, which keeps a second one from being bound to the same field.
DescriptionError CheckDuplicate(const FormDescription& d, std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
        if (d.controls[i].name == d.controls[j].name)
            return {d.controls[i].line, "duplicate name '" + d.controls[i].name +
                                            "' (first on line " +
                                            std::to_string(d.controls[j].line) + ")"};
    return {};
}

// A field left unbound would be a null control for the handlers to trip over.
DescriptionError CheckAllBound(const FormDescription& d, const TMetaClass& meta) {
    for (const TPublishedMember& m : meta.members) {
        // Methods need no control, so they count as described from the start.
        bool described = m.IsMethod();
        for (const ObjectDescription& c : d.controls)
            described = described || c.name == m.name;
        // The missing control has no line of its own, so the window's header is blamed.
        if (!described)
            return {d.window.line, "published field '" + std::string(m.name) +
                                       "' has no control in the description"};
    }
    return {};
}

} // namespace

DescriptionError ReadDescription(std::string_view text, FormDescription& out) {
    out = {};
    bool have_window = false;
    int line = 0;
    // The second condition lets empty text through once. After the last newline nothing is left,
    // so a closing newline adds no extra line.
    while (!text.empty() || line == 0) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++line;
        // Lines may end in CR LF; the CR would otherwise count as text after the value.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        Cursor c(raw);
        bool indented = c.SkipSpaces() > 0;
        // Blank and comment lines are skipped only after being counted, so reported numbers match
        // the text.
        if (c.AtEnd()) continue;
        DescriptionError e;
        // Indentation alone decides: a line starting at the margin is a header, any other is a
        // setting of the latest header above it.
        if (!indented)
            e = ReadHeader(c, line, out, have_window);
        else if (!have_window)
            e = {line, "a setting before the 'window' header"};
        else
            e = ReadSetting(c, line, out.controls.empty() ? out.window : out.controls.back());
        if (e) return e;
    }
    if (!have_window) return {1, "the description must begin with 'window <class>'"};
    return {};
}

std::string WriteDescription(const FormDescription& d) {
    std::string out;
    WriteObject(d.window, out);
    for (const ObjectDescription& c : d.controls)
        WriteObject(c, out);
    return out;
}

// Returns an empty error on success. On failure nothing is rolled back: the form keeps the
// settings and controls applied so far, and Loaded is not called.
DescriptionError ApplyDescription(const FormDescription& d, const TMetaClass& meta, TForm& form) {
    if (d.window.name != meta.name)
        return {d.window.line, "describes " + d.window.name + ", not " + std::string(meta.name)};
    const Context cx{meta, form};
    const std::span<const Property> tables[] = {kFormProperties, kFontProperties};
    // The window's settings go in before any control exists, because a control copies the form's
    // font when it is constructed.
    if (DescriptionError e = ApplySettings(d.window, form, tables, cx)) return e;
    form.SettingsLoaded();
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        if (DescriptionError e = CheckDuplicate(d, i)) return e;
        if (DescriptionError e = ApplyControl(d.controls[i], cx)) return e;
    }
    // Can be checked only after the last control, and must pass before the form is told it is
    // loaded.
    if (DescriptionError e = CheckAllBound(d, meta)) return e;
    form.Loaded();
    return {};
}

} // namespace pl
