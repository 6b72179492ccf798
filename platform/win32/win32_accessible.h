// The window's client area as screen readers see it on Windows: an IAccessible object whose
// children, by the simple child-id scheme (1..n), are the nodes of the form's accessibility
// tree. The labels and pictures are answered from the tree; a node the system shows with a
// control of its own (the push button) is that control's own object: the system's standard
// one for its name, state, place and focus, with the tree's role, default action and
// description, which the system's leaves empty (the line the button's press changed).
//
// Does: role, name, state, location, child count, children, focus, navigation among the
// children, hit testing, the default action and descriptions; name-, description- and
// state-change events, each raised on the object a reader finds it on: a control's own.
// Does not: IEnumVARIANT (clients fall back to the child ids), values or selection. COM is
// entered only when a client first asks, so nobody else pays for it.
#pragma once

#include "win32_gdi.h"

#include <memory>
#include <oleacc.h>
#include <optional>
#include <vector>

namespace pl::win32 {

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T> using ComRef = std::unique_ptr<T, ComReleaser>;

// The thread's COM apartment, entered on first use and left with the owner.
class ComApartment {
public:
    ComApartment() = default;
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool Enter();

private:
    bool entered_ = false;
};

// What the accessible object needs of its window.
class AccessibleHost {
public:
    virtual HWND Handle() const = 0;
    // Null while the window is going.
    virtual a11y::Tree* AccessibleTree() const = 0;
    // The system's control that shows a node lying there, or null where the library paints.
    virtual HWND NativeControlAt(const TRect& extents) const = 0;

protected:
    ~AccessibleHost() = default;
};

class ClientAccessible;
class ControlAccessible;

// The window's side: answers WM_GETOBJECT and raises the events.
class AccessibleClient {
public:
    explicit AccessibleClient(AccessibleHost& host);
    ~AccessibleClient();
    AccessibleClient(const AccessibleClient&) = delete;
    AccessibleClient& operator=(const AccessibleClient&) = delete;

    // WM_GETOBJECT sent to the window or to one of the system's controls in it, for its
    // client area; nothing for any other object id, or for a control that shows no node.
    std::optional<LRESULT> Answer(ComApartment& com, HWND to, WPARAM wp, LPARAM lp);
    // The object of a control the system shows, made on first use; null where it shows none.
    ComRef<IAccessible> ControlObject(HWND control);
    void Changed(const a11y::Event& event);
    // A control goes; a client still holding its object is told it is no longer connected.
    void Forget(HWND control);
    // A client may hold the objects longer than the window lives; they then answer that they
    // are no longer connected.
    void Disconnect();

private:
    ComRef<IAccessible> ClientObject();

    AccessibleHost& host_;
    ComRef<ClientAccessible> object_;
    std::vector<ComRef<ControlAccessible>> controls_;
};

} // namespace pl::win32
