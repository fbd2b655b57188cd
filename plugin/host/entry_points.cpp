#include "host/entry_points.h"

namespace zp {
namespace {

REALresolver gResolver = nullptr;

// A slot: the entry point once found, null until then.
template <typename Proc>
struct Slot {
    const char* name;
    Proc proc;
};

// The slot's entry point, asking the resolver while it has none. A null
// answer is stored too, so the slot stays empty and the next call asks again.
template <typename Proc>
Proc Resolve(Slot<Proc>& slot) {
    if (slot.proc == nullptr) slot.proc = reinterpret_cast<Proc>(LookUp(slot.name));
    return slot.proc;
}

Slot<RBPluginRegisterClassProc> gRegisterClass{RB_ENTRY_REGISTER_CLASS, nullptr};
Slot<RBPluginRegisterMethodProc> gRegisterMethod{RB_ENTRY_REGISTER_METHOD, nullptr};
Slot<RBBuildStringProc> gBuildString{RB_ENTRY_BUILD_STRING, nullptr};
Slot<RBSetStringEncodingProc> gSetStringEncoding{RB_ENTRY_SET_STRING_ENCODING, nullptr};
Slot<RBLockStringProc> gLockString{RB_ENTRY_LOCK_STRING, nullptr};
Slot<RBUnlockStringProc> gUnlockString{RB_ENTRY_UNLOCK_STRING, nullptr};
Slot<RBMemoryBlockGetPtrProc> gMemoryBlockGetPtr{RB_ENTRY_MEMORY_BLOCK_GET_PTR, nullptr};
Slot<RBMemoryBlockGetSizeProc> gMemoryBlockGetSize{RB_ENTRY_MEMORY_BLOCK_GET_SIZE, nullptr};
Slot<RBPluginNewInstanceProc> gNewInstance{RB_ENTRY_NEW_INSTANCE, nullptr};
Slot<RBRuntimeRaiseExceptionProc> gRaiseException{RB_ENTRY_RAISE_EXCEPTION, nullptr};
Slot<RBSetPropValueStringProc> gSetPropValueString{RB_ENTRY_SET_PROP_VALUE_STRING, nullptr};
Slot<RBFSRefFromFolderItemProc> gFSRefFromFolderItem{RB_ENTRY_FSREF_FROM_FOLDER_ITEM, nullptr};
Slot<RBFSSpecFromFolderItemProc> gFSSpecFromFolderItem{RB_ENTRY_FSSPEC_FROM_FOLDER_ITEM, nullptr};

}  // namespace

void SetResolver(REALresolver resolver) { gResolver = resolver; }

REALproc LookUp(const char* name) { return gResolver ? gResolver(name) : nullptr; }

void PluginRegisterClass(REALclassDefinition* def) {
    if (auto f = Resolve(gRegisterClass)) f(def);
}

void PluginRegisterMethod(REALmethodDefinition* def) {
    if (auto f = Resolve(gRegisterMethod)) f(def);
}

REALstring REALBuildString(const void* bytes, RBInteger count) {
    auto f = Resolve(gBuildString);
    return f ? f(bytes, count) : nullptr;
}

void REALSetStringEncoding(REALstring s, uint32_t encoding) {
    if (auto f = Resolve(gSetStringEncoding)) f(s, encoding);
}

void REALLockString(REALstring s) {
    if (auto f = Resolve(gLockString)) f(s);
}

void REALUnlockString(REALstring s) {
    if (auto f = Resolve(gUnlockString)) f(s);
}

void* memoryBlockGetPtr(REALmemoryBlock block) {
    auto f = Resolve(gMemoryBlockGetPtr);
    return f ? f(block) : nullptr;
}

RBInteger memoryBlockGetSize(REALmemoryBlock block) {
    auto f = Resolve(gMemoryBlockGetSize);
    return f ? f(block) : -1;
}

REALobject PluginNewInstance(const char* className) {
    auto f = Resolve(gNewInstance);
    return f ? f(className) : nullptr;
}

void RuntimeRaiseException(REALobject exception) {
    if (auto f = Resolve(gRaiseException)) f(exception);
}

bool HostReleasesStrings() { return Resolve(gUnlockString) != nullptr; }

bool HoldString(REALstring s) {
    if (Resolve(gLockString) == nullptr || !HostReleasesStrings()) return false;
    REALLockString(s);
    return true;
}

bool REALSetPropValueString(REALobject instance, const char* name, REALstring value) {
    auto f = Resolve(gSetPropValueString);
    return f ? (f(instance, name, value) & 0xFF) != 0 : false;
}

bool REALFSRefFromFolderItem(REALfolderItem item, FSRef* ref, HFSUniStr255* leafName) {
    auto f = Resolve(gFSRefFromFolderItem);
    return f ? (f(item, ref, leafName) & 0xFF) != 0 : false;
}

bool REALFSSpecFromFolderItem(FSSpec* fileSpec, REALfolderItem item) {
    auto f = Resolve(gFSSpecFromFolderItem);
    return f ? (f(fileSpec, item) & 0xFF) != 0 : false;
}

}  // namespace zp
