// Helpers for the registration tables that each class keeps beside its
// handlers: one form for every method, property, constant and class entry.
#pragma once

#include "declarations.h"

#include <rbplugin/rb_plugin.h>

#include <cstddef>

namespace zp {

template <typename Handler>
inline REALproc Proc(Handler handler) {
    return reinterpret_cast<REALproc>(handler);
}

template <typename Handler>
inline REALmethodDefinition MethodEntry(Handler handler, const char* declaration) {
    return {Proc(handler), nullptr, declaration, kMethodFlags};
}

// A property that the host serves itself: the Integer at `offset` of the
// instance data, read-only unless `writable`.
inline REALproperty StandardProperty(const char* name, size_t offset, bool writable) {
    return {nullptr, name, kTypeInteger, kPropertyFlags, RB_STANDARD_ACCESSOR,
            writable ? RB_STANDARD_ACCESSOR : nullptr, static_cast<intptr_t>(offset), nullptr};
}

// A property served by handlers; a null setter makes it read-only.
template <typename Getter>
inline REALproperty HandlerProperty(const char* name, const char* type, Getter getter) {
    return {nullptr, name, type, kPropertyFlags, Proc(getter), nullptr, 0, nullptr};
}
template <typename Getter, typename Setter>
inline REALproperty HandlerProperty(const char* name, const char* type, Getter getter,
                                    Setter setter) {
    return {nullptr, name, type, kPropertyFlags, Proc(getter), Proc(setter), 0, nullptr};
}

inline REALconstant ConstantEntry(const char* declaration) { return {declaration, nullptr, nullptr}; }

template <size_t N>
inline constexpr uint32_t CountOf(const REALmethodDefinition (&)[N]) { return N; }
template <size_t N>
inline constexpr uint32_t CountOf(const REALproperty (&)[N]) { return N; }
template <size_t N>
inline constexpr uint32_t CountOf(const REALconstant (&)[N]) { return N; }

// A version-9 class definition; the host fills in the instance data offset.
template <size_t P, size_t M>
inline REALclassDefinition ClassDefinition(const char* name, size_t dataSize,
                                           REALproc constructor, REALproc destructor,
                                           REALproperty (&properties)[P],
                                           REALmethodDefinition (&methods)[M],
                                           REALconstant* constants, uint32_t constantCount) {
    REALclassDefinition def{};
    def.version = RB_CLASS_DEFINITION_VERSION;
    def.name = name;
    def.dataSize = static_cast<uint32_t>(dataSize);
    def.constructor = constructor;
    def.destructor = destructor;
    def.properties = properties;
    def.propertyCount = static_cast<uint32_t>(P);
    def.methods = methods;
    def.methodCount = static_cast<uint32_t>(M);
    def.constants = constants;
    def.constantCount = constantCount;
    def.flags = kClassFlags;
    return def;
}

}  // namespace zp
