/*
 * Answers a window's WM_GETOBJECT requests with IAccessible objects built from an accessibility
 * tree, and turns tree events into WinEvents. AccessibleClient keeps one object for the client
 * area and one for each system control asked about, each holding a reference of its own beside
 * those given to clients. A request is resolved to a node of the tree on each call, so answers
 * follow the tree as it changes, while the system's standard object fills in the rest. Clients may
 * hold objects longer than the window lives, so Disconnect must run first; after it, calls answer
 * CO_E_OBJNOTCONNECTED.
 */
#include "win32_accessible.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace pl::win32 {

// CoUninitialize must run on the thread that entered, once for the one successful Enter, so the
// object has to be destroyed on that thread.
ComApartment::~ComApartment() {
    if (entered_) CoUninitialize();
}

// A thread some other code already put in the multithreaded apartment cannot serve here;
// WM_GETOBJECT then gets the system's default answer.
bool ComApartment::Enter() {
    // S_FALSE, for a thread already in a single-threaded apartment, counts as success too and
    // needs its CoUninitialize just the same. A failure is not remembered, so the next call tries
    // again.
    if (!entered_) entered_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    return entered_;
}

namespace {

// Where a request leads: the object itself (an empty path) or one of its children.
struct Target {
    HRESULT error = S_OK;
    a11y::Path path;
    a11y::Node node;
    bool Self() const { return path.empty(); }
};

// Leaves the path empty, so Self() is true for a failed target as well: callers must look at error
// before they ask Self().
Target Failed(HRESULT error) {
    Target t;
    t.error = error;
    return t;
}

// The return after the switch serves a value outside the enumerators; leaving default out lets the
// compiler warn when a new role is not handled.
LONG RoleOf(a11y::Role role) {
    switch (role) {
    case a11y::Role::Frame:
        return ROLE_SYSTEM_CLIENT;
    case a11y::Role::Label:
        return ROLE_SYSTEM_STATICTEXT;
    case a11y::Role::Image:
        return ROLE_SYSTEM_GRAPHIC;
    case a11y::Role::PushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
    }
    return ROLE_SYSTEM_CLIENT;
}

// Both Visible and Showing are needed to count as seen: a label that is Visible but not Showing
// gets STATE_SYSTEM_INVISIBLE together with STATE_SYSTEM_READONLY.
LONG StateOf(const a11y::Node& node) {
    using a11y::State;
    LONG state = 0;
    if (!node.states.Contains(State::Visible) || !node.states.Contains(State::Showing))
        state |= STATE_SYSTEM_INVISIBLE;
    if (node.states.Contains(State::Focusable)) state |= STATE_SYSTEM_FOCUSABLE;
    if (node.states.Contains(State::Focused)) state |= STATE_SYSTEM_FOCUSED;
    if (node.role == a11y::Role::Label || node.role == a11y::Role::Image)
        state |= STATE_SYSTEM_READONLY;
    return state;
}

// Decides both whether a default action is named and whether it can be carried out, so the two
// answers agree.
bool Clickable(const a11y::Node& node) {
    return std::find(node.actions.begin(), node.actions.end(), a11y::kClick) != node.actions.end();
}

// Nothing to say is S_FALSE with no string, as clients expect.
HRESULT Text(const std::string& utf8, BSTR* out) {
    *out = nullptr;
    if (utf8.empty()) return S_FALSE;
    *out = SysAllocString(Wide(utf8).c_str());
    // The source pointer is never null here, so a null result can only mean that memory ran out.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Roles and states travel as VT_I4 too, so this fills those answers as well. It does not clear
// what the VARIANT held before; the caller has to have initialised it.
void ChildId(LONG id, VARIANT* out) {
    out->vt = VT_I4;
    out->lVal = id;
}

// IUnknown and IDispatch for the objects below: one reference count, the last reference
// taking the object with it, and no type information (clients call IAccessible directly).
template <class Self> class AccessibleObject : public IAccessible {
public:
    // One pointer serves all three ids, as IAccessible derives from IDispatch and that from
    // IUnknown; this also keeps the single IUnknown identity COM demands. IEnumVARIANT is refused,
    // so clients walk the children by count and id.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != __uuidof(IUnknown) && iid != __uuidof(IDispatch) && iid != __uuidof(IAccessible))
            return E_NOINTERFACE;
        *out = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    // A plain count, not an atomic one: it relies on references being taken and released on the
    // apartment's thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first, because refs_ is gone once the object has been destroyed on
        // the next line.
        const ULONG left = --refs_;
        // The unique_ptr destroys through std::default_delete<Self>, which the derived classes
        // name as a friend because their destructors are private.
        if (left == 0) std::unique_ptr<Self> last(static_cast<Self*>(this));
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

protected:
    AccessibleObject() = default;
    // Not virtual, and protected so that nobody deletes through this base: the derived destructor
    // would be skipped and standard_ would leak.
    ~AccessibleObject() = default;

private:
    // Starts at one for the creator. ComRef takes over a reference without adding one, so a fresh
    // object goes straight into it, while sharing an existing one needs AddRef first.
    ULONG refs_ = 1;
};

// The system's own object for a window's client area.
ComRef<IAccessible> StandardObject(HWND window) {
    void* standard = nullptr;
    if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible), &standard)))
        return nullptr;
    // The reference that came with the pointer passes to the ComRef, so there is no AddRef here.
    return ComRef<IAccessible>(static_cast<IAccessible*>(standard));
}

