#include "accessibility.h"

#include "forms.h"

#include <algorithm>
#include <iterator>

namespace pl::a11y {

std::string_view RoleName(Role role) {
    switch (role) {
    case Role::Frame:
        return "frame";
    case Role::Label:
        return "label";
    case Role::Image:
        return "image";
    case Role::PushButton:
        return "push button";
    }
    return "unknown";
}

// The frame's children are the form's controls; the controls have none of their own yet.
TControl* FormTree::ControlAt(const Path& path) const {
    const auto& controls = form_.Controls();
    if (path.size() != 1 || path[0] >= controls.size()) return nullptr;
    return controls[path[0]];
}

std::optional<Node> FormTree::Describe(const Path& path) const {
    if (path.empty()) return form_.Describe();
    TControl* control = ControlAt(path);
    if (!control) return std::nullopt;
    Node node = control->Describe();
    AddRelations(*control, node);
    return node;
}

// Who describes or names whom is known from the controls; the paths only here, where they
// lie.
void FormTree::AddRelations(const TControl& control, Node& node) const {
    const auto& controls = form_.Controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (control.DescribedBy(*controls[i])) {
            std::string text = controls[i]->Describe().text;
            Description& d = node.description;
            if (!d.text.empty() && !text.empty()) d.text += ' ';
            d.text += text;
            d.by.push_back({i});
        }
        if (controls[i]->DescribedBy(control)) node.description.of.push_back({i});
        if (control.NamedAfter(*controls[i])) node.labelled_by.push_back({i});
        if (controls[i]->NamedAfter(control)) node.label_for.push_back({i});
    }
}

std::vector<TRect> FormTree::CharacterBoxes(const Path& path) const {
    TControl* control = ControlAt(path);
    return control ? control->CharacterBoxes() : std::vector<TRect>{};
}

Error FormTree::DoAction(const Path& path, std::string_view action) {
    if (TControl* control = ControlAt(path)) return control->DoAction(action);
    if (path.empty()) return {"the window has no action \"" + std::string(action) + "\""};
    return {"no such accessible object"};
}

// The window's own focus is the window manager's to give.
Error FormTree::Focus(const Path& path) {
    TControl* control = ControlAt(path);
    if (!control)
        return {path.empty() ? "the window takes the focus from the window manager"
                             : "no such accessible object"};
    if (!control->CanFocus()) return {control->Name + " cannot take the keyboard"};
    form_.Focus(*control);
    return {};
}

std::optional<Path> FormTree::PathOf(const TControl& control) const {
    const auto& controls = form_.Controls();
    auto it = std::find(controls.begin(), controls.end(), &control);
    if (it == controls.end()) return std::nullopt;
    return Path{std::size_t(std::distance(controls.begin(), it))};
}

} // namespace pl::a11y
