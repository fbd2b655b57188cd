// The host entry points a plugin reaches through the resolver. They are
// called from the plugin's C frames: none of them lets a C++ exception out,
// and every misuse they can see is recorded as a fault.
#include "internal.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace hostsim {
namespace {

using detail::Entry;

// The result type of an entry point's function type.
template <typename Proc>
struct ResultOfProc;
template <typename R, typename... A>
struct ResultOfProc<R (*)(A...)> {
    using type = R;
};
template <typename Proc>
using ResultOf = typename ResultOfProc<Proc>::type;

// Runs body, turning any C++ exception into a fault and onError's result.
template <typename OnError, typename Body>
auto guarded(const char* name, OnError onError, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return onError();   // out of memory: the entry point's own failure
    } catch (const std::exception& e) {
        if (Host::Impl* h = currentImpl()) {
            try {
                h->fault(std::string(name) + ": " + e.what());
            } catch (...) {
            }
        }
        return onError();
    } catch (...) {
        return onError();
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

[[gnu::noinline]] void notABlock(Host::Impl& h, REALmemoryBlock b, const char* entry) {
    h.fault(std::string(entry) + (b == nullptr ? " with a nil memory block" : " with a memory block that is not alive"));
}

// A look-up in the live set and nothing else on the way through: the
// checksum handlers call two of these per call.
inline MemoryBlockRecord* liveBlock(Host::Impl& h, REALmemoryBlock b, const char* entry) {
    if (h.blocks.contains(b)) return reinterpret_cast<MemoryBlockRecord*>(b);
    notABlock(h, b, entry);
    return nullptr;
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

const FolderItemRecord* liveFolderItem(Host::Impl& h, REALfolderItem item, const char* entry) {
    if (item == nullptr) {
        h.fault(std::string(entry) + " with a nil folder item");
        return nullptr;
    }
    auto it = h.folderItems.find(reinterpret_cast<const FolderItemRecord*>(item));
    if (it == h.folderItems.end() || it->second.expired()) {
        h.fault(std::string(entry) + " with a folder item that is not alive");
        return nullptr;
    }
    return reinterpret_cast<const FolderItemRecord*>(item);
}

// ---- The bodies, one per entry point of HOSTSIM_ENTRY_POINTS ----------------------------

void onRegisterPluginVersion(Host::Impl& h, RBInteger version) {
    if (!h.loading) {
        h.fault("RegisterPluginVersion called after loading");
        return;
    }
    h.version = version;
    h.registrations.push_back({Registration::Kind::PluginVersion, std::to_string(version)});
}

void onRegisterClass(Host::Impl& h, REALclassDefinition* def) { h.registerClass(def); }

void onRegisterMethod(Host::Impl& h, REALmethodDefinition* def) { h.registerMethod(def); }

REALstring onBuildString(Host::Impl& h, const void* bytes, RBInteger count) {
    if (count < 0) {
        h.fault("REALBuildString with a negative count " + std::to_string(count));
        return nullptr;
    }
    if (bytes == nullptr && count > 0) {
        h.fault("REALBuildString with null bytes and count " + std::to_string(count));
        return nullptr;
    }
    return reinterpret_cast<REALstring>(h.newString(bytes, count, 0));
}

void onSetStringEncoding(Host::Impl& h, REALstring s, uint32_t encoding) {
    if (StringRecord* r = liveString(h, s, RB_ENTRY_SET_STRING_ENCODING)) {
        r->encoding = encoding;
        r->pub.hostWord2 = encoding;
    }
}

void onLockString(Host::Impl& h, REALstring s) {
    if (StringRecord* r = liveString(h, s, RB_ENTRY_LOCK_STRING)) h.retainString(r);
}

void onUnlockString(Host::Impl& h, REALstring s) {
    StringRecord* r = liveString(h, s, RB_ENTRY_UNLOCK_STRING);
    if (r == nullptr) return;
    if (Host::Impl::pluginRefs(r) <= 0) {
        // The references left belong to the host (the caller of a
        // handler that was lent the string, a value the host keeps):
        // releasing one would free the string under them.
        h.fault("REALUnlockString of a reference the plugin does not hold (a string lent "
                "for the call, or one released already)");
        return;
    }
    h.releaseString(r);
}

void* onMemoryBlockGetPtr(Host::Impl& h, REALmemoryBlock b) {
    MemoryBlockRecord* r = liveBlock(h, b, RB_ENTRY_MEMORY_BLOCK_GET_PTR);
    return r ? r->data : nullptr;
}

RBInteger onMemoryBlockGetSize(Host::Impl& h, REALmemoryBlock b) {
    MemoryBlockRecord* r = liveBlock(h, b, RB_ENTRY_MEMORY_BLOCK_GET_SIZE);
    return r ? r->size : -1;
}

REALobject onNewInstance(Host::Impl& h, const char* className) {
    if (className == nullptr) {
        h.fault("PluginNewInstance with a null class name");
        return nullptr;
    }
    // The instance belongs to the current call; with no call there is
    // no one to own it (the fault is recorded by enter).
    if (!h.inCall()) return nullptr;
    const ClassInfo* cls = h.findAnyClass(className);
    if (cls == nullptr) return nullptr;   // a host may lack a class
    if (h.loading && cls->definition != nullptr) {
        h.fault(std::string("PluginNewInstance of plugin class ") + cls->name + " during loading");
        return nullptr;
    }
    Object obj = h.makeObject(h.newObject(*cls));
    if (cls->constructor != nullptr) {
        Object raised = h.runObjectProc(cls->constructor, obj.get(), "constructor");
        if (!raised.isNil()) {
            h.fault(std::string("the constructor of ") + cls->name +
                    " raised an exception inside PluginNewInstance");
            return nullptr;
        }
    }
    REALobject o = obj.get();
    h.frames.back().owned.push_back(std::move(obj));
    return o;
}

void onRaiseException(Host::Impl& h, REALobject exception) {
    if (liveObject(h, exception, RB_ENTRY_RAISE_EXCEPTION) == nullptr) return;
    if (!h.inCall()) return;
    h.frames.back().raised = Object::retain(exception);
}

RBBoolean onSetPropValueString(Host::Impl& h, REALobject instance, const char* name, REALstring value) {
    ObjectRecord* r = liveObject(h, instance, RB_ENTRY_SET_PROP_VALUE_STRING);
    if (r == nullptr) return 0;
    if (name == nullptr) {
        h.fault("REALSetPropValueString with a null property name");
        return 0;
    }
    if (value != nullptr && !h.stringAlive(value)) {
        h.fault("REALSetPropValueString with a string that is not alive");
        return 0;
    }
    const PropertyInfo* p = r->cls->findProperty(name);
    if (p == nullptr || p->type.kind != TypeRef::Kind::String || p->setter == nullptr ||
        p->standardSetter()) {
        h.fault(std::string("REALSetPropValueString: ") + r->cls->name + " has no settable String property " +
                name);
        return 0;
    }
    // The property takes its own reference; the caller keeps its own.
    const Value v(String::retain(value));
    const Value* args[] = {&v};
    try {
        h.dispatch(*p->setterDispatch, p->setter, instance, p->param, args, 1,
                   Where{r->cls, p->name, " setter"});
    } catch (const RaisedException& e) {
        h.fault(std::string("REALSetPropValueString: the setter raised ") + e.what());
        return 0;
    }
    return 1;
}

RBBoolean onFSRefFromFolderItem(Host::Impl& h, REALfolderItem item, struct FSRef* ref,
                                struct HFSUniStr255* leafName) {
    const FolderItemRecord* rec = liveFolderItem(h, item, RB_ENTRY_FSREF_FROM_FOLDER_ITEM);
    if (rec == nullptr) return 0;
    if (ref == nullptr) {
        h.fault(RB_ENTRY_FSREF_FROM_FOLDER_ITEM " with no file reference to fill");
        return 0;
    }
    return detail::folderItemRef(rec->path, ref, leafName) ? 1 : 0;
}

RBBoolean onFSSpecFromFolderItem(Host::Impl& h, struct FSSpec* fileSpec, REALfolderItem item) {
    const FolderItemRecord* rec = liveFolderItem(h, item, RB_ENTRY_FSSPEC_FROM_FOLDER_ITEM);
    if (rec == nullptr) return 0;
    if (fileSpec == nullptr) {
        h.fault(RB_ENTRY_FSSPEC_FROM_FOLDER_ITEM " with no legacy file record to fill");
        return 0;
    }
    return detail::folderItemSpec(rec->path, fileSpec) ? 1 : 0;
}

// ---- The C functions the plugin calls --------------------------------------------------------

#define HOSTSIM_UNPAREN(...) __VA_ARGS__
#define HOSTSIM_ENTRY_FUNCTION(Id, Name, Proc, Failure, Params, Args)                         \
    ResultOf<Proc> Ep##Id Params {                                                          \
        const auto failed = [] { return static_cast<ResultOf<Proc>>(Failure); };            \
        return guarded(Name, failed, [&]() -> ResultOf<Proc> {                              \
            Host::Impl* h = currentImpl();                                                  \
            if (h == nullptr || h->enter(Entry::Id)) return failed();                       \
            return on##Id(*h, HOSTSIM_UNPAREN Args);                                        \
        });                                                                                 \
    }                                                                                       \
    static_assert(std::is_same_v<decltype(&Ep##Id), Proc>, Name " has the interface's signature");
HOSTSIM_ENTRY_POINTS(HOSTSIM_ENTRY_FUNCTION)
#undef HOSTSIM_ENTRY_FUNCTION
#undef HOSTSIM_UNPAREN

// A resolver's answer: what one of the current host's lookups gives for name.
REALproc Answer(const char* what, const char* name, REALproc (Host::Impl::*lookUp)(const char*)) {
    return guarded(what, [] { return static_cast<REALproc>(nullptr); }, [&]() -> REALproc {
        Host::Impl* h = currentImpl();
        if (h == nullptr || name == nullptr) return nullptr;
        return (h->*lookUp)(name);
    });
}

REALproc EpResolver(const char* name) { return Answer("resolver", name, &Host::Impl::lookUp); }

#if RB_HANDED_RESOLVER_PPC
REALproc EpHandedResolver(const char* name) {
    return Answer("handed resolver", name, &Host::Impl::handedLookUp);
}
#endif

#define HOSTSIM_ENTRY_NAME(Id, Name, ...) Name,
const char* const kEntryNames[] = {HOSTSIM_ENTRY_POINTS(HOSTSIM_ENTRY_NAME) RB_ENTRY_RESOLVER_PPC};
#undef HOSTSIM_ENTRY_NAME
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == detail::kEntryCount,
              "one name per entry point");

}  // namespace

namespace detail {

const char* entryName(Entry e) { return kEntryNames[static_cast<std::size_t>(e)]; }

REALresolver hostResolver() { return &EpResolver; }

#if RB_HANDED_RESOLVER_PPC
REALresolver handedResolver() { return &EpHandedResolver; }
#else
REALresolver handedResolver() { return &EpResolver; }
#endif

void installEntryPoints(std::array<EntrySlot, kEntryCount>& slots) {
#define HOSTSIM_ENTRY_SLOT(Id, ...) \
    slots[static_cast<std::size_t>(Entry::Id)].proc = reinterpret_cast<REALproc>(&Ep##Id);
    HOSTSIM_ENTRY_POINTS(HOSTSIM_ENTRY_SLOT)
#undef HOSTSIM_ENTRY_SLOT
    // The resolver for PowerPC plugins is the resolver itself.
    slots[static_cast<std::size_t>(Entry::ResolverPPC)].proc = reinterpret_cast<REALproc>(&EpResolver);
}

}  // namespace detail
}  // namespace hostsim
