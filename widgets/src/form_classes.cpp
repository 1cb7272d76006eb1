// form_classes.cpp — the registry of form classes: each TForm subclass the program declares,
// with its class name and published fields, in the order they were registered.
#include "form_p.h"

#include <map>
#include <typeindex>

namespace {

struct FormClassRegistry {
    std::map<std::type_index, detail::FormClassInfo> byType;
    std::vector<std::type_index> order;
};

FormClassRegistry& formRegistry() {
    static FormClassRegistry registry;
    return registry;
}

}  // namespace

namespace detail {

void registerFormClass(const std::type_info& type, FormClassInfo info) {
    FormClassRegistry& registry = formRegistry();
    const std::type_index key(type);
    if (registry.byType.find(key) == registry.byType.end()) registry.order.push_back(key);
    registry.byType[key] = std::move(info);
}

const FormClassInfo* findFormClass(const std::type_info& type) {
    const FormClassRegistry& registry = formRegistry();
    auto it = registry.byType.find(std::type_index(type));
    return it == registry.byType.end() ? nullptr : &it->second;
}

std::vector<const FormClassInfo*> formClasses() {
    std::vector<const FormClassInfo*> result;
    for (const std::type_index& key : formRegistry().order) result.push_back(&formRegistry().byType.at(key));
    return result;
}

}  // namespace detail
