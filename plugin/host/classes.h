// The class definitions and the global method table that PluginEntry
// registers. Each lives beside the handlers it names.
#pragma once

#include <rbplugin/rb_plugin.h>

namespace zp {

extern REALclassDefinition gZLibCompressClass;    // streams/compress_class.cpp
extern REALclassDefinition gGZipFileClass;        // gzfile/gzip_file_class.cpp
extern REALclassDefinition gZLibDecompressClass;  // streams/decompress_class.cpp

extern REALmethodDefinition gGlobalMethods[];     // functions/global_table.cpp
extern const unsigned gGlobalMethodCount;

}  // namespace zp
