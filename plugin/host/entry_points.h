// One function per host entry point, under the entry point's own name. Each
// looks its entry point up through the resolver on first use, keeps it in a
// slot of its own and calls it from then on. While the host has no such
// entry point the function calls nothing and returns 0, false or null, and
// the next call asks the resolver again.
#pragma once

#include <rbplugin/rb_plugin.h>

namespace zp {

// The resolver that every lookup goes through; set once by REALPluginMain.
void SetResolver(REALresolver resolver);
// Looks a name up without a slot (RegisterPluginVersion); null when absent.
REALproc LookUp(const char* name);

void PluginRegisterClass(REALclassDefinition* def);
void PluginRegisterMethod(REALmethodDefinition* def);
REALstring REALBuildString(const void* bytes, RBInteger count);
void REALSetStringEncoding(REALstring s, uint32_t encoding);
void REALLockString(REALstring s);
void REALUnlockString(REALstring s);
void* memoryBlockGetPtr(REALmemoryBlock block);
REALobject PluginNewInstance(const char* className);
void RuntimeRaiseException(REALobject exception);
bool REALSetPropValueString(REALobject instance, const char* name, REALstring value);
bool REALFSRefFromFolderItem(REALfolderItem item, FSRef* ref, HFSUniStr255* leafName);
bool REALFSSpecFromFolderItem(FSSpec* fileSpec, REALfolderItem item);

// The size of a memory block in bytes, or -1 when the host cannot tell.
RBInteger memoryBlockGetSize(REALmemoryBlock block);

// Whether the host can give back a string reference (it has
// REALUnlockString): a reference that could never go back is not taken.
bool HostReleasesStrings();
// Takes one reference to s with REALLockString where the host can both take
// it and give it back; false, with nothing taken, where it lacks either. A
// string the plugin keeps is held this way, so that it releases exactly the
// references it took.
bool HoldString(REALstring s);

}  // namespace zp
