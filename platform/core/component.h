// The ownership tree: every component belongs to its owner, which destroys it.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    ~TComponent() override { DestroyComponents(); }
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }

    // Takes ownership; the component lives until its owner is destroyed.
    template <class T> T* InsertComponent(std::unique_ptr<T> component) {
        T* raw = component.get();
        components_.push_back(std::move(component));
        return raw;
    }
    // Called once the component has been read from a window description.
    virtual void Loaded() {}

    std::string Name;

protected:
    // Last created, first destroyed, so that nothing outlives what it was built on.
    void DestroyComponents() {
        while (!components_.empty())
            components_.pop_back();
    }
    const std::vector<std::unique_ptr<TComponent>>& Components() const { return components_; }

private:
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> components_;
};
