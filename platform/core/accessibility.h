// The accessibility tree: what a screen reader is told about a window. Every backend exposes
// this one tree through its system's interface; none decides what is in it. The tree is a
// view over the form's controls, described on demand, so it costs nothing while nobody asks.
//
//   frame (the form, named by its caption)
//     one child per control, in creation order: label, image, push button
#pragma once

#include "types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TControl;
class TForm;

namespace pl::a11y {

// Each maps to one role of every system's interface, e.g. a frame, a static text, a graphic
// and a push button.
enum class Role { Frame, Label, Image, PushButton };
// The lower-case name screen readers use: "frame", "label", "image", "push button".
std::string_view RoleName(Role role);

enum class State { Showing, Visible, Focusable, Focused, Active };
using States = TSet<State>;

inline constexpr std::string_view kClick = "click";

// Where a node lies: the indices of the children taken from the root, which is {}. A control
// keeps its index while the window lives: controls are only ever added, at the end.
using Path = std::vector<std::size_t>;

// The text of the nodes that describe a node, e.g. the line that reports what a push button
// did, and the links between describer and described, seen from either end.
struct Description {
    std::string text;
    std::vector<Path> by, of;
};

struct Node {
    Role role = Role::Label;
    std::string name;
    std::string text; // readable text; empty where the node has none
    States states;
    // Client coordinates in device pixels; the backend adds the window's screen origin.
    TRect extents;
    std::vector<std::string_view> actions; // names of static storage, e.g. kClick
    std::size_t children = 0;
    Description description;
    // The nodes whose text names this one (a picture's caption), and those it names.
    std::vector<Path> labelled_by, label_for;
};

struct Error {
    std::string message;
    explicit operator bool() const { return !message.empty(); }
};

struct Event {
    enum class Type {
        NameChanged,
        TextChanged,
        StateChanged,
        DescriptionChanged
    } type = Type::NameChanged;
    Path node;
    State state = State::Showing; // StateChanged: which state, and whether it is now set
    bool set = false;
    std::string old_text; // TextChanged: what the text was, for a reader that says what went
    bool operator==(const Event&) const = default;
};

// A control leaves `node` empty: its form knows where the control lies.
inline Event NameChanged(Path node = {}) {
    return {Event::Type::NameChanged, std::move(node), State::Showing, false, {}};
}
inline Event TextChanged(std::string old_text, Path node = {}) {
    return {Event::Type::TextChanged, std::move(node), State::Showing, false, std::move(old_text)};
}
inline Event StateChanged(State state, bool set, Path node = {}) {
    return {Event::Type::StateChanged, std::move(node), state, set, {}};
}
inline Event DescriptionChanged(Path node = {}) {
    return {Event::Type::DescriptionChanged, std::move(node), State::Showing, false, {}};
}

class Tree {
public:
    // The node as it is now; nothing where the path leads nowhere.
    virtual std::optional<Node> Describe(const Path& path) const = 0;
    // Where each character of the node's text lies, as its text is laid out, in the units
    // of its extents; none for a node without text.
    virtual std::vector<TRect> CharacterBoxes(const Path& path) const = 0;
    // Does what the user's own input would; an unknown node or action is refused.
    virtual Error DoAction(const Path& path, std::string_view action) = 0;
    // Gives the node the keyboard within its window, which it has while the window is active;
    // refused for a node that cannot take it.
    virtual Error Focus(const Path& path) = 0;

protected:
    ~Tree() = default;
};

// The tree of one form.
class FormTree final : public Tree {
public:
    explicit FormTree(TForm& form) : form_(form) {}

    std::optional<Node> Describe(const Path& path) const override;
    std::vector<TRect> CharacterBoxes(const Path& path) const override;
    Error DoAction(const Path& path, std::string_view action) override;
    Error Focus(const Path& path) override;

    // Nothing for a control that is not (yet) one of the form's.
    std::optional<Path> PathOf(const TControl& control) const;

private:
    TControl* ControlAt(const Path& path) const;
    void AddRelations(const TControl& control, Node& node) const;
    TForm& form_;
};

} // namespace pl::a11y