// The child of the frame that a control of the system shows; the tree places it exactly
// where the control lies.
Target NodeShownBy(const AccessibleHost& host, HWND control) {
    // Asks the tree for each child in turn and has the host map its extents to a window; the first
    // match wins. No tree and no match give the same error, so callers cannot tell them apart.
    a11y::Tree* tree = host.AccessibleTree();
    std::optional<a11y::Node> root = tree ? tree->Describe({}) : std::nullopt;
    if (!root) return Failed(CO_E_OBJNOTCONNECTED);
    for (std::size_t i = 0; i < root->children; ++i) {
        std::optional<a11y::Node> node = tree->Describe({i});
        if (node && host.NativeControlAt(node->extents) == control)
            return {S_OK, {i}, std::move(*node)};
    }
    return Failed(CO_E_OBJNOTCONNECTED);
}

VARIANT SelfId() {
    VARIANT self;
    ChildId(CHILDID_SELF, &self);
    return self;
}

// A VARIANT of another type is not self either; the control's object then passes it on to the
// system's object to judge.
bool IsSelf(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

} // namespace

// The window's client area with the tree's children under it. Most methods clear the output, pass
// the child id through Resolve, and answer from the node found; a successful Resolve also proves
// that host_ and owner_ are set, which the helpers below rely on.
class ClientAccessible final : public AccessibleObject<ClientAccessible> {
public:
    ClientAccessible(AccessibleHost& host, AccessibleClient& owner)
        : host_(&host), owner_(&owner), standard_(StandardObject(host.Handle())) {}
    ClientAccessible(const ClientAccessible&) = delete;
    ClientAccessible& operator=(const ClientAccessible&) = delete;

