#include "host/adapters.h"

#include "declarations.h"
#include "host/entry_points.h"

#include <cstring>

namespace zp {

const unsigned char kEmptyData[16] = {};

REALstring BuildHostString(const void* bytes, int32_t length, uint32_t tag) {
    if (bytes == nullptr || length <= 0) return nullptr;
    REALstring s = REALBuildString(bytes, length);
    if (s == nullptr) return nullptr;
    REALSetStringEncoding(s, tag);
    return s;
}

void RaiseOutOfMemory(const char* message) {
    REALobject exception = PluginNewInstance(kOutOfMemoryException);
    // The text's own reference goes back at the end; a host that cannot
    // take it back gets no text (Message nil) rather than a string that
    // nothing releases.
    REALstring text = nullptr;
    if (message != nullptr && HostReleasesStrings()) {
        text = BuildHostString(message, static_cast<int32_t>(std::strlen(message)), kTagAscii);
    }
    if (exception != nullptr) {
        RuntimeRaiseException(exception);
        // The host lets the handler go on after the raise: the Message is set
        // on the raised instance, and the script sees it once we return.
        REALSetPropValueString(exception, kMessageProperty, text);
    }
    // With no instance nothing is raised; either way the text's own
    // reference goes back (the instance took its own).
    if (text != nullptr) REALUnlockString(text);
}

}  // namespace zp
