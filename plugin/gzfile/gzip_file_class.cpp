// Placeholder until the gzip file class lands: the class is
// registered with no members.
#include "host/classes.h"
#include "declarations.h"

namespace zp {
REALclassDefinition gGZipFileClass = [] {
    REALclassDefinition def{};
    def.version = RB_CLASS_DEFINITION_VERSION;
    def.name = kClassGZipFile;
    def.flags = kClassFlags;
    return def;
}();
}
