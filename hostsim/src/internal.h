// Internal state of the host stand-in, shared by its source files.
#pragma once

#include <hostsim/host.h>

#include "folder_items.h"
#include "pointer_set.h"

#include <ffi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hostsim {

// A host string. The plugin sees the leading REALstringStruct; the fields
// after it are the host's own and are what the host trusts (the plugin may
// write to the public record, the host never relies on it).
struct StringRecord {
    REALstringStruct pub;
    char* storage = nullptr;   // 1 + length bytes: one host byte, then the data
    int32_t length = 0;
    int32_t refs = 0;
    // References the host keeps for its own registration data (string
    // constants, string defaults); they are not counted as live.
    int32_t baseRefs = 0;
    // References held by the host's String handles. What is left, refs -
    // baseRefs - hostRefs, is what the plugin holds: it may release only those.
    int32_t hostRefs = 0;
    uint32_t encoding = 0;
};
static_assert(std::is_standard_layout<StringRecord>::value, "REALstring is the record's address");

// Owned by the shared_ptr the host makes for it; a handle the plugin hands
// back finds its owner again through shared_from_this.
struct MemoryBlockRecord : std::enable_shared_from_this<MemoryBlockRecord> {
    unsigned char* data = nullptr;   // exactly size bytes
    int32_t size = 0;
    bool littleEndian = kNativeLittleEndian;   // the byte order of its multi-byte accessors
};

// An instance. The plugin sees only the address of `block`: the header of
// instanceDataOffset bytes (filled with a guard pattern the host checks),
// then the class's instance data.
struct ObjectRecord {
    unsigned char* block = nullptr;
    const ClassInfo* cls = nullptr;
    uint32_t offset = 0;
    int32_t refs = 0;
    bool destroying = false;
    bool guardReported = false;
    String message;   // Message, for host exception classes
};

namespace detail {

// The entry points the host offers, by fixed index: every entry point of the
// interface's list (RB_ENTRY_POINTS), then the resolver for PowerPC plugins,
// which is the resolver itself. entry_points.cpp makes from each row a C
// function that reaches the running host, counts the call (Host::Impl::enter),
// gives the row's failure result when there is no host or the call is to
// fail, and otherwise runs the host's body of it, serve::<name>(host,
// arguments...), with no C++ exception let out.
enum class Entry : int {
#define HOSTSIM_ENTRY_ID(Name, ...) Name,
    RB_ENTRY_POINTS(HOSTSIM_ENTRY_ID)
#undef HOSTSIM_ENTRY_ID
    ResolverPPC,
    Count
};
constexpr std::size_t kEntryCount = static_cast<std::size_t>(Entry::Count);
const char* entryName(Entry e);

// The most parameters a declaration may have.
constexpr std::size_t kMaxParams = 30;

// What a handler's declaration implies for its C signature.
enum class Shape { Global, Member, Getter, Setter };

// Calls fn with the native arguments argv points to, in order, and writes
// its result where ret points, as ffi_call does.
using Invoker = void (*)(REALproc fn, void* const* argv, void* ret);

struct Dispatch {
    Shape shape = Shape::Global;
    std::vector<TypeRef> params;      // declared parameters (for a setter: the value)
    TypeRef result;
    std::vector<ffi_type*> ffiTypes;  // implicit arguments first
    ffi_cif cif{};
    Invoker direct = nullptr;         // the signature's own invoker, where it has one
};

// Builds and prepares a call interface; throws LoadError when libffi refuses.
std::shared_ptr<const Dispatch> prepareDispatch(Shape shape, const std::vector<TypeRef>& params,
                                                const TypeRef& result, const std::string& what);

// The guard byte that fills an instance's header.
constexpr unsigned char kGuardByte = 0xA5;

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string lower(std::string_view s);
// Parses a literal as declarations and constants write it; false when malformed.
// A quoted string leaves out empty and puts its bytes in *stringValue.
bool parseLiteral(std::string_view text, std::optional<Value>& out, std::string* stringValue);
// A type name as declarations write it.
TypeRef typeFromName(std::string_view name);
// "kNAME = value"; throws LoadError quoting the text. A String constant's
// value is left Nil (the host makes the string).
ConstantInfo parseConstant(std::string_view text);

}  // namespace detail

struct EntrySlot {
    REALproc proc = nullptr;
    bool removed = false;
    int calls = 0;
    int passes = 0;     // calls still to let through before the failures
    int failures = 0;   // calls still to fail
};

namespace detail {
REALresolver hostResolver();
// The resolver that REALPluginMain is handed: on PowerPC one that answers
// only ResolverPPC, elsewhere hostResolver() itself.
REALresolver handedResolver();
void installEntryPoints(std::array<EntrySlot, kEntryCount>& slots);
}  // namespace detail

// Names a call in messages; the text is made only when one is needed.
struct Where {
    const ClassInfo* cls = nullptr;   // null for a global method
    std::string_view member;
    std::string_view part;            // " getter", " setter", ...
    std::string text() const;
};

// A handler call in progress (or REALPluginMain during load): what it made
// with PluginNewInstance and what it raised.
struct Frame {
    std::vector<Object> owned;
    Object raised;
};

