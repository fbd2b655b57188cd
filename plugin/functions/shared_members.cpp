// Adler32, CRC32 and Version: registered by all three classes with one
// handler each, and blind to the instance.
#include "declarations.h"
#include "functions/functions.h"
#include "host/adapters.h"

#include <zlib.h>

#include <cstring>

namespace zp {

RBInteger Adler32MethodHandler(REALobject, RBInteger start, REALstring data) {
    return Adler32StringHandler(start, data);
}

RBInteger CRC32MethodHandler(REALobject, RBInteger start, REALstring data) {
    return CRC32StringHandler(start, data);
}

REALstring VersionGetHandler(REALobject, intptr_t) {
    const char* version = zlibVersion();
    if (version == nullptr) return nullptr;
    return BuildHostString(version, static_cast<int32_t>(std::strlen(version)), kTagAscii);
}

}  // namespace zp