    // Every client's proxy is cut off too, so that none keeps the object alive.
    void Disconnect() {
        // The pointers go first, so a call that still arrives finds no tree. CoDisconnectObject
        // cuts off remote clients only; a holder inside this process keeps the object until it
        // releases it, and gets CO_E_OBJNOTCONNECTED meanwhile.
        host_ = nullptr;
        owner_ = nullptr;
        standard_.reset();
        CoDisconnectObject(this, 0);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        *out = nullptr;
        if (!Tree() || !standard_) return CO_E_OBJNOTCONNECTED;
        return standard_->get_accParent(out);
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) override {
        *out = 0;
        // Resolving the object itself fetches the root node, whose count of children is the
        // answer.
        Target t = Resolve(Self());
        if (FAILED(t.error)) return t.error;
        *out = long(t.node.children);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        *out = nullptr;
        Target t = Resolve(child);
        return FAILED(t.error) ? t.error : Text(t.node.name, out);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
        // A valid child gives S_FALSE and a null string, a bad id still gives its error; help and
        // keyboard shortcut work the same way.
        return Nothing(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        *out = nullptr;
        Target t = Resolve(child);
        return FAILED(t.error) ? t.error : Text(t.node.description.text, out);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        VariantInit(out);
        Target t = Resolve(child);
        if (FAILED(t.error)) return t.error;
        // The object itself is a client area whatever role the root node has.
        ChildId(t.Self() ? ROLE_SYSTEM_CLIENT : RoleOf(t.node.role), out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        return Nothing(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        *topic = 0;
        return Nothing(child, file);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
        return Nothing(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        VariantInit(out);
        // The VARIANT stays empty, which with S_FALSE means that nothing is selected.
        return Tree() ? S_FALSE : CO_E_OBJNOTCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        *out = nullptr;
        Target t = Resolve(child);
        if (FAILED(t.error)) return t.error;
        // Without a click action the empty string makes Text answer S_FALSE and a null string.
        return Text(Clickable(t.node) ? "Press" : "", out); // the word Windows uses for it
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        Target t = Resolve(child);
        if (FAILED(t.error)) return t.error;
        // Only the window itself can be selected or focused through here, by way of the system's
        // object; the children have no such operation.
        if (!t.Self() || !standard_) return DISP_E_MEMBERNOTFOUND;
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* width, long* height,
                                          VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Lets AccessibleObject::Release destroy the object while the destructor stays closed to
    // everyone else.
    friend std::default_delete<ClientAccessible>;
    ~ClientAccessible() = default;

    // Null after Disconnect and also while the host has no tree; callers treat both as not
    // connected.
    a11y::Tree* Tree() const { return host_ ? host_->AccessibleTree() : nullptr; }
    static VARIANT Self() { return SelfId(); }
    Target Resolve(const VARIANT& child) const;
    HRESULT Nothing(const VARIANT& child, BSTR* out) const {
        *out = nullptr;
        Target t = Resolve(child);
        return FAILED(t.error) ? t.error : S_FALSE;
    }
    ComRef<IAccessible> NativeObject(const a11y::Node& node) const;
    void Child(std::size_t index, const a11y::Node& node, VARIANT* out) const;
    // Screen position of the client area's top left corner. It uses host_ unchecked, so call it
    // only after a successful Resolve.
    TPoint ClientOrigin() const {
        POINT origin{0, 0};
        ClientToScreen(host_->Handle(), &origin);
        return {origin.x, origin.y};
    }

    AccessibleHost* host_;         // null once the window is gone
    AccessibleClient* owner_;      // the same
    ComRef<IAccessible> standard_; // the system's own answers for the client area
};

// Child ids are 1..n for the tree's children 0..n-1.
Target ClientAccessible::Resolve(const VARIANT& child) const {
    a11y::Tree* tree = Tree();
    if (!tree) return Failed(CO_E_OBJNOTCONNECTED);
    // CHILDID_SELF is 0, so this refuses negative ids as well as VARIANTs that hold no VT_I4.
    if (child.vt != VT_I4 || child.lVal < CHILDID_SELF) return Failed(E_INVALIDARG);
    a11y::Path path;
    // Id 3 becomes path {2}; id 0 leaves the path empty, which is the root. There is no upper
    // check here: an index the tree cannot describe fails below with E_INVALIDARG.
    if (child.lVal != CHILDID_SELF) path = {std::size_t(child.lVal) - 1};
    std::optional<a11y::Node> node = tree->Describe(path);
    if (!node) return Failed(E_INVALIDARG);
    return {S_OK, std::move(path), std::move(*node)};
}

// The control's own object, straight from its owner: no round trip through WM_GETOBJECT.
ComRef<IAccessible> ClientAccessible::NativeObject(const a11y::Node& node) const {
    // Needs host_ and owner_, so the callers have resolved something first. The result is null for
    // a node without a control and also when no object can be made for the control.
    HWND control = host_->NativeControlAt(node.extents);
    return control ? owner_->ControlObject(control) : nullptr;
}

// A child the system shows is its object; any other is a child id of this one.
void ClientAccessible::Child(std::size_t index, const a11y::Node& node, VARIANT* out) const {
    if (ComRef<IAccessible> native = NativeObject(node)) {
        out->vt = VT_DISPATCH;
        // The reference passes to the client, who releases it; letting the ComRef keep it as well
        // would release it twice.
        out->pdispVal = native.release();
        return;
    }
    // Index 0 is id 1, the reverse of what Resolve does.
    ChildId(LONG(index) + 1, out);
}

HRESULT ClientAccessible::get_accChild(VARIANT child, IDispatch** out) {
    *out = nullptr;
    Target t = Resolve(child);
    if (FAILED(t.error)) return t.error;
    // Id 0 is the object the client already has, not one of its children.
    if (t.Self()) return E_INVALIDARG;
    ComRef<IAccessible> native = NativeObject(t.node);
    if (!native) return S_FALSE; // a simple element: ask this object about it
    *out = native.release();
    return S_OK;
}

HRESULT ClientAccessible::get_accState(VARIANT child, VARIANT* out) {
    VariantInit(out);
    Target t = Resolve(child);
    if (FAILED(t.error)) return t.error;
    // The system knows the window's own state; the tree is asked for the children, and for the
    // window only when there is no standard object.
    if (t.Self() && standard_) return standard_->get_accState(child, out);
    ChildId(StateOf(t.node), out);
    return S_OK;
}

HRESULT ClientAccessible::get_accFocus(VARIANT* out) {
    VariantInit(out);
    Target t = Resolve(Self());
    if (FAILED(t.error)) return t.error;
    // GetFocus sees just the calling thread's windows, so this works because the call is served on
    // the window's thread.
    const HWND focus = GetFocus(), window = host_->Handle();
    if (focus == window) {
        ChildId(CHILDID_SELF, out);
        return S_OK;
    }
    // No focus, or focus in another window, leaves the VARIANT empty. IsChild also accepts deeper
    // descendants, so a window nested inside a control gets this far and is then sorted out by the
    // tree lookup.
    if (!focus || !IsChild(window, focus)) return S_FALSE;
    Target shown = NodeShownBy(*host_, focus);
    if (FAILED(shown.error)) return S_FALSE;
    // NodeShownBy gives a path of exactly one index on success, so path[0] exists.
    Child(shown.path[0], shown.node, out);
    return S_OK;
}

HRESULT ClientAccessible::accLocation(long* x, long* y, long* width, long* height, VARIANT child) {
    *x = *y = *width = *height = 0;
    Target t = Resolve(child);
    if (FAILED(t.error)) return t.error;
    TRect r = t.node.extents;
    if (t.Self()) {
        // A client rectangle starts at 0,0, so right and bottom are its width and height.
        RECT client{};
        GetClientRect(host_->Handle(), &client);
        r = {0, 0, client.right, client.bottom};
    }
    // Extents are relative to the client area, clients expect screen coordinates. With the origin
    // at 200,100, a child at 10,20 is reported at 210,120; its size stays as it is.
    const TPoint origin = ClientOrigin();
    *x = r.Left + origin.X;
    *y = r.Top + origin.Y;
    *width = r.Width();
    *height = r.Height();
    return S_OK;
}

// Among the children in their order; from the object itself, to its first or last child,
// and anywhere else as the system navigates the window.
HRESULT ClientAccessible::accNavigate(long direction, VARIANT start, VARIANT* out) {
    VariantInit(out);
    Target t = Resolve(start);
    if (FAILED(t.error)) return t.error;
    const long count = long(Tree()->Describe({})->children);
    long to = 0; // a child id; 0: none
    // With three children, the last child from the object itself is 3, next from 2 is 3, next from
    // 3 gives 0 and previous from 1 gives 0. Directions such as up or left from a child leave 0 as
    // well, and 0 ends in S_FALSE with an empty VARIANT.
    if (t.Self() && direction == NAVDIR_FIRSTCHILD)
        to = count > 0 ? 1 : 0;
    else if (t.Self() && direction == NAVDIR_LASTCHILD)
        to = count;
    else if (t.Self() && standard_)
        return standard_->accNavigate(direction, start, out);
    else if (direction == NAVDIR_NEXT)
        to = start.lVal < count ? start.lVal + 1 : 0;
    else if (direction == NAVDIR_PREVIOUS)
        to = start.lVal - 1;
    if (to <= 0) return S_FALSE;
    // Turns the id back into an index and describes that child, since Child needs its extents to
    // find a control.
    std::optional<a11y::Node> node = Tree()->Describe({std::size_t(to) - 1});
    if (!node) return S_FALSE;
    Child(std::size_t(to) - 1, *node, out);
    return S_OK;
}

// The topmost child there, as it is painted last; the object itself between them.
HRESULT ClientAccessible::accHitTest(long x, long y, VARIANT* out) {
    VariantInit(out);
    Target t = Resolve(Self());
    if (FAILED(t.error)) return t.error;
    POINT p{x, y};
    RECT client{};
    ScreenToClient(host_->Handle(), &p);
    GetClientRect(host_->Handle(), &client);
    // The point is in client coordinates by now, as PtInRect and the extents below need it.
    // Outside the client area there is no hit at all.
    if (!PtInRect(&client, p)) return S_FALSE;
    // Counts down without wrapping the unsigned index: three children are tried as 2, 1, 0, and
    // with none the loop does not run.
    for (std::size_t i = t.node.children; i-- > 0;) {
        std::optional<a11y::Node> node = Tree()->Describe({i});
        if (node && node->extents.Contains({p.x, p.y})) {
            Child(i, *node, out);
            return S_OK;
        }
    }
    ChildId(CHILDID_SELF, out);
    return S_OK;
}

// The same click as the user's, also for the system's button.
HRESULT ClientAccessible::accDoDefaultAction(VARIANT child) {
    Target t = Resolve(child);
    if (FAILED(t.error)) return t.error;
    // The same test that names the default action, so a child that reports none also refuses to
    // perform one.
    if (!Clickable(t.node)) return DISP_E_MEMBERNOTFOUND;
    // DoAction returns something that tests true on failure, hence the order of the two results.
    return Tree()->DoAction(t.path, a11y::kClick) ? E_FAIL : S_OK;
}

// A control the system shows, e.g. the push button: the system's standard object for it, which
// knows its name, state, place and relations, with the tree's role, default action and
// description. Asked about anything but itself, the system answers.
class ControlAccessible final : public AccessibleObject<ControlAccessible> {
public:
    ControlAccessible(AccessibleHost& host, HWND control)
        : host_(&host), control_(control), standard_(StandardObject(control)) {}
    ControlAccessible(const ControlAccessible&) = delete;
    ControlAccessible& operator=(const ControlAccessible&) = delete;

    // The key by which AccessibleClient finds the object again and forgets it.
    HWND Handle() const { return control_; }
    // False when the system gave no standard object; AccessibleClient then drops this one instead
    // of keeping it.
    bool Ok() const { return standard_ != nullptr; }
    // The host pointer is cleared before remote clients are cut off, so a late call answers
    // CO_E_OBJNOTCONNECTED and does not reach a host that may be gone.
    void Disconnect() {
        host_ = nullptr;
        standard_.reset();
        CoDisconnectObject(this, 0);
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
        *out = nullptr;
        if (!IsSelf(child)) return Standard() ? standard_->get_accDescription(child, out) : Gone();
        // The node is looked up afresh on each call, as the control's index changes when children
        // are added or removed before it.
        Target t = Resolve();
        return FAILED(t.error) ? t.error : Text(t.node.description.text, out);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
        VariantInit(out);
        if (!IsSelf(child)) return Standard() ? standard_->get_accRole(child, out) : Gone();
        Target t = Resolve();
        if (FAILED(t.error)) return t.error;
        ChildId(RoleOf(t.node.role), out);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
        *out = nullptr;
        if (!IsSelf(child))
            return Standard() ? standard_->get_accDefaultAction(child, out) : Gone();
        Target t = Resolve();
        return FAILED(t.error) ? t.error : Text(Clickable(t.node) ? "Press" : "", out);
    }
    // The same click as the user's, as the parent does it.
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (!IsSelf(child)) return Standard() ? standard_->accDoDefaultAction(child) : Gone();
        Target t = Resolve();
        if (FAILED(t.error)) return t.error;
        if (!Clickable(t.node)) return DISP_E_MEMBERNOTFOUND;
        // The path is the control's place in the tree. A successful Resolve means that host_ and
        // its tree were there a moment ago.
        return host_->AccessibleTree()->DoAction(t.path, a11y::kClick) ? E_FAIL : S_OK;
    }

    // The system's.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
        *out = nullptr;
        // From here on the output is cleared before the check, so a client told that the object is
        // gone still reads null, zero or an empty VARIANT.
        return Standard() ? standard_->get_accParent(out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) override {
        *out = 0;
        return Standard() ? standard_->get_accChildCount(out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        *out = nullptr;
        return Standard() ? standard_->get_accChild(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Standard() ? standard_->get_accName(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Standard() ? standard_->get_accValue(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
        VariantInit(out);
        return Standard() ? standard_->get_accState(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Standard() ? standard_->get_accHelp(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        *file = nullptr;
        *topic = 0;
        return Standard() ? standard_->get_accHelpTopic(file, child, topic) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
        *out = nullptr;
        return Standard() ? standard_->get_accKeyboardShortcut(child, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
        VariantInit(out);
        return Standard() ? standard_->get_accFocus(out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
        VariantInit(out);
        return Standard() ? standard_->get_accSelection(out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        return Standard() ? standard_->accSelect(flags, child) : Gone();
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* width, long* height,
                                          VARIANT child) override {
        *x = *y = *width = *height = 0;
        return Standard() ? standard_->accLocation(x, y, width, height, child) : Gone();
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* out) override {
        VariantInit(out);
        return Standard() ? standard_->accNavigate(direction, start, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
        VariantInit(out);
        return Standard() ? standard_->accHitTest(x, y, out) : Gone();
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    friend std::default_delete<ControlAccessible>;
    ~ControlAccessible() = default;

    // Guards each use of standard_, which may be missing from the start or dropped by Disconnect.
    bool Standard() const { return host_ && standard_; }
    static HRESULT Gone() { return CO_E_OBJNOTCONNECTED; }
    // Fails in the same way when the control is gone and when the tree no longer shows it.
    Target Resolve() const { return host_ ? NodeShownBy(*host_, control_) : Failed(Gone()); }

    AccessibleHost* host_; // null once the control is gone
    // Keeps its value after Disconnect, but is then no longer used to look anything up.
    HWND control_;
    ComRef<IAccessible> standard_;
};

// Nothing is created yet; the objects are made on the first request that needs them.
AccessibleClient::AccessibleClient(AccessibleHost& host) : host_(host) {
}

// Clients can keep the objects longer than this one lives, so their pointers back to it and to the
// host must be cleared now.
AccessibleClient::~AccessibleClient() {
    Disconnect();
}

// An empty result tells the caller to leave the message to the system. OBJID_CLIENT is -4, which a
// 64-bit LPARAM may carry as 0x00000000FFFFFFFC or fully sign-extended; the low 32 bits are the
// same in both.
std::optional<LRESULT> AccessibleClient::Answer(ComApartment& com, HWND to, WPARAM wp, LPARAM lp) {
    // The object id arrives as a DWORD, not always sign-extended into the LPARAM.
    if (DWORD(lp) != DWORD(OBJID_CLIENT)) return std::nullopt;
    // COM is entered only when a client-area request arrives and there is a tree to answer from,
    // so a thread nobody asks never joins an apartment here.
    if (!host_.AccessibleTree() || !com.Enter()) return std::nullopt;
    ComRef<IAccessible> object = to == host_.Handle() ? ClientObject() : ControlObject(to);
    if (!object) return std::nullopt;
    // LresultFromObject takes what references it needs for the client, so the local one can go at
    // the end of this function.
    return LresultFromObject(__uuidof(IAccessible), wp, object.get());
}

ComRef<IAccessible> AccessibleClient::ClientObject() {
    // Made once and reused until Disconnect, so repeated requests reach the same object.
    if (!object_) object_.reset(new ClientAccessible(host_, *this));
    // One reference stays with object_, this second one goes to the caller.
    object_->AddRef();
    return ComRef<IAccessible>(object_.get());
}

// Finds the kept object for the handle, or makes one if the tree shows that control. Failures are
// not kept, so a control that enters the tree later is found by a later request.
ComRef<IAccessible> AccessibleClient::ControlObject(HWND control) {
    auto found = std::find_if(controls_.begin(), controls_.end(),
                              [&](const auto& c) { return c->Handle() == control; });
    if (found == controls_.end()) {
        if (FAILED(NodeShownBy(host_, control).error)) return nullptr;
        ComRef<ControlAccessible> made(new ControlAccessible(host_, control));
        // Leaving here drops the sole reference and with it the unusable object.
        if (!made->Ok()) return nullptr;
        // insert returns the position of the new element, so both ways go on with a valid
        // iterator.
        found = controls_.insert(controls_.end(), std::move(made));
    }
    (*found)->AddRef();
    return ComRef<IAccessible>(found->get());
}

// To be called when the control's window goes: Windows may give the same handle to a new window,
// and an entry left behind would then answer for the wrong control.
void AccessibleClient::Forget(HWND control) {
    std::erase_if(controls_, [&](const ComRef<ControlAccessible>& c) {
        if (c->Handle() != control) return false;
        // Disconnected before it is erased, since erasing gives up just this list's reference and
        // a client may still hold another.
        c->Disconnect();
        return true;
    });
}

// Can run again without effect, as the destructor does after an earlier call. A later request
// would create new objects.
void AccessibleClient::Disconnect() {
    for (const ComRef<ControlAccessible>& c : controls_)
        c->Disconnect();
    controls_.clear();
    if (!object_) return;
    // Has to come before reset, which gives up the reference needed to reach the object.
    object_->Disconnect();
    object_.reset();
}

// A name or a description is told on the object a reader finds the node as: a control's own
// where the system shows one (a reader that follows the focus speaks only for the focused
// object), else the client area's child. A control raises its own state events; a label's
// text change is told by its name, as static text has no value.
void AccessibleClient::Changed(const a11y::Event& event) {
    using Type = a11y::Event::Type;
    // Clients see the frame and its direct children only, so a deeper node has no child id to
    // report.
    if (event.node.size() > 1 || event.type == Type::TextChanged) return;
    // Path {2} is child id 3, the numbering Resolve understands when the client comes back with
    // it.
    const LONG child = event.node.empty() ? CHILDID_SELF : LONG(event.node[0]) + 1;
    a11y::Tree* tree = host_.AccessibleTree();
    // The node may be gone already; a name or description event is then still sent, on the client
    // area's child.
    std::optional<a11y::Node> node = tree ? tree->Describe(event.node) : std::nullopt;
    const HWND control =
        node && !event.node.empty() ? host_.NativeControlAt(node->extents) : nullptr;
    if (event.type == Type::StateChanged) {
        // Leaves out the frame itself, nodes that are gone, and system controls, which would
        // otherwise be announced twice.
        if (!event.node.empty() && node && !control)
            NotifyWinEvent(EVENT_OBJECT_STATECHANGE, host_.Handle(), OBJID_CLIENT, child);
        return;
    }
    // Whatever is not a name change counts as a description change here, so a new event type needs
    // its own case above.
    const DWORD kind =
        event.type == Type::NameChanged ? EVENT_OBJECT_NAMECHANGE : EVENT_OBJECT_DESCRIPTIONCHANGE;
    // A client that follows this event sends WM_GETOBJECT to the control, where Answer gives it
    // the control's own object; that is why the id is CHILDID_SELF and not the number within the
    // frame.
    if (control)
        NotifyWinEvent(kind, control, OBJID_CLIENT, CHILDID_SELF);
    else
        NotifyWinEvent(kind, host_.Handle(), OBJID_CLIENT, child);
}

} // namespace pl::win32
