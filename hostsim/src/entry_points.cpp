// The host entry points a plugin reaches through the resolver. They are
// called from the plugin's C frames: none of them lets a C++ exception out,
// and every misuse they can see is recorded as a fault.
#include "internal.h"

#include <cstring>
#include <new>

namespace hostsim {
namespace {

using detail::Entry;

// Runs body, turning any C++ exception into a fault and the given result.
template <typename R, typename F>
R guarded(const char* name, R onError, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return onError;   // out of memory: the entry point's own failure
    } catch (const std::exception& e) {
        if (Host::Impl* h = currentImpl()) {
            try {
                h->fault(std::string(name) + ": " + e.what());
            } catch (...) {
            }
        }
        return onError;
    } catch (...) {
        return onError;
    }
}

StringRecord* liveString(Host::Impl& h, REALstring s, const char* entry) {
    if (s == nullptr) {
        h.fault(std::string(entry) + " with a nil string");
        return nullptr;
    }
    if (!h.stringAlive(s)) {
        h.fault(std::string(entry) + " with a string that is not alive (released already, or never a host string)");
        return nullptr;
    }
    return reinterpret_cast<StringRecord*>(s);
}

MemoryBlockRecord* liveBlock(Host::Impl& h, REALmemoryBlock b, const char* entry) {
    if (b == nullptr) {
        h.fault(std::string(entry) + " with a nil memory block");
        return nullptr;
    }
    auto it = h.blocks.find(reinterpret_cast<const MemoryBlockRecord*>(b));
    if (it == h.blocks.end() || it->second.expired()) {
        h.fault(std::string(entry) + " with a memory block that is not alive");
        return nullptr;
    }
    return reinterpret_cast<MemoryBlockRecord*>(b);
}

ObjectRecord* liveObject(Host::Impl& h, REALobject o, const char* entry) {
    if (o == nullptr) {
        h.fault(std::string(entry) + " with a nil instance");
        return nullptr;
    }
    ObjectRecord* r = h.objectRecord(o);
    if (r == nullptr) h.fault(std::string(entry) + " with an instance that is not alive");
    return r;
}

void EpRegisterPluginVersion(RBInteger version) {
    guarded(RB_ENTRY_REGISTER_PLUGIN_VERSION, 0, [&] {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return 0;
        h->enter(Entry::RegisterPluginVersion);
        if (!h->loading) {
            h->fault("RegisterPluginVersion called after loading");
            return 0;
        }
        h->version = version;
        h->registrations.push_back({Registration::Kind::PluginVersion, std::to_string(version)});
        return 0;
    });
}

void EpRegisterClass(REALclassDefinition* def) {
    guarded(RB_ENTRY_REGISTER_CLASS, 0, [&] {
        if (Host::Impl* h = currentImpl()) {
            h->enter(Entry::RegisterClass);
            h->registerClass(def);
        }
        return 0;
    });
}

void EpRegisterMethod(REALmethodDefinition* def) {
    guarded(RB_ENTRY_REGISTER_METHOD, 0, [&] {
        if (Host::Impl* h = currentImpl()) {
            h->enter(Entry::RegisterMethod);
            h->registerMethod(def);
        }
        return 0;
    });
}

REALstring EpBuildString(const void* bytes, RBInteger count) {
    return guarded(RB_ENTRY_BUILD_STRING, static_cast<REALstring>(nullptr), [&]() -> REALstring {
        Host::Impl* h = currentImpl();
        if (h == nullptr || h->enter(Entry::BuildString)) return nullptr;
        if (count < 0) {
            h->fault("REALBuildString with a negative count " + std::to_string(count));
            return nullptr;
        }
        if (bytes == nullptr && count > 0) {
            h->fault("REALBuildString with null bytes and count " + std::to_string(count));
            return nullptr;
        }
        return reinterpret_cast<REALstring>(h->newString(bytes, count, 0));
    });
}

void EpSetStringEncoding(REALstring s, uint32_t encoding) {
    guarded(RB_ENTRY_SET_STRING_ENCODING, 0, [&] {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return 0;
        h->enter(Entry::SetStringEncoding);
        if (StringRecord* r = liveString(*h, s, RB_ENTRY_SET_STRING_ENCODING)) {
            r->encoding = encoding;
            r->pub.hostWord2 = encoding;
        }
        return 0;
    });
}

void EpLockString(REALstring s) {
    guarded(RB_ENTRY_LOCK_STRING, 0, [&] {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return 0;
        h->enter(Entry::LockString);
        if (StringRecord* r = liveString(*h, s, RB_ENTRY_LOCK_STRING)) h->retainString(r);
        return 0;
    });
}

void EpUnlockString(REALstring s) {
    guarded(RB_ENTRY_UNLOCK_STRING, 0, [&] {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return 0;
        h->enter(Entry::UnlockString);
        StringRecord* r = liveString(*h, s, RB_ENTRY_UNLOCK_STRING);
        if (r == nullptr) return 0;
        if (Host::Impl::pluginRefs(r) <= 0) {
            // The references left belong to the host (the caller of a
            // handler that was lent the string, a value the host keeps):
            // releasing one would free the string under them.
            h->fault("REALUnlockString of a reference the plugin does not hold (a string lent "
                     "for the call, or one released already)");
            return 0;
        }
        h->releaseString(r);
        return 0;
    });
}

void* EpMemoryBlockGetPtr(REALmemoryBlock b) {
    return guarded(RB_ENTRY_MEMORY_BLOCK_GET_PTR, static_cast<void*>(nullptr), [&]() -> void* {
        Host::Impl* h = currentImpl();
        if (h == nullptr || h->enter(Entry::MemoryBlockGetPtr)) return nullptr;
        MemoryBlockRecord* r = liveBlock(*h, b, RB_ENTRY_MEMORY_BLOCK_GET_PTR);
        return r ? r->data : nullptr;
    });
}

RBInteger EpMemoryBlockGetSize(REALmemoryBlock b) {
    return guarded(RB_ENTRY_MEMORY_BLOCK_GET_SIZE, RBInteger{-1}, [&]() -> RBInteger {
        Host::Impl* h = currentImpl();
        if (h == nullptr || h->enter(Entry::MemoryBlockGetSize)) return -1;
        MemoryBlockRecord* r = liveBlock(*h, b, RB_ENTRY_MEMORY_BLOCK_GET_SIZE);
        return r ? r->size : -1;
    });
}

REALobject EpNewInstance(const char* className) {
    return guarded(RB_ENTRY_NEW_INSTANCE, static_cast<REALobject>(nullptr), [&]() -> REALobject {
        Host::Impl* h = currentImpl();
        if (h == nullptr || h->enter(Entry::NewInstance)) return nullptr;
        if (className == nullptr) {
            h->fault("PluginNewInstance with a null class name");
            return nullptr;
        }
        // The instance belongs to the current call; with no call there is
        // no one to own it (the fault is recorded by enter).
        if (!h->inCall()) return nullptr;
        const ClassInfo* cls = h->findAnyClass(className);
        if (cls == nullptr) return nullptr;   // a host may lack a class
        if (h->loading && cls->definition != nullptr) {
            h->fault(std::string("PluginNewInstance of plugin class ") + cls->name + " during loading");
            return nullptr;
        }
        Object obj = h->makeObject(h->newObject(*cls));
        if (cls->constructor != nullptr) {
            Object raised = h->runObjectProc(cls->constructor, obj.get(), "constructor");
            if (!raised.isNil()) {
                h->fault(std::string("the constructor of ") + cls->name +
                         " raised an exception inside PluginNewInstance");
                return nullptr;
            }
        }
        REALobject o = obj.get();
        h->frames.back().owned.push_back(std::move(obj));
        return o;
    });
}

void EpRaiseException(REALobject exception) {
    guarded(RB_ENTRY_RAISE_EXCEPTION, 0, [&] {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return 0;
        h->enter(Entry::RaiseException);
        if (liveObject(*h, exception, RB_ENTRY_RAISE_EXCEPTION) == nullptr) return 0;
        if (!h->inCall()) return 0;
        h->frames.back().raised = Object::retain(exception);
        return 0;
    });
}

RBBoolean EpSetPropValueString(REALobject instance, const char* name, REALstring value) {
    return guarded(RB_ENTRY_SET_PROP_VALUE_STRING, RBBoolean{0}, [&]() -> RBBoolean {
        Host::Impl* h = currentImpl();
        if (h == nullptr || h->enter(Entry::SetPropValueString)) return 0;
        ObjectRecord* r = liveObject(*h, instance, RB_ENTRY_SET_PROP_VALUE_STRING);
        if (r == nullptr) return 0;
        if (name == nullptr) {
            h->fault("REALSetPropValueString with a null property name");
            return 0;
        }
        if (value != nullptr && !h->stringAlive(value)) {
            h->fault("REALSetPropValueString with a string that is not alive");
            return 0;
        }
        const PropertyInfo* p = r->cls->findProperty(name);
        if (p == nullptr || p->type.kind != TypeRef::Kind::String || p->setter == nullptr ||
            p->standardSetter()) {
            h->fault(std::string("REALSetPropValueString: ") + r->cls->name +
                     " has no settable String property " + name);
            return 0;
        }
        // The property takes its own reference; the caller keeps its own.
        const Value v(String::retain(value));
        const Value* args[] = {&v};
        try {
            h->dispatch(*p->setterDispatch, p->setter, instance, p->param, args, 1,
                        Where{r->cls, p->name, " setter"});
        } catch (const RaisedException& e) {
            h->fault(std::string("REALSetPropValueString: the setter raised ") + e.what());
            return 0;
        }
        return 1;
    });
}

REALproc EpResolver(const char* name) {
    return guarded("resolver", static_cast<REALproc>(nullptr), [&]() -> REALproc {
        Host::Impl* h = currentImpl();
        if (h == nullptr || name == nullptr) return nullptr;
        return h->lookUp(name);
    });
}

const char* const kEntryNames[] = {
    RB_ENTRY_REGISTER_PLUGIN_VERSION, RB_ENTRY_REGISTER_CLASS,   RB_ENTRY_REGISTER_METHOD,
    RB_ENTRY_BUILD_STRING,            RB_ENTRY_SET_STRING_ENCODING, RB_ENTRY_LOCK_STRING,
    RB_ENTRY_UNLOCK_STRING,           RB_ENTRY_MEMORY_BLOCK_GET_PTR, RB_ENTRY_MEMORY_BLOCK_GET_SIZE,
    RB_ENTRY_NEW_INSTANCE,            RB_ENTRY_RAISE_EXCEPTION,  RB_ENTRY_SET_PROP_VALUE_STRING,
    RB_ENTRY_FSREF_FROM_FOLDER_ITEM,  RB_ENTRY_FSSPEC_FROM_FOLDER_ITEM, RB_ENTRY_RESOLVER_PPC,
};
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == detail::kEntryCount,
              "one name per entry point");

}  // namespace

