// Placeholder until the compression stream class lands: the class is
// registered with no members.
#include "host/classes.h"
#include "declarations.h"

namespace zp {
REALclassDefinition gZLibCompressClass = [] {
    REALclassDefinition def{};
    def.version = RB_CLASS_DEFINITION_VERSION;
    def.name = kClassZLibCompress;
    def.flags = kClassFlags;
    return def;
}();
}
