// The plugin at a glance: everything it registers with the host, in the
// order the host sees it, and the one function it exports. The classes are
// defined beside their handlers (streams/, gzfile/), the global functions'
// handlers live in functions/, and every declaration text is in
// declarations.h.
#include "plugin.h"

#include "declarations.h"
#include "functions/functions.h"
#include "host/entry_points.h"
#include "host/registration.h"

namespace zp {
namespace {

// The classes, in registration order.
REALclassDefinition* const kClasses[] = {
    &gZLibCompressClass,
    &gGZipFileClass,
    &gZLibDecompressClass,
};

// The global functions, in registration order.
REALmethodDefinition gGlobalMethods[] = {
    MethodEntry(CompressZLibHandler, kDeclCompressZLib),
    MethodEntry(DecompressZLibHandler, kDeclDecompressZLib),
    MethodEntry(CRC32StringHandler, kDeclCRC32String),
    MethodEntry(Adler32StringHandler, kDeclAdler32String),
    MethodEntry(CRC32MemoryHandler, kDeclCRC32Memory),
    MethodEntry(Adler32MemoryHandler, kDeclAdler32Memory),
};

// Registers the classes, then the global functions.
void PluginEntry() {
    for (REALclassDefinition* cls : kClasses) PluginRegisterClass(cls);
    for (REALmethodDefinition& method : gGlobalMethods) PluginRegisterMethod(&method);
}

}  // namespace
}  // namespace zp

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALresolver resolver) {
#if RB_HANDED_RESOLVER_PPC
    // The handed resolver only yields the real one.
    if (resolver != nullptr) {
        resolver = reinterpret_cast<REALresolver>(resolver(RB_ENTRY_RESOLVER_PPC));
    }
#endif
    zp::SetResolver(resolver);
    zp::RegisterPluginVersion(RB_PLUGIN_INTERFACE_VERSION);
    zp::PluginEntry();
}
