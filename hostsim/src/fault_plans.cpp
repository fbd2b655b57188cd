// Failing a plugin's calls by name, whether the name is a host entry point
// or a platform operation.
#include "internal.h"

#if __has_include(<zp_platform/standin.h>)
#include <zp_platform/standin.h>
#define HOSTSIM_HAS_PLATFORM 1
#endif

#include <algorithm>
#include <cstring>

namespace hostsim {

void Host::failPluginCalls(std::string_view name, int first, int count) {
    if (first < 1 || count < 1)
        throw std::invalid_argument("hostsim: calls to fail are counted from 1, at least one of them");
    const std::vector<std::string> entries = failableEntryPoints();
    if (std::find(entries.begin(), entries.end(), name) != entries.end()) {
        failEntryPoint(name, count, first - 1);
        return;
    }
#ifdef HOSTSIM_HAS_PLATFORM
    // The stand-in's own operations are the host's calls, not the plugin's.
    const std::string text(name);
    if (text.rfind("ZPPlatform", 0) != 0 && ZPPlatformFailOperation(text.c_str(), first - 1, count))
        return;
#endif
    throw std::invalid_argument("hostsim: " + std::string(name) +
                                " is neither a host entry point nor a platform operation that can fail");
}

}  // namespace hostsim
