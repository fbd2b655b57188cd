// Placeholder until the decompression stream class lands: the class is
// registered with no members.
#include "host/classes.h"
#include "declarations.h"

namespace zp {
REALclassDefinition gZLibDecompressClass = [] {
    REALclassDefinition def{};
    def.version = RB_CLASS_DEFINITION_VERSION;
    def.name = kClassZLibDecompress;
    def.flags = kClassFlags;
    return def;
}();
}
