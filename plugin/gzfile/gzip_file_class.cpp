// The registration of GZipFileVXQ: its record, methods in the order scripts
// list them, and its properties.
#include "gzfile/gzip_file_state.h"

#include "declarations.h"
#include "functions/functions.h"
#include "host/classes.h"
#include "host/registration.h"

#include <cstddef>

namespace zp {
namespace {

REALmethodDefinition gGZipFileMethods[] = {
    MethodEntry(GZipOpenStringHandler, kDeclOpenString),
    MethodEntry(GZipOpenHandler, kDeclOpen),
    MethodEntry(GZipCloseHandler, kDeclClose),
    MethodEntry(GZipWriteHandler, kDeclWrite),
    MethodEntry(GZipReadHandler, kDeclRead),
    MethodEntry(GZipWriteByteHandler, kDeclWriteByte),
    MethodEntry(GZipReadByteHandler, kDeclReadByte),
    MethodEntry(GZipSetParameterHandler, kDeclSetParameter),
    MethodEntry(GZipFlushHandler, kDeclFlush),
    MethodEntry(GZipRewindHandler, kDeclRewind),
    MethodEntry(Adler32MethodHandler, kDeclAdler32),
    MethodEntry(CRC32MethodHandler, kDeclCRC32),
};
static_assert(sizeof gGZipFileMethods / sizeof gGZipFileMethods[0] == 12, "twelve methods");

// Handle is served by handlers rather than the standard accessor, so that
// no script can store a value that a member would pass to zlib as a handle.
REALproperty gGZipFileProperties[] = {
    HandlerProperty(kPropHandle, kTypeInteger, GZipHandleGetter, GZipHandleSetter),
    StandardProperty(kPropLasterror, offsetof(GZipFileState, Lasterror), true),
    HandlerProperty(kPropVersion, kTypeString, VersionGetter),
    HandlerProperty(kPropEOF, kTypeBoolean, GZipEOFGetter),
    HandlerProperty(kPropErrorMessage, kTypeString, GZipErrorMessageGetter),
    HandlerProperty(kPropErrorCode, kTypeInteger, GZipErrorCodeGetter),
    HandlerProperty(kPropPosition, kTypeInteger, GZipPositionGetter, GZipPositionSetter),
};
static_assert(sizeof gGZipFileProperties / sizeof gGZipFileProperties[0] == 7, "seven properties");

}  // namespace

REALclassDefinition gGZipFileClass =
    ClassDefinition(kClassGZipFile, sizeof(GZipFileState), Proc(GZipFileConstructor),
                    Proc(GZipCloseHandler), gGZipFileProperties, gGZipFileMethods, nullptr, 0);

}  // namespace zp
