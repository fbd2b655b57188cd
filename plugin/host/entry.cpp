// The plugin's one exported function and the registration it runs.
#include "host/classes.h"
#include "host/entry_points.h"

namespace zp {

// Registers the classes, then the global functions, in the order scripts
// and the host expect them.
static void PluginEntry() {
    PluginRegisterClass(&gZLibCompressClass);
    PluginRegisterClass(&gGZipFileClass);
    PluginRegisterClass(&gZLibDecompressClass);
    for (unsigned i = 0; i < gGlobalMethodCount; ++i) PluginRegisterMethod(&gGlobalMethods[i]);
}

}  // namespace zp

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALresolver resolver) {
#if defined(__ppc__) || defined(__powerpc__)
    // On PowerPC the handed resolver only yields the real one.
    if (resolver != nullptr) {
        resolver = reinterpret_cast<REALresolver>(resolver(RB_ENTRY_RESOLVER_PPC));
    }
#endif
    zp::SetResolver(resolver);
    if (auto announce = reinterpret_cast<RBRegisterPluginVersionProc>(
            zp::LookUp(RB_ENTRY_REGISTER_PLUGIN_VERSION))) {
        announce(RB_PLUGIN_INTERFACE_VERSION);
    }
    zp::PluginEntry();
}
