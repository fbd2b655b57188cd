// The plugin's classes: each definition lives beside its handlers
// (streams/, gzfile/) and is registered by plugin.cpp. Handlers reach their
// own class's definition for its instance data offset.
#pragma once

#include <rbplugin/rb_plugin.h>

namespace zp {

extern REALclassDefinition gZLibCompressClass;    // streams/compress_class.cpp
extern REALclassDefinition gGZipFileClass;        // gzfile/gzip_file_class.cpp
extern REALclassDefinition gZLibDecompressClass;  // streams/decompress_class.cpp

}  // namespace zp