namespace detail {

const char* entryName(Entry e) { return kEntryNames[static_cast<std::size_t>(e)]; }

REALresolver hostResolver() { return &EpResolver; }

void installEntryPoints(std::array<EntrySlot, kEntryCount>& slots) {
    auto set = [&](Entry e, REALproc p) { slots[static_cast<std::size_t>(e)].proc = p; };
    set(Entry::RegisterPluginVersion, reinterpret_cast<REALproc>(&EpRegisterPluginVersion));
    set(Entry::RegisterClass, reinterpret_cast<REALproc>(&EpRegisterClass));
    set(Entry::RegisterMethod, reinterpret_cast<REALproc>(&EpRegisterMethod));
    set(Entry::BuildString, reinterpret_cast<REALproc>(&EpBuildString));
    set(Entry::SetStringEncoding, reinterpret_cast<REALproc>(&EpSetStringEncoding));
    set(Entry::LockString, reinterpret_cast<REALproc>(&EpLockString));
    set(Entry::UnlockString, reinterpret_cast<REALproc>(&EpUnlockString));
    set(Entry::MemoryBlockGetPtr, reinterpret_cast<REALproc>(&EpMemoryBlockGetPtr));
    set(Entry::MemoryBlockGetSize, reinterpret_cast<REALproc>(&EpMemoryBlockGetSize));
    set(Entry::NewInstance, reinterpret_cast<REALproc>(&EpNewInstance));
    set(Entry::RaiseException, reinterpret_cast<REALproc>(&EpRaiseException));
    set(Entry::SetPropValueString, reinterpret_cast<REALproc>(&EpSetPropValueString));
    // The resolver for PowerPC plugins is the resolver itself.
    set(Entry::ResolverPPC, reinterpret_cast<REALproc>(&EpResolver));
    REALproc folder[2] = {nullptr, nullptr};
    addFolderItemEntryPoints(folder);
    set(Entry::FSRefFromFolderItem, folder[0]);
    set(Entry::FSSpecFromFolderItem, folder[1]);
}

// The folder item seam (folder_items.h).
bool enterFolderItemEntry(FolderEntry which) {
    try {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return true;
        return h->enter(which == FolderEntry::FSRef ? Entry::FSRefFromFolderItem
                                                    : Entry::FSSpecFromFolderItem);
    } catch (...) {
        return true;
    }
}

const FolderItemRecord* liveFolderItem(REALfolderItem item, const char* entryName) {
    try {
        Host::Impl* h = currentImpl();
        if (h == nullptr) return nullptr;
        if (item == nullptr) {
            h->fault(std::string(entryName) + " with a nil folder item");
            return nullptr;
        }
        auto it = h->folderItems.find(reinterpret_cast<const FolderItemRecord*>(item));
        if (it == h->folderItems.end() || it->second.expired()) {
            h->fault(std::string(entryName) + " with a folder item that is not alive");
            return nullptr;
        }
        return reinterpret_cast<const FolderItemRecord*>(item);
    } catch (...) {
        return nullptr;
    }
}

void recordFault(const char* message) {
    try {
        if (Host::Impl* h = currentImpl()) h->fault(message ? message : "(no message)");
    } catch (...) {
    }
}

}  // namespace detail
}  // namespace hostsim
