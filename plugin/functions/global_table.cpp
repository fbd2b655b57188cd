// The global functions, in registration order.
#include "declarations.h"
#include "functions/functions.h"
#include "host/classes.h"

namespace zp {

// The cast drops the handler's signature, so the compiler cannot check it against `decl`:
// parameter order and types must be matched by hand.
#define ZP_GLOBAL(handler, decl) \
    { reinterpret_cast<REALproc>(handler), nullptr, decl, kMethodFlags }

REALmethodDefinition gGlobalMethods[] = {
    ZP_GLOBAL(CompressZLibHandler, kDeclCompressZLib),
    ZP_GLOBAL(DecompressZLibHandler, kDeclDecompressZLib),
    ZP_GLOBAL(CRC32StringHandler, kDeclCRC32String),
    ZP_GLOBAL(Adler32StringHandler, kDeclAdler32String),
    ZP_GLOBAL(CRC32MemoryHandler, kDeclCRC32Memory),
    ZP_GLOBAL(Adler32MemoryHandler, kDeclAdler32Memory),
};

#undef ZP_GLOBAL

// Must stay in the file that defines the array, where its size is known.
const unsigned gGlobalMethodCount = sizeof(gGlobalMethods) / sizeof(gGlobalMethods[0]);

}  // namespace zp
