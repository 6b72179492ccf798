// The window's client area as screen readers see it on Windows: an IAccessible object whose
// children, by the simple child-id scheme (1..n), are the nodes of the form's accessibility
// tree. The labels and pictures are answered from the tree; a node the system shows with a
// control of its own (the push button) is that control's standard object, so that its name,
// default action and focus are the system's.
//
// Does: role, name, state, location, child count, children, focus, navigation among the
// children, hit testing and the default action; name-change and state-change events.
// Does not: IEnumVARIANT (clients fall back to the child ids), values, descriptions or
// selection. COM is entered only when a client first asks, so nobody else pays for it.
#pragma once

#include "win32_gdi.h"

#include <memory>
#include <oleacc.h>
#include <optional>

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

// The window's side: answers WM_GETOBJECT and raises the events.
class AccessibleClient {
public:
    explicit AccessibleClient(AccessibleHost& host);
    ~AccessibleClient();
    AccessibleClient(const AccessibleClient&) = delete;
    AccessibleClient& operator=(const AccessibleClient&) = delete;

    // WM_GETOBJECT for the client area; nothing for any other object id.
    std::optional<LRESULT> Answer(ComApartment& com, WPARAM wp, LPARAM lp);
    void Changed(const a11y::Event& event) const;
    // A client may hold the object longer than the window lives; it then answers that it is
    // no longer connected.
    void Disconnect();

private:
    AccessibleHost& host_;
    ComRef<ClientAccessible> object_;
};

} // namespace pl::win32
