// Both lists are filled by static constructors, before main, and only read afterwards.
#include "published.h"
#include "resources.h"

namespace pl {
namespace {
// Constant initialisation makes both heads null before any constructor runs, so entries may
// register from different files in any order.
constinit const ClassRegistration* classes = nullptr;
constinit const FormResource* resources = nullptr;
} // namespace

// The new entry goes in front, so of two with the same name the later registered is found. The
// list links the object itself, which must stay in place.
ClassRegistration::ClassRegistration(const TMetaClass& m) : meta(m), next(classes) {
    classes = this;
}

const TMetaClass* FindClass(std::string_view name) {
    for (const ClassRegistration* c = classes; c; c = c->next)
        if (c->meta.name == name) return &c->meta;
    return nullptr;
}

FormResource::FormResource(std::string_view name, std::string_view t)
    : class_name(name), text(t), next(resources) {
    resources = this;
}

namespace {
constinit std::string_view program_id;
} // namespace

ProgramIdentity::ProgramIdentity(std::string_view id) {
    // Only the view is kept, so the id's characters must outlive every use of ProgramId.
    program_id = id;
}

std::string_view ProgramId() {
    return program_id;
}

std::string_view FindFormResource(std::string_view class_name) {
    for (const FormResource* r = resources; r; r = r->next)
        if (r->class_name == class_name) return r->text;
    return {};
}

} // namespace pl
