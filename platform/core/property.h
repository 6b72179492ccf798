// A setting of a component that tells its owner when it changes, as the class library's
// properties do: assigned and read like the plain value it holds, so that a change made
// after the window is shown reaches the window.
#pragma once

#include <ostream>
#include <utility>

template <class T, class Owner, void (Owner::*Changed)()> class TProperty {
public:
    explicit TProperty(Owner* owner, T value = T()) : owner_(owner), value_(std::move(value)) {}
    TProperty(const TProperty&) = delete;

    TProperty& operator=(T value) {
        if (value == value_) return *this;
        value_ = std::move(value);
        (owner_->*Changed)();
        return *this;
    }
    TProperty& operator=(const TProperty& other) { return *this = other.value_; }

    operator const T&() const { return value_; }
    const T& get() const { return value_; }

    template <class U> friend bool operator==(const TProperty& p, const U& value) {
        return p.value_ == value;
    }
    friend std::ostream& operator<<(std::ostream& out, const TProperty& p) {
        return out << p.value_;
    }

private:
    Owner* owner_;
    T value_;
};
