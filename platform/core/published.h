// Published members: what a window description may bind by name. A form class lists its
// fields and handlers with PUBLISHED; each name is the stringified C++ identifier, so the
// table cannot drift from the class.
#pragma once

#include <memory>
#include <span>
#include <string_view>

class TObject;
class TComponent;
class TForm;

// A bound handler: the object it belongs to and a thunk that calls the method.
struct TNotifyEvent {
    TObject* object = nullptr;
    void (*call)(TObject* object, TObject* sender) = nullptr;

    explicit operator bool() const { return call != nullptr; }
    void operator()(TObject* sender) const { call(object, sender); }
};

struct TPublishedMember {
    std::string_view name;
    std::string_view field_class; // the control class of a field; empty for a method
    // A field: stores the control if it is of the field's class, else returns false.
    bool (*bind_field)(TForm& form, TComponent& control) = nullptr;
    // A method: the handler bound to the form.
    TNotifyEvent (*bind_method)(TForm& form) = nullptr;

    bool IsMethod() const { return bind_method != nullptr; }
};

struct TMetaClass {
    std::string_view name;
    std::span<const TPublishedMember> members;
    std::unique_ptr<TForm> (*create)(TComponent* owner);

    const TPublishedMember* Find(std::string_view member) const {
        for (const TPublishedMember& m : members)
            if (m.name == member) return &m;
        return nullptr;
    }
};

namespace pl {

template <class T> struct PublishTraits;
template <class Form, class Control> struct PublishTraits<Control * Form::*> {
    template <Control* Form::*M> static bool Bind(TForm& form, TComponent& control) {
        auto* typed = dynamic_cast<Control*>(&control);
        if (typed) static_cast<Form&>(form).*M = typed;
        return typed != nullptr;
    }
    template <auto M> static constexpr TPublishedMember Make(std::string_view name) {
        return {name, Control::ClassName, &Bind<M>, nullptr};
    }
};
template <class Form> struct PublishTraits<void (Form::*)(TObject*)> {
    template <void (Form::*M)(TObject*)> static void Call(TObject* object, TObject* sender) {
        (static_cast<Form*>(object)->*M)(sender);
    }
    template <void (Form::*M)(TObject*)> static TNotifyEvent Bind(TForm& form) {
        return {&static_cast<Form&>(form), &Call<M>};
    }
    template <auto M> static constexpr TPublishedMember Make(std::string_view name) {
        return {name, {}, nullptr, &Bind<M>};
    }
};

template <auto M> constexpr TPublishedMember Publish(std::string_view name) {
    return PublishTraits<decltype(M)>::template Make<M>(name);
}

template <class Form> std::unique_ptr<TForm> Construct(TComponent* owner) {
    return std::make_unique<Form>(owner);
}

// Lets build tools find a form class by the name its description gives.
const TMetaClass* FindClass(std::string_view name);
struct ClassRegistration {
    explicit ClassRegistration(const TMetaClass& meta);
    const TMetaClass& meta;
    const ClassRegistration* next;
};

} // namespace pl

// Defines Class::ClassInfo() with the listed members, and registers the class.
#define PL_PUBLISHED_CLASS(Class, ...)                                                             \
    const TMetaClass& Class::ClassInfo() {                                                         \
        using Self = Class;                                                                        \
        static constexpr TPublishedMember members[] = {__VA_ARGS__};                               \
        static constexpr TMetaClass info{#Class, members, &::pl::Construct<Class>};                \
        return info;                                                                               \
    }                                                                                              \
    static const ::pl::ClassRegistration Class##Registration {                                     \
        Class::ClassInfo()                                                                         \
    }
#define PUBLISHED(member) ::pl::Publish<&Self::member>(#member)

// A control class's name as descriptions spell its kind.
#define PL_CLASS_NAME(Class) static constexpr std::string_view ClassName = #Class