struct Host::Impl {
    HostOptions options;

    // Entry points.
    std::array<EntrySlot, detail::kEntryCount> entries{};
    std::unordered_map<std::string, REALproc> extraEntries;   // addEntryPoint
    std::unordered_map<std::string, int> lookups;
    std::vector<Lookup> lookupLog;

    // The plugin.
    void* dl = nullptr;
    bool loaded = false;
    bool loading = false;
    std::vector<std::string> loadProblems;

    // Registrations.
    std::optional<int32_t> version;
    std::vector<Registration> registrations;
    std::vector<ClassInfo> classes;
    std::vector<MethodInfo> globals;
    std::vector<ClassInfo> hostClasses;

    // Live values.
    detail::PointerSet strings;   // the live records
    std::size_t liveStrings = 0;
    std::size_t liveStringRefs = 0;
    std::unordered_map<REALobject, std::unique_ptr<ObjectRecord>> objects;
    detail::PointerSet blocks;   // the live records: a record leaves it before it is freed
    std::unordered_map<const FolderItemRecord*, std::weak_ptr<FolderItemRecord>> folderItems;

    std::vector<Frame> frames;
    std::vector<std::string> faults;

    // -- faults and entry points --
    void fault(std::string message);
    // Counts a call of e; records a fault when it comes from outside a
    // handler call. Returns true when the call is to fail (failEntryPoint).
    // The common case (inside a call, no failures planned) stays inline.
    bool enter(detail::Entry e) {
        EntrySlot& slot = entries[static_cast<std::size_t>(e)];
        ++slot.calls;
        if (inCall() && slot.passes == 0 && slot.failures == 0) return false;
        return enterPlanned(e, slot);
    }
    bool enterPlanned(detail::Entry e, EntrySlot& slot);
    bool inCall() const { return !frames.empty(); }
    REALproc lookUp(const char* name);
    // What the resolver handed to REALPluginMain on PowerPC answers.
    REALproc handedLookUp(const char* name);

    // -- strings --
    StringRecord* newString(const void* bytes, int32_t length, uint32_t encoding);
    bool stringAlive(REALstring s) const;
    void retainString(StringRecord* r);
    void releaseString(StringRecord* r);
    void freeString(StringRecord* r);
    void deleteString(StringRecord* r);   // the record and its storage, nothing else
    static int32_t pluginRefs(const StringRecord* r) { return r->refs - r->baseRefs - r->hostRefs; }
    String pinnedString(const std::string& bytes);

    // -- objects --
    ObjectRecord* objectRecord(REALobject o) const;
    REALobject newObject(const ClassInfo& cls);   // one reference, for the caller
    void retainObject(REALobject o);
    void releaseObject(REALobject o);
    void checkGuard(ObjectRecord& r, const Where& where);
    const ClassInfo* findAnyClass(std::string_view name) const;
    bool isHostExceptionClass(const ClassInfo* cls) const;
    bool isKindOf(const ClassInfo* cls, std::string_view name) const;

    // -- registration (registration.cpp; called from the plugin's frames, never throw) --
    void registerClass(REALclassDefinition* def);
    void registerMethod(REALmethodDefinition* def);
    void checkTypesAfterLoad();
    // One method entry, of a class or global; throws LoadError.
    MethodInfo readMethod(const REALmethodDefinition& md, detail::Shape shape, const std::string& where);
    void readClassMethods(const REALclassDefinition& def, const std::string& label, ClassInfo& info,
                          std::vector<std::string>& problems);
    void readClassProperties(const REALclassDefinition& def, const std::string& label, ClassInfo& info,
                             std::vector<std::string>& problems);
    void readClassConstants(const REALclassDefinition& def, const std::string& label, ClassInfo& info,
                            std::vector<std::string>& problems);

    // -- calls --
    // Runs one handler with prepared arguments in a frame of its own;
    // throws RaisedException when it raised one.
    Value dispatch(const detail::Dispatch& d, REALproc fn, REALobject self, intptr_t param,
                   const Value* const* args, std::size_t count, const Where& where,
                   ObjectRecord* selfRecord = nullptr);
    // Runs a constructor or destructor handler; gives what it raised, if anything.
    Object runObjectProc(REALproc fn, REALobject self, const char* what);
    // Checks the count arguments args points to against m's declaration,
    // adds the defaults of those left out and dispatches.
    Value callMethod(const MethodInfo& m, REALobject self, const Value* const* args, std::size_t count,
                     const Where& where, ObjectRecord* selfRecord = nullptr);
    Value callMethod(const MethodInfo& m, REALobject self, const std::vector<Value>& args,
                     const Where& where, ObjectRecord* selfRecord = nullptr);
    // Ends a frame: releases what the call made, throws what it raised.
    void popFrame(Value* result);
    Value fromNative(const TypeRef& t, const void* ret, const Where& where);
    void checkArgument(const TypeRef& t, const Value& v, const Where& where,
                       std::string_view param = {}) const;

    Object makeObject(REALobject o);   // adopts one reference
};

// The running host's state, or null (entry points and value handles reach it).
Host::Impl* currentImpl();

}  // namespace hostsim
